#include "web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "element_access.h"
#include "listen_failure.h"
#include "page_files.h"
#include "web_api.h"
#include "web_gate.h"

namespace tqsim
{
namespace
{

// The page's stream: one state every period, with what happened meanwhile.
constexpr auto kStreamPeriod = std::chrono::milliseconds(100);
// Requests and events one period of a stream carries at most; more are
// counted as skipped.
constexpr size_t kEntriesPerPeriod = 200;
// Of the feed's history, what a new stream starts with.
constexpr uint64_t kHistoryOnConnect = 50;
// A request log answer ends with the entry that passes this size.
constexpr size_t kMaxLogAnswer = 4 << 20;
constexpr int kDefaultLamps = 32;
constexpr int kMaxLamps = 1024;

// Only the page itself: no inline script or style, nothing from elsewhere.
const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The suffix alone decides. Responses carry nosniff, so a browser refuses a script or style sheet
// served under the wrong type; a new kind of page file needs its line here.
const char *ContentType(const std::string &name)
{
    auto ends_with = [&](const char *suffix) {
        const std::string s(suffix);
        // The length test must come first: for a name shorter than the suffix the subtraction
        // would wrap around and compare would throw.
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends_with(".html"))
        return "text/html; charset=utf-8";
    if (ends_with(".css"))
        return "text/css; charset=utf-8";
    if (ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (ends_with(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

void Answer(httplib::Response &response, int status, const nlohmann::json &body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The nested braces make a JSON object with one key, {"error": why}, the shape of the error
// answers here.
void Fail(httplib::Response &response, int status, const std::string &why)
{
    Answer(response, status, {{"error", why}});
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast to unsigned char first.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsLoopback(const std::string &address)
{
    return address.rfind("127.", 0) == 0;
}

// Connections waiting to be accepted, capped by net.core.somaxconn.
constexpr int kListenQueue = 1024;

// The listening thread hands each accepted socket on at once: the gate
// holds it, not a thread.
class HandOver : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

// cpp-httplib's routing and request handling, on connections the gate
// keeps.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer(WebGate *gate) : gate_(gate)
    {
        new_task_queue = [] { return new HandOver; };
    }
    // cpp-httplib listens with a queue of 5: connections beyond it, made
    // at once, would wait for the kernel's retries. Linux takes a new
    // length for a socket listening already.
    void LengthenListenQueue() { ::listen(svr_sock_, kListenQueue); }
    // One request from `stream`; false when the connection is to be closed.
    bool ServeOne(httplib::Stream &stream, bool last)
    {
        bool closed = false;
        return process_request(stream, last, closed, nullptr) && !closed;
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        gate_->Admit(sock);
        return true;
    }

    WebGate *gate_;
};

WebServer::WebServer(const Options &options, Server *server, Mailbox *mailbox, const WebFeed *feed)
    : options_(options), server_(server), mailbox_(mailbox), feed_(feed),
      gate_(std::make_unique<WebGate>([this](httplib::Stream &stream, bool last) {
          return http_->ServeOne(stream, last || stopping_);
      }))
{
    http_ = std::make_unique<HttpServer>(gate_.get());
}

// Destroying a thread that is still joinable ends the program, so the listener has to be joined
// first.
WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Start(std::string *error)
{
    if (mailbox_->fd() < 0) {
        *error = "cannot make the HTTP side's mailbox";
        return false;
    }
    http_->set_payload_max_length(WebLimits::kBodyBytes);
    http_->set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"}});
    Routes();
    const std::string &address = options_.http_address;
    port_ = options_.http_port == 0
                ? http_->bind_to_any_port(address)
                : (http_->bind_to_port(address, options_.http_port) ? options_.http_port : -1);
    if (port_ <= 0) {
        *error = "cannot serve http on " + address + ":" + std::to_string(options_.http_port) +
                 ": " + ListenFailureReason(address, options_.http_port);
        return false;
    }
    http_->LengthenListenQueue();
    if (!gate_->Start(error))
        return false;
    std::printf("http on http://%s:%d/\n", address.c_str(), port_);
    std::fflush(stdout);
    if (!IsLoopback(address)) {
        std::fprintf(stderr,
                     "tq_sim: warning: the page on %s:%d has no login; whoever reaches it "
                     "can switch the controller's elements\n",
                     address.c_str(), port_);
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    return true;
}

void WebServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (thread_.joinable()) {
        http_->stop();
        thread_.join();
    }
    gate_->Stop();
}

bool WebServer::Pause(std::chrono::milliseconds period)
{
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // wait_for returns the predicate's value, true when stopping, hence the negation. If the flag
    // is already set it returns at once.
    return !stop_signal_.wait_for(lock, period, [this] { return stopping_.load(); });
}

bool WebServer::OnController(const std::function<void(Controller &)> &job)
{
    Controller &controller = server_->controller();
    // The jobs capture the caller's locals by reference and the caller reads them right
    // afterwards, so this relies on Call not returning while a job may still run.
    return mailbox_->Call([&] { job(controller); });
}

// DNS rebinding: a name that resolves to this machine only for the
// attacker's page is not one of these.
bool WebServer::HostAllowed(const std::string &host) const
{
    const std::string port = ":" + std::to_string(port_);
    const std::string h = Lower(host);
    return h == options_.http_address + port || h == "localhost" + port || h == "127.0.0.1" + port;
}

// Another site's page in the user's browser may send requests here: it
// cannot set the Host, and a write from it carries its Origin, or, as a
// plain form, another content type.
bool WebServer::Refused(const httplib::Request &request, httplib::Response &response) const
{
    // A missing Host header reads as an empty string, matches none of the allowed names and is
    // refused.
    const std::string host = request.get_header_value("Host");
    if (!HostAllowed(host)) {
        Fail(response, 403, "Host '" + host + "' is not this simulator's address");
        return true;
    }
    // Reads need only the Host check; the one route that stores anything is a PUT.
    if (request.method == "GET" || request.method == "HEAD")
        return false;
    if (request.has_header("Origin") &&
        Lower(request.get_header_value("Origin")) != "http://" + Lower(host)) {
        Fail(response, 403,
             "a write from '" + request.get_header_value("Origin") + "' is not from this page");
        return true;
    }
    const std::string json_type = "application/json";
    const std::string type = Lower(request.get_header_value("Content-Type"));
    // The character after the type is checked too: "application/json; charset=utf-8" is accepted,
    // "application/jsonp" is not.
    const bool json = type.rfind(json_type, 0) == 0 &&
                      (type.size() == json_type.size() || type[json_type.size()] == ';' ||
                       type[json_type.size()] == ' ');
    if (!json) {
        Fail(response, 403, "a write must be sent as application/json");
        return true;
    }
    return false;
}

void WebServer::ServeFile(const char *name, httplib::Response &response) const
{
    const PageFile *file = FindPageFile(name);
    if (file == nullptr) {
        Fail(response, 404, std::string("no file ") + name);
        return;
    }
    // The size is passed explicitly, so the data may contain zero bytes.
    response.set_content(file->data, file->size, ContentType(name));
}

void WebServer::Routes()
{
    using httplib::Request;
    using httplib::Response;
    http_->set_pre_routing_handler([this](const Request &request, Response &response) {
        return Refused(request, response) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
    });
    http_->Get("/",
               [this](const Request &, Response &response) { ServeFile("index.html", response); });
    // The browser asks for /favicon.ico whatever the page names.
    http_->Get("/favicon.ico",
               [this](const Request &, Response &response) { ServeFile("favicon.svg", response); });
    http_->Get(R"(/([a-z]+\.(?:css|js|svg)))", [this](const Request &request, Response &response) {
        ServeFile(request.matches[1].str().c_str(), response);
    });
    http_->Get(R"(/api/elements/([^/]+))", [this](const Request &request, Response &response) {
        GetElements(request, response);
    });
    http_->Put(R"(/api/elements/([^/]+))", [this](const Request &request, Response &response) {
        PutElements(request, response);
    });
    http_->Get("/api/axes", [this](const Request &, Response &response) {
        nlohmann::json axes;
        if (!OnController([&](Controller &c) { axes = AxesJson(c); }))
            return Fail(response, 503, "the simulator is stopping");
        Answer(response, 200, axes);
    });
    http_->Get("/api/info", [this](const Request &, Response &response) { GetInfo(response); });
    http_->Get("/api/log",
               [this](const Request &request, Response &response) { GetLog(request, response); });
    http_->Get("/api/faults", [this](const Request &, Response &response) {
        nlohmann::json faults;
        if (!OnController([&](Controller &) { faults = FaultsJson(server_->faults()); }))
            return Fail(response, 503, "the simulator is stopping");
        Answer(response, 200, faults);
    });
    http_->Put("/api/faults", [this](const Request &request, Response &response) {
        PutFaults(request, response);
    });
    http_->Get("/api/events", [this](const Request &request, Response &response) {
        GetEvents(request, response);
    });
    http_->set_error_handler([](const Request &, Response &response) {
        // cpp-httplib answers a body it could not read with 400.
        if (WebGate::BodyTooLong() || WebGate::BodyTooSlow())
            response.set_header("Connection", "close");
        if (WebGate::BodyTooLong()) {
            return Fail(response, 413,
                        "the body passes " + std::to_string(WebLimits::kBodyBytes) + " bytes");
        }
        if (WebGate::BodyTooSlow()) {
            return Fail(response, 408,
                        "the body did not come in within " +
                            std::to_string(WebLimits::kBodyTimeout.count()) + " s");
        }
        if (response.body.empty())
            Fail(response, response.status, "no such resource");
    });
}

void WebServer::GetElements(const httplib::Request &request, httplib::Response &response)
{
    long count = 0;
    ElementRange elements;
    std::string error;
    // The count is parsed first because the range is checked against it; the || stops at the first
    // failure, so error holds that one's reason.
    if (!ParseCount(request.get_param_value("count"), &count, &error) ||
        !ParseElementRange(request.matches[1], count, &elements, &error)) {
        return Fail(response, 400, error);
    }
    nlohmann::json body;
    if (!OnController([&](Controller &c) { body = ElementsJson(c, elements); }))
        return Fail(response, 503, "the simulator is stopping");
    Answer(response, 200, body);
}

void WebServer::PutElements(const httplib::Request &request, httplib::Response &response)
{
    // The kind of value the name takes decides the range of its values, the
    // number of values the range of elements.
    ElementRange first;
    std::vector<int64_t> values;
    std::string error;
    // A count of 1 serves only to find the segment's kind. Three values sent to D100 are thus
    // parsed as D100's kind first, and the range is parsed again with a count of 3. Nothing is
    // stored until all of this has succeeded.
    if (!ParseElementRange(request.matches[1], 1, &first, &error) ||
        !ParseValues(request.body, first.segment->kind, &values, &error)) {
        return Fail(response, 400, error);
    }
    ElementRange elements;
    if (!ParseElementRange(request.matches[1], static_cast<long>(values.size()), &elements,
                           &error)) {
        return Fail(response, 400, error);
    }
    nlohmann::json body;
    // Storing and reading back happen in one job, so the answer shows what the controller holds
    // right after the write, not merely what was sent.
    const bool served = OnController([&](Controller &c) {
        StoreElements(c, elements, values);
        body = ElementsJson(c, elements);
    });
    if (!served)
        return Fail(response, 503, "the simulator is stopping");
    Answer(response, 200, body);
}

// Server-Sent Events: "request", "axis" and "link" events as they happened,
// then a "state" (inputs, outputs, watched elements, axes), every period.
void WebServer::GetEvents(const httplib::Request &request, httplib::Response &response)
{
    std::vector<ElementRange> watched;
    long lamps = kDefaultLamps;
    std::string error;
    if (!ParseWatchList(request.get_param_value("watch"), &watched, &error) ||
        (request.has_param("lamps") &&
         !ParseCount(request.get_param_value("lamps"), &lamps, &error))) {
        return Fail(response, 400, error);
    }
    lamps = std::min<long>(lamps, kMaxLamps);
    const uint64_t last = feed_->Last();
    auto seen = std::make_shared<uint64_t>(last > kHistoryOnConnect ? last - kHistoryOnConnect : 0);
    auto first = std::make_shared<bool>(true);
    response.set_chunked_content_provider(
        "text/event-stream", [this, watched, lamps, seen, first](size_t, httplib::DataSink &sink) {
            if (!*first && !Pause(kStreamPeriod))
                return false;
            *first = false;
            std::string chunk;
            uint64_t skipped = 0;
            for (const WebFeed::Entry &e : feed_->Since(*seen, kEntriesPerPeriod, &skipped)) {
                chunk += std::string("event: ") + e.kind + "\ndata: " + WebFeed::Json(e) + "\n\n";
                *seen = e.number;
            }
            if (skipped > 0)
                chunk += "event: skipped\ndata: " + std::to_string(skipped) + "\n\n";
            // Only the copy is made on the serving thread; the JSON here.
            StateSnapshot state;
            if (!OnController([&](Controller &c) {
                    state = TakeState(c, static_cast<int>(lamps), watched);
                })) {
                return false;
            }
            chunk += "event: state\ndata: " + StateJson(state).dump() + "\n\n";
            return sink.write(chunk.data(), chunk.size());
        });
}

// The request log, paged: {"run", "last", "skipped", "entries": [...]},
// the entries numbered after `after` (and before `before`), the oldest
// first, at most `limit` (default and most: all that are kept) and as many
// as fit in about kMaxLogAnswer bytes: the next call goes on after the last
// one sent.
void WebServer::GetLog(const httplib::Request &request, httplib::Response &response)
{
    uint64_t after = 0, before = 0;
    long limit = static_cast<long>(WebFeed::kKeptEntries);
    std::string error;
    if (!ParseEntryNumber(request.get_param_value("after"), &after, &error) ||
        !ParseEntryNumber(request.get_param_value("before"), &before, &error) ||
        (request.has_param("limit") &&
         !ParseCount(request.get_param_value("limit"), &limit, &error))) {
        return Fail(response, 400, error);
    }
    limit = std::min<long>(limit, static_cast<long>(WebFeed::kKeptEntries));
    uint64_t skipped = 0;
    const std::vector<WebFeed::Entry> entries =
        feed_->Page(after, before, static_cast<size_t>(limit), &skipped);
    std::string body = "{\"run\": " + nlohmann::json(feed_->run()).dump() +
                       ", \"last\": " + std::to_string(feed_->Last()) +
                       ", \"skipped\": " + std::to_string(skipped) + ", \"entries\": [";
    for (size_t i = 0; i < entries.size() && body.size() < kMaxLogAnswer; ++i)
        body += (i ? ", " : "") + WebFeed::Json(entries[i]);
    body += "]}";
    // Sent uncompressed: the HTTP library compresses "application/json"
    // for a browser with brotli at its slowest quality, seconds for a full
    // log; the parameter keeps it out of that, and on loopback the bytes
    // cost nothing.
    response.set_content(body, "application/json; charset=utf-8");
}

// Every fault knob replaced at once, checked as the options are; answers
// with the knobs now in force.
void WebServer::PutFaults(const httplib::Request &request, httplib::Response &response)
{
    std::vector<std::string> arguments;
    std::string error;
    if (!FaultArguments(request.body, &arguments, &error))
        return Fail(response, 400, error);
    nlohmann::json faults;
    bool parsed = false;
    // The option parser keeps its place in globals: it runs on the serving
    // thread, one job at a time.
    const bool served = OnController([&](Controller &) {
        std::vector<char *> argv;
        for (std::string &a : arguments)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        Options knobs;
        parsed = ParseOptions(static_cast<int>(arguments.size()), argv.data(), &knobs, &error) ==
                 ParseOutcome::kRun;
        if (parsed)
            server_->SetFaults(knobs);
        faults = FaultsJson(server_->faults());
    });
    if (!served)
        return Fail(response, 503, "the simulator is stopping");
    if (!parsed)
        return Fail(response, 400, error);
    Answer(response, 200, faults);
}

void WebServer::GetInfo(httplib::Response &response)
{
    nlohmann::json faults, driven;
    if (!OnController([&](Controller &c) {
            faults = FaultsJson(server_->faults());
            driven = ProgramDrivenElements(c);
        })) {
        return Fail(response, 503, "the simulator is stopping");
    }
    Answer(response, 200,
           {{"modbus", server_->Where()},
            {"run", feed_->run()},
            {"faults", faults},
            {"driven", driven},
            {"time_scale", options_.time_scale},
            {"limit_pos", options_.limit_pos},
            {"limit_neg", options_.limit_neg}});
}

} // namespace tqsim
