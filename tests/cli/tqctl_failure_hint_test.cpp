// What tqctl's failures say to check, against the cases the Python package
// is held to as well (tests/failure_hints/hint_cases.json).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "failure_hint.h"

#ifndef TQ_FAILURE_HINT_CASES
#  error "TQ_FAILURE_HINT_CASES must name the cases of the failure hints"
#endif

namespace tqtest
{
namespace
{

// Reads the cases from the JSON file at run time, so the C++ and Python hints are held to one list
// and a changed text must change in both.
TEST(FailureHint, GivesEachCaseTheLineThePythonPackageGives)
{
    std::ifstream file(TQ_FAILURE_HINT_CASES);
    ASSERT_TRUE(file) << TQ_FAILURE_HINT_CASES;
    const nlohmann::json cases = nlohmann::json::parse(file)["cases"];
    // Without this, an empty list would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json &c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // A null hint in the file means that FailureHint returns an empty string.
        const std::string expected = c["hint"].is_null() ? "" : c["hint"].get<std::string>();
        // The third argument is true for an "rtu" link and false for any other link value.
        EXPECT_EQ(tqctl::FailureHint(c["code"], c["errno"], c["link"] == "rtu"), expected);
    }
}

TEST(FailureHint, GivesAHostNotFoundTheLineThePythonPackageGives)
{
    std::ifstream file(TQ_FAILURE_HINT_CASES);
    ASSERT_TRUE(file) << TQ_FAILURE_HINT_CASES;
    EXPECT_EQ(tqctl::kHostNotFoundHint,
              nlohmann::json::parse(file)["host not found"].get<std::string>());
}

} // namespace
} // namespace tqtest
