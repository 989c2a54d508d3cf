/*
 * Adds up the scheduler's run time of each thread listed under a server's /proc task directory.
 */
#include "processes.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace tqbench
{

int64_t CpuNanoseconds(const ServerProcess &server)
{
    const std::string tasks = "/proc/" + std::to_string(server.pid()) + "/task";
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
        // A thread that ends during the walk yields no number and is left out; if none yields one,
        // the result is -1, not 0.
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    closedir(dir);
    return any ? total : -1;
}

} // namespace tqbench
