// tq_sim: a simulated programmable controller on Modbus TCP or RTU.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "link.h"
#include "mailbox.h"
#include "options.h"
#include "server.h"
#include "web_feed.h"
#include "web_server.h"

namespace
{

// Parses the command line, builds one server over a serial or TCP link, and runs it until SIGINT
// or SIGTERM sets the flag declared here. The web side is created after the server has started, so
// a failed server start exits with 1 before any web object exists. The signal handler does nothing
// but set this flag, whose address is passed to the server's loop.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    tqsim::Options options;
    std::string error;
    switch (tqsim::ParseOptions(argc, argv, &options, &error)) {
    case tqsim::ParseOutcome::kHelp:
        std::fputs(tqsim::UsageText(argv[0]).c_str(), stdout);
        return 0;
    case tqsim::ParseOutcome::kVersion:
        std::printf("tq_sim %s\n", TQ_SIM_VERSION);
        return 0;
    case tqsim::ParseOutcome::kError:
        std::fprintf(stderr, "tq_sim: %s\nTry '%s --help'.\n", error.c_str(), argv[0]);
        return 2;
    case tqsim::ParseOutcome::kRun:
        break;
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    // The zeroed sa_flags leave SA_RESTART off, so a blocking call interrupted by the signal can
    // return with EINTR instead of resuming.
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a socket whose peer has gone fails with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    // The HTTP side, when asked for: its own threads, which reach the
    // controller through the mailbox only. It outlives the server, which
    // reports to its feed to the end.
    struct WebSide {
        tqsim::Mailbox mailbox;
        tqsim::WebFeed feed;
        std::unique_ptr<tqsim::WebServer> server;
    };
    std::unique_ptr<WebSide> web;
    // Declared after web, so it is destroyed first, while the feed and mailbox it was given still
    // exist.
    tqsim::Server server(options,
                         options.rtu ? tqsim::MakeRtuLink(options) : tqsim::MakeTcpLink(options));
    if (!server.Start(&error)) {
        std::fprintf(stderr, "tq_sim: %s\n", error.c_str());
        return 1;
    }
    if (options.http_port >= 0) {
        web = std::make_unique<WebSide>();
        server.Watch(&web->feed, &web->mailbox);
        web->server =
            std::make_unique<tqsim::WebServer>(options, &server, &web->mailbox, &web->feed);
        if (!web->server->Start(&error)) {
            std::fprintf(stderr, "tq_sim: %s\n", error.c_str());
            return 1;
        }
    }
    server.Run(&g_stop);
    if (web)
        web->server->Stop();
    return 0;
}
