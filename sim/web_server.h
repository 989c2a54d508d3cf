// The HTTP side of the simulator (--http): the live page, the JSON API and
// the page's event stream, served by threads of its own. It touches the
// controller only through the mailbox, and it checks every request's Host
// (and, for a write, its Origin and content type) before anything else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mailbox.h"
#include "options.h"
#include "server.h"
#include "web_feed.h"

namespace httplib
{
class Request;
class Response;
} // namespace httplib

namespace tqsim
{

class HttpServer;
class WebGate;

class WebServer
{
public:
    // `server` has been started; its controller is reached through
    // `mailbox`, its requests and events come through `feed`.
    WebServer(const Options &options, Server *server, Mailbox *mailbox, const WebFeed *feed);
    ~WebServer();

    // Binds --http, prints "http on http://ADDR:PORT/" (and a warning on
    // stderr for an address other than a loopback one) and starts serving;
    // false (and *error) when the port cannot be had.
    bool Start(std::string *error);
    // Ends every stream and stops serving; waits for the HTTP threads.
    void Stop();

private:
    bool HostAllowed(const std::string &host) const;
    bool Refused(const httplib::Request &request, httplib::Response &response) const;
    void Routes();
    void ServeFile(const char *name, httplib::Response &response) const;
    void GetElements(const httplib::Request &request, httplib::Response &response);
    void PutElements(const httplib::Request &request, httplib::Response &response);
    void GetEvents(const httplib::Request &request, httplib::Response &response);
    void GetLog(const httplib::Request &request, httplib::Response &response);
    void PutFaults(const httplib::Request &request, httplib::Response &response);
    void GetInfo(httplib::Response &response);
    // Runs `job` on the serving thread; false when it no longer serves.
    bool OnController(const std::function<void(Controller &)> &job);
    // Waits `period` or until Stop; false when stopping.
    bool Pause(std::chrono::milliseconds period);

    Options options_;
    Server *server_;
    Mailbox *mailbox_;
    const WebFeed *feed_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<WebGate> gate_;
    std::thread thread_;
    int port_ = 0;
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    std::atomic<bool> stopping_{false};
};

} // namespace tqsim
