/*
 * Renders per-controller and gateway-wide counters as Prometheus text and serves it over HTTP. Add
 * hands each controller a block of atomics, which Text reads one by one without a lock, so a
 * scrape is not a snapshot of a single instant. MetricsServer calls Text afresh on each GET, from
 * the HTTP library's threads, and holds the metrics by reference, so they must outlive it.
 * Controllers have to be added before Start, since the vector that holds them is not guarded.
 */
#include "metrics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include <httplib.h>

namespace gateway
{
namespace
{

// Indexed by the value of WriteOutcome, so the order must follow kOk, kRefused, kFailed.
const char *const kOutcomeNames[] = {"ok", "refused", "failed"};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

void Help(std::ostringstream &out, const char *name, const char *type, const char *help)
{
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

} // namespace

ControllerMetrics &Metrics::Add(const std::string &controller)
{
    // Each block sits behind its own pointer, so the reference returned here stays valid when a
    // later Add makes the vector grow.
    controllers_.push_back(std::make_unique<ControllerMetrics>());
    controllers_.back()->name = controller;
    return *controllers_.back();
}

std::string Metrics::Text() const
{
    std::ostringstream out;
    // Writes one sample per controller, so that the samples of a metric follow its HELP and TYPE
    // lines as one group.
    auto each = [&](const char *name, auto value) {
        for (const auto &c : controllers_)
            out << name << "{controller=\"" << c->name << "\"} " << value(*c) << "\n";
    };
    Help(out, "tq_gateway_polls_total", "counter", "Poll group reads made.");
    each("tq_gateway_polls_total", [](const ControllerMetrics &c) { return c.polls.load(); });
    Help(out, "tq_gateway_failed_polls_total", "counter", "Poll group reads that failed.");
    each("tq_gateway_failed_polls_total",
         [](const ControllerMetrics &c) { return c.failed_polls.load(); });
    Help(out, "tq_gateway_poll_seconds_total", "counter", "Time spent in poll group reads.");
    each("tq_gateway_poll_seconds_total",
         [](const ControllerMetrics &c) { return c.poll_us_sum.load() / 1e6; });
    Help(out, "tq_gateway_poll_overruns_total", "counter",
         "Polls that outlasted their period; the periods they covered were skipped.");
    each("tq_gateway_poll_overruns_total",
         [](const ControllerMetrics &c) { return c.overruns.load(); });
    Help(out, "tq_gateway_served_elsewhere", "gauge",
         "1 when another gateway served the controller first: this one does not publish it.");
    each("tq_gateway_served_elsewhere",
         [](const ControllerMetrics &c) { return c.served_elsewhere.load() ? 1 : 0; });
    Help(out, "tq_gateway_up", "gauge", "1 when the controller's last poll succeeded.");
    each("tq_gateway_up", [](const ControllerMetrics &c) { return c.up.load() ? 1 : 0; });
    Help(out, "tq_gateway_last_good_poll_age_seconds", "gauge",
         "Seconds since the controller's last good poll (-1: none yet).");
    // Read once, so that the ages of all controllers are measured against the same instant. With
    // now at 12500 and a last good poll at 10000 the age is 2.5 seconds.
    const int64_t now = NowMs();
    each("tq_gateway_last_good_poll_age_seconds", [&](const ControllerMetrics &c) {
        const int64_t last = c.last_good_poll_ms.load();
        return last < 0 ? -1.0 : (now - last) / 1000.0;
    });
    Help(out, "tq_gateway_writes_total", "counter", "Writes and axis commands by outcome.");
    // These samples carry a second label, which `each` cannot write.
    for (const auto &c : controllers_)
        for (int o = 0; o < 3; ++o)
            out << "tq_gateway_writes_total{controller=\"" << c->name << "\",outcome=\""
                << kOutcomeNames[o] << "\"} " << c->writes[o].load() << "\n";
    Help(out, "tq_gateway_publishes_total", "counter", "Messages handed to the broker.");
    out << "tq_gateway_publishes_total " << publishes_.load() << "\n";
    Help(out, "tq_gateway_queued_messages", "gauge", "Messages waiting for the broker.");
    out << "tq_gateway_queued_messages " << queued_messages_.load() << "\n";
    Help(out, "tq_gateway_queued_bytes", "gauge", "Bytes of topics and payloads waiting.");
    out << "tq_gateway_queued_bytes " << queued_bytes_.load() << "\n";
    Help(out, "tq_gateway_dropped_messages_total", "counter",
         "Messages the queue's bound dropped while the broker was away, oldest first.");
    out << "tq_gateway_dropped_messages_total " << dropped_.load() << "\n";
    return out.str();
}

MetricsServer::MetricsServer(const Metrics &metrics) : metrics_(metrics) {}

MetricsServer::~MetricsServer()
{
    Stop();
}

bool MetricsServer::Start(const std::string &address, int port, int *bound, std::string *error)
{
    server_ = std::make_unique<httplib::Server>();
    server_->Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(metrics_.Text(), "text/plain; version=0.0.4");
    });
    *bound = port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    // Binding happens on the caller's thread, so a port already in use is reported here and not
    // lost in the serving thread. Resetting the server leaves Stop nothing to do.
    if (*bound < 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port);
        server_.reset();
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void MetricsServer::Stop()
{
    // The stop makes the listening call return, the join waits for that, and only then may the
    // server go, because the thread uses it until its end. A second call finds neither and does
    // nothing.
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

bool ParseListenAddress(const std::string &text, std::string *address, int *port)
{
    const size_t colon = text.rfind(':');
    *address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
    in_addr parsed;
    // Five digits at most keep stoi from overflowing: 99999 still converts and is refused by the
    // range check below. Only a dotted IPv4 address passes, so a host name, or ":9100" with its
    // empty address, is refused.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
        inet_pton(AF_INET, address->c_str(), &parsed) != 1)
        return false;
    *port = std::stoi(digits);
    return *port <= 65535;
}

} // namespace gateway
