// The two engines of the store as test fixtures: a SQLite file in a folder of
// its own, and a fresh database on the suite's PostgreSQL server; each can be
// made to fail (a full disk; the server stopped) and come back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "px3700/store/Store.h"

namespace px3700::store::testing {

class Engine {
public:
    virtual ~Engine() = default;
    // A location for the service and the program (another process).
    virtual std::string Location() const = 0;
    // A store on the engine's database, through the failing layer.
    virtual std::unique_ptr<Store> Open(const OpenOptions& options = {}) = 0;
    // The store's writes fail from now on, until Repair.
    virtual void Break() = 0;
    virtual void Repair() = 0;
};

// "sqlite" or "postgresql"; `test` names the database. Empty with `why` set
// when the engine cannot run here (no PostgreSQL server given to the tests).
std::unique_ptr<Engine> MakeEngine(const std::string& name, const std::string& test,
                                   std::string& why);

// For suites run on each engine: INSTANTIATE_TEST_SUITE_P(Engines, Suite,
// AllEngines(), EngineName).
inline auto AllEngines() {
    return ::testing::Values(std::string("sqlite"), std::string("postgresql"));
}
inline std::string EngineName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}

// A suite run on each engine: engine_ is the one of the test's parameter, made
// afresh for each test (named after it); the test is skipped when the engine
// cannot run here.
class EngineSuite : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        engine_ = MakeEngine(GetParam(),
                             ::testing::UnitTest::GetInstance()->current_test_info()->name(), why);
        if (!engine_)
            GTEST_SKIP() << why;
    }

    std::unique_ptr<Engine> engine_;
};

// A suite on PostgreSQL only: engine_ is a database of its own for each test
// (named after it); the test is skipped when the server cannot run here.
class PostgresSuite : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        engine_ = MakeEngine("postgresql",
                             ::testing::UnitTest::GetInstance()->current_test_info()->name(), why);
        if (!engine_)
            GTEST_SKIP() << why;
    }

    std::unique_ptr<Engine> engine_;
};

} // namespace px3700::store::testing
