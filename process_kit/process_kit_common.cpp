// The system-independent part of the kit: the lines a server announces
// itself with, and waiting for them.
#include "process_kit.h"
#include "process_kit_internal.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace tqproc
{
namespace
{

using namespace limits;

// The text after `marker` up to the end of its line: true, with the text
// and the offset just past the line.
bool FindLine(const std::string &output, const std::string &marker, std::string *rest,
              size_t *end)
{
    const size_t at = output.find(marker);
    const size_t eol = at == std::string::npos ? at : output.find('\n', at);
    if (eol == std::string::npos)
        return false;
    *rest = output.substr(at + marker.size(), eol - at - marker.size());
    *end = eol + 1;
    return true;
}

} // namespace

std::string ReadFile(const std::string &path, size_t offset)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool ParseInt(const std::string &text, int *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool FindListeningLine(const std::string &output, size_t *end, uint16_t *port)
{
    std::string where;
    if (!FindLine(output, "listening on ", &where, end))
        return false;
    *port = 0;
    const size_t colon = where.rfind(':');
    int number = 0;
    if (where.find(" unit ") == std::string::npos && colon != std::string::npos &&
        ParseInt(where.substr(colon + 1), &number)) {
        *port = static_cast<uint16_t>(number);
    }
    return true;
}

bool FindHttpLine(const std::string &output, size_t *end, uint16_t *port)
{
    std::string where;
    if (!FindLine(output, "http on http://", &where, end) || where.empty() || where.back() != '/')
        return false;
    where.pop_back();
    const size_t colon = where.rfind(':');
    int number = 0;
    if (colon == std::string::npos || !ParseInt(where.substr(colon + 1), &number))
        return false;
    *port = static_cast<uint16_t>(number);
    return true;
}

ServerProcess::ServerProcess(std::vector<std::string> args)
{
    std::string command;
    for (const std::string &a : args)
        command += (command.empty() ? "" : " ") + a;
    const bool http = std::find(args.begin(), args.end(), "--http") != args.end();
    if (Launch(args, command))
        AwaitAnnouncement(command, http);
}

ServerProcess::~ServerProcess()
{
    Stop();
    RemoveFiles();
}

void ServerProcess::AwaitAnnouncement(const std::string &command, bool http)
{
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        const std::string text = output();
        size_t listening_end = 0, http_end = 0;
        if (FindListeningLine(text, &listening_end, &port_) &&
            (!http || FindHttpLine(text, &http_end, &http_port_))) {
            announced_end_ = std::max(listening_end, http_end);
            started_ = true;
            return;
        }
        if (Reap(false))
            break;
        std::this_thread::sleep_for(kPollPeriod);
    }
    port_ = http_port_ = 0;
    failure_ = command + " did not start listening (" + (reaped_ ? "exited" : "timed out") +
               "); stderr:\n" + errors();
    Stop();
}

bool ServerProcess::running() const
{
    return pid_ > 0 && !Reap(false);
}

int ServerProcess::exit_code() const
{
    return pid_ > 0 && Reap(false) ? exit_code_ : -1;
}

std::string ServerProcess::output(size_t offset) const
{
    return dir_.empty() ? "" : ReadFile(dir_ + "/out", offset);
}

std::string ServerProcess::errors() const
{
    return dir_.empty() ? "" : ReadFile(dir_ + "/err");
}

bool PtyPair::Restart()
{
    Kill();
    Start();
    return ok();
}

} // namespace tqproc
