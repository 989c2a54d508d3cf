#include "processes.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tqbench
{

int64_t CpuNanoseconds(const ServerProcess &server)
{
    return ProcessCpuNanoseconds(server.pid());
}

ChildProcess::ChildProcess(const std::vector<std::string> &args, const std::string &stdout_path)
    : pid_(tqproc::Spawn(args, stdout_path, stdout_path + ".err", false))
{
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        tqproc::Terminate(pid_);
}

bool ChildProcess::Running()
{
    int status = 0;
    if (pid_ <= 0)
        return false;
    if (!tqproc::WaitForExit(pid_, std::chrono::seconds(0), &status))
        return true;
    pid_ = -1; // reaped: never signalled again
    return false;
}

int64_t ProcessMemoryKb(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

int64_t ProcessCpuNanoseconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    int64_t total = 0;
    bool any = false;
    while (const dirent *task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + task->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    closedir(dir);
    return any ? total : -1;
}

} // namespace tqbench
