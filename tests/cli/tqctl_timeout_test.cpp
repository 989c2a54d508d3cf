// One rule for TQ_PLCLINK_TIMEOUT_MS: for every value of the shared case
// table, the time-out the library gives a connection (its log's open line)
// and the one tqctl expects, and so names in its messages, are the table's.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "connection.h"
#include "lib_test_support.h"
#include "scoped_env.h"

#ifndef TQ_TIMEOUT_CASES
#  error "TQ_TIMEOUT_CASES must name the time-out cases"
#endif

namespace tqtest
{
namespace
{

// The time-out of the log's "open -> ok timeout=N ms" line; -1 without one.
int LoggedTimeout(const std::string &path)
{
    std::ifstream log(path);
    const std::string marker = "open -> ok timeout=";
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(marker);
        if (at != std::string::npos)
            return std::stoi(line.substr(at + marker.size()));
    }
    return -1;
}

TEST(TqctlTimeoutTest, TheLibraryAndTqctlReadEveryValueAlike)
{
    std::ifstream file(TQ_TIMEOUT_CASES);
    ASSERT_TRUE(file) << TQ_TIMEOUT_CASES;
    const nlohmann::json cases = nlohmann::json::parse(file)["cases"];
    ASSERT_FALSE(cases.empty());
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    const std::string log =
        (std::filesystem::temp_directory_path() / ("tqctl_timeout_" + std::to_string(getpid())))
            .string();
    for (const nlohmann::json &c : cases) {
        const bool unset = c["value"].is_null();
        const std::string value = unset ? "" : c["value"].get<std::string>();
        SCOPED_TRACE(unset ? "unset" : "'" + value + "'");
        const int expected = c["ms"].get<int>();
        std::filesystem::remove(log);
        ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", unset ? nullptr : value.c_str());
        ScopedEnv logged("TQ_PLCLINK_LOG", log.c_str());
        EXPECT_EQ(tqctl::SetLibraryDiagnostics(false, 0), expected);
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        TQ_CloseComm(cid);
        EXPECT_EQ(LoggedTimeout(log), expected);
    }
    std::filesystem::remove(log);
}

} // namespace
} // namespace tqtest
