// The README's demo as it runs: the example allow list imported into a SQLite
// store, a few rounds of `poll --store` on the built-in simulated line
// (examples/door.json), then `px3700 status --all` asked what happened; and each of
// those commands on a store that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Process.h"

namespace px3700::store {
namespace {

using nlohmann::json;
using testing::FileText;
using testing::Process;

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::MakeTempDir("px3700-demo");
        ASSERT_FALSE(dir_.empty());
        store_ = dir_ + "/demo.db";
    }
    void TearDown() override { testing::RemoveDir(dir_); }

    // Runs px3700 on the demo's store (or `store`); its exit status, the
    // output in `out`.
    int Run(std::vector<std::string> args, std::string& out, const std::string& store = {}) {
        const std::string file = dir_ + "/out-" + std::to_string(++runs_) + ".txt";
        args.insert(args.begin(), {"--store", store.empty() ? store_ : store});
        Process program(PX3700_PROGRAM, args, file);
        const int status = program.Wait();
        out = FileText(file);
        return status;
    }

    std::string dir_, store_;
    int runs_ = 0;
};

TEST_F(DemoTest, StatusAllAfterThePollShowsThePollsLineWithItsTransitsAndDecisions) {
    std::string out;
    ASSERT_EQ(Run({"allow", "import", PX3700_EXAMPLES "/allow.csv"}, out), 0) << out;
    ASSERT_EQ(Run({"poll", "--count", "6", "--interval", "200", "--transits",
                   dir_ + "/demo-transits.jsonl"},
                  out),
              0)
        << out;

    // The poll is over: no line of the site any more, so status leaves it
    // out; --all shows it, no longer polled, the line and its terminal.
    ASSERT_EQ(Run({"--json", "status"}, out), 0) << out;
    EXPECT_TRUE(json::parse(out)["lines"].empty()) << out;
    ASSERT_EQ(Run({"--json", "status", "--all"}, out), 0) << out;
    const json status = json::parse(out);
    ASSERT_EQ(status["lines"].size(), 1u) << out;
    const json& line = status["lines"][0];
    EXPECT_EQ(line["line"], "sim");
    EXPECT_EQ(line["state"], "down");
    EXPECT_EQ(line["detail"], "no longer polled");
    ASSERT_EQ(line["terminals"].size(), 1u) << out;
    const json& terminal = line["terminals"][0];
    EXPECT_EQ(terminal["terminal"], 1);
    EXPECT_EQ(terminal["state"], "down");
    EXPECT_EQ(terminal["detail"], "no longer polled");
    EXPECT_TRUE(terminal["since"].is_string()) << out;
    // Transits 1200 and 1201 waiting on the terminal, then the passage of
    // card 4711, admitted; card 815 refused.
    EXPECT_EQ(terminal["last_transit"]["CDT"], "4711");
    EXPECT_EQ(terminal["today"], (json{{"transits", 3}, {"admitted", 1}, {"refused", 1}}));

    // The table a person reads: a state in every row, no "-" left.
    ASSERT_EQ(Run({"status", "--all"}, out), 0) << out;
    std::istringstream table(out);
    std::string row, header;
    std::getline(table, row); // the store
    std::getline(table, header);
    int rows = 0;
    while (std::getline(table, row)) {
        ++rows;
        std::istringstream words(row);
        std::string host, lineName, which, state, since;
        words >> host >> lineName >> which >> state >> since;
        EXPECT_EQ(state, "down") << row;
        EXPECT_NE(since, "-") << row;
    }
    EXPECT_EQ(rows, 2) << out;
}

TEST_F(DemoTest, AStoreThatCannotBeOpenedEndsEachCommandWithStatus3) {
    const std::string missing = dir_ + "/no-such-folder/demo.db";
    const std::vector<std::vector<std::string>> commands = {
        {"poll", "--count", "1", "--transits", dir_ + "/demo-transits.jsonl"},
        {"status"},
        {"transits", "export"},
        {"allow", "import", PX3700_EXAMPLES "/allow.csv"},
        {"allow", "list"},
    };
    for (const auto& command : commands) {
        std::string words;
        for (const std::string& word : command)
            words += (words.empty() ? "" : " ") + word;
        SCOPED_TRACE(words);
        std::string out;
        EXPECT_EQ(Run(command, out, missing), 3) << out;
        EXPECT_EQ(out.rfind("px3700: ", 0), 0u) << out;
        EXPECT_NE(out.find("cannot open the store " + missing), std::string::npos) << out;
        // That line alone: no round was polled, nothing imported.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/demo-transits.jsonl"))
        << "the poll left a transits file behind";
}

// A store command's mistakes: the program's prefix, what is wrong in the user's
// words, and the status.
TEST_F(DemoTest, StoreCommandMistakesAreNamedWithTheProgramsPrefix) {
    std::string out;
    ASSERT_EQ(Run({"allow", "add", "4711"}, out), 0) << out;
    std::ofstream(dir_ + "/semicolons.csv") << "4711;5;3;Hola\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"transits", "export", "--since", "2025-06-02", "--until", "2025-06-01"},
         2,
         "px3700: --until: 2025-06-01 is not after --since 2025-06-02: no transit can lie "
         "between\n"},
        {{"transits", "export", "--since", "2025-06-02T10:00", "--until", "2025-06-02T10:00"},
         2,
         "px3700: --until: 2025-06-02T10:00 is not after --since 2025-06-02T10:00: no transit "
         "can lie between\n"},
        {{"allow", "remove", "815"}, 1, "px3700: allow remove: card 815 is not listed\n"},
        {{"allow", "import", dir_ + "/semicolons.csv"},
         2,
         "px3700: " + dir_ +
             "/semicolons.csv:1: expected 4 to 7 fields (card, TPR, PNR, message, valid_from, "
             "valid_until, note), found 1: the line is separated by ';', not by commas\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(Run(c.args, out), c.status) << out;
        EXPECT_EQ(out, c.said);
    }
    // A window of one day, given as its date twice, is no mistake.
    EXPECT_EQ(Run({"transits", "export", "--since", "2025-06-02", "--until", "2025-06-02"}, out), 0)
        << out;
}

} // namespace
} // namespace px3700::store
