// The store's views as a site engineer runs them: transits and decisions
// exported with the terminal's time in the site's zone, an export that follows
// the store, and a status that is shown again as it changes; the built program
// on a real SQLite file, filled by `poll --store` on simulated terminals.
#include <signal.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OutputLines.h"
#include "Program.h"
#include "TempFolder.h"

namespace {

using px3700::testing::Finished;
using px3700::testing::Program;

using Strings = std::vector<std::string>;

// Three transits stamped by the terminal's clock on 2 June 2025.
constexpr char kTransits[] = R"({"terminals": [{"number": 1, "transits": [
    {"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625", "CTT": "080312", "ETT": "0"},
    {"FGT": "0", "TPT": "1", "CDT": "1201", "O": "2", "DTT": "020625", "CTT": "081544", "ETT": "0"},
    {"FGT": "8", "TPT": "2", "CDT": "1202", "O": "1", "DTT": "99", "CTT": "x", "ETT": "3"}]}]})";

// A transit more, of card `card`, for a later poll.
std::string Later(int card) {
    return R"({"terminals": [{"number": 1, "transits": [{"FGT": "8", "TPT": "1", "CDT": ")" +
           std::to_string(card) +
           R"(", "O": "1", "DTT": "020625", "CTT": "120000", "ETT": "0"}]}]})";
}

// Two card reads: 4711, which the allow list admits, and 815, not listed.
constexpr char kReads[] = R"({"terminals": [{"number": 1,
    "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}, {"FGA": 0, "TPA": 2, "CDA": 815}]}]})";

using px3700::testing::JsonLines;
using px3700::testing::Lines;

class StoreViews : public ::testing::Test {
protected:
    // Polls the terminals of `scenario` into the store, `rounds` times.
    void Poll(const std::string& scenario, int rounds = 3) {
        const std::string file =
            dir_.Write("scenario-" + std::to_string(++scenarios_) + ".json", scenario);
        const Finished f = px3700::testing::Run({"--store", store_, "--port", "virtual:" + file,
                                                 "poll", "--count", std::to_string(rounds)});
        ASSERT_EQ(f.status, 0) << f.err;
    }
    Finished Store(Strings args) {
        args.insert(args.begin(), {"--store", store_});
        return px3700::testing::Run(args);
    }
    Strings WithStore(Strings args) const {
        args.insert(args.begin(), {"--store", store_});
        return args;
    }

    px3700::testing::TempFolder dir_;
    std::string store_ = dir_.In("site.db");
    int scenarios_ = 0;
};

// Beside DTT and CTT as the terminal sent them, its time read in the site's
// zone; a stamp that is no date and time gives none.
TEST_F(StoreViews, TransitsCarryTheTerminalsTimeInTheSitesZone) {
    Poll(kTransits);
    Finished f = Store({"--time-zone", "Europe/Vienna", "transits", "export"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Strings csv = Lines(f.out);
    ASSERT_EQ(csv.size(), 4u) << f.out;
    EXPECT_EQ(csv[0], "id,host,line,terminal,FGT,TPT,CDT,O,DTT,CTT,ETT,terminal_time,received,"
                      "possible_repeat");
    EXPECT_NE(csv[1].find(",1200,1,020625,080312,0,2025-06-02T08:03:12+0200,"), std::string::npos)
        << csv[1];
    EXPECT_NE(csv[3].find(",1202,1,99,x,3,,"), std::string::npos) << csv[3];

    f = Store({"--json", "--time-zone", "Asia/Tokyo", "transits", "export"});
    ASSERT_EQ(f.status, 0) << f.err;
    const auto rows = JsonLines(f.out);
    ASSERT_EQ(rows.size(), 3u) << f.out;
    EXPECT_EQ(rows[1]["CTT"], "081544");
    EXPECT_EQ(rows[1]["terminal_time"], "2025-06-02T08:15:44+0900");
    EXPECT_TRUE(rows[2]["terminal_time"].is_null());

    f = Store({"--time-zone", "Europe/Viena", "transits", "export"});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("--time-zone: \"Europe/Viena\" is no time zone of the zone database"),
              std::string::npos)
        << f.err;
    EXPECT_EQ(f.out, "");
}

// Decisions as CSV and JSON lines, in the window asked for, as transits are.
TEST_F(StoreViews, DecisionsAreExportedAsCsvAndJsonLines) {
    ASSERT_EQ(Store({"allow", "add", "4711", "--message", "Hola"}).status, 0);
    Poll(kReads, 2);
    Finished f = Store({"decisions", "export"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Strings csv = Lines(f.out);
    ASSERT_EQ(csv.size(), 3u) << f.out;
    EXPECT_EQ(csv[0], "id,host,line,terminal,card,outcome,decided");
    EXPECT_NE(csv[1].find(",1,4711,admitted,"), std::string::npos) << csv[1];
    EXPECT_NE(csv[2].find(",1,815,not_listed,"), std::string::npos) << csv[2];

    for (const Strings& args : {Strings{"--json", "decisions", "export"},
                                Strings{"decisions", "export", "--format", "jsonl"}}) {
        f = Store(args);
        ASSERT_EQ(f.status, 0) << f.err;
        const auto rows = JsonLines(f.out);
        ASSERT_EQ(rows.size(), 2u) << f.out;
        EXPECT_EQ(rows[0]["card"], "4711");
        EXPECT_EQ(rows[0]["outcome"], "admitted");
        EXPECT_EQ(rows[1]["outcome"], "not_listed");
        EXPECT_EQ(rows[1]["terminal"], 1);
    }

    f = Store({"decisions", "export", "--since", "2999-01-01"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "id,host,line,terminal,card,outcome,decided\n");
    f = Store({"decisions", "export", "--since", "2025-06-02", "--until", "2025-06-01"});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("no decision can lie between"), std::string::npos) << f.err;
}

// --follow prints what is stored, then each transit as it is committed, once,
// and ends at a signal with status 0.
TEST_F(StoreViews, AFollowedExportPrintsEachNewTransitOnceUntilASignal) {
    Poll(kTransits);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Program follow(WithStore({"--time-zone", "Europe/Vienna", "transits", "export", "--follow",
                                  "--format", "jsonl"}));
        ASSERT_TRUE(follow.WaitForOutput("\"CDT\":\"1202\""));
        if (signal == SIGINT)
            Poll(Later(1300), 1);
        ASSERT_TRUE(follow.WaitForOutput("\"CDT\":\"1300\""));
        follow.Signal(signal);
        const Finished f = follow.Wait(std::chrono::seconds(20));
        EXPECT_EQ(f.status, 0) << f.err;
        const auto rows = JsonLines(f.out);
        ASSERT_EQ(rows.size(), 4u) << f.out;
        EXPECT_EQ(rows[3]["CDT"], "1300");
        EXPECT_EQ(rows[3]["terminal_time"], "2025-06-02T12:00:00+0200");
    }
    const Finished f = Store({"transits", "export", "--follow", "--until", "2030-01-01"});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("--follow: give no --until"), std::string::npos) << f.err;
}

// A store that fails under a followed export (here its table of transits
// taken away by another program, then given back) is said once, read again
// after its back-off, and said again when it answers; nothing is lost.
TEST_F(StoreViews, AFollowedExportSaysAFailingStoreOnceAndGoesOnWhenItAnswers) {
    Poll(kTransits, 1);
    const auto rename = [&](const std::string& from, const std::string& to) {
        const std::string command = "python3 -c \"import sqlite3; c = sqlite3.connect('" + store_ +
                                    "'); c.execute('ALTER TABLE " + from + " RENAME TO " + to +
                                    "'); c.commit()\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    Program follow(WithStore({"transits", "export", "--follow"}));
    ASSERT_TRUE(follow.WaitForOutput(",1200,"));
    rename("transits", "transits_away");
    ASSERT_TRUE(follow.WaitForErrorOutput("px3700: transits export --follow: the store failed: "));
    rename("transits_away", "transits");
    ASSERT_TRUE(
        follow.WaitForErrorOutput("px3700: transits export --follow: the store answers again\n"));
    Poll(Later(1300), 1);
    ASSERT_TRUE(follow.WaitForOutput(",1300,"));
    follow.Signal(SIGTERM);
    const Finished f = follow.Wait(std::chrono::seconds(20));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err.find("the store failed"), f.err.rfind("the store failed")) << "said once";
    EXPECT_NE(f.err.find("no such table"), std::string::npos) << f.err;
    EXPECT_EQ(Lines(f.out).size(), 3u) << f.out;
}

// status --watch shows the status, then again each time it changes (here a
// transit more today), as a table or a JSON line each time, until a signal.
TEST_F(StoreViews, AWatchedStatusIsShownAgainWhenItChanges) {
    Poll(kTransits);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        // --all: a past poll is no line of the site any more.
        Strings args = {"status", "--all", "--watch"};
        if (json)
            args.insert(args.begin(), "--json");
        Program watch(WithStore(args));
        const std::string today = json ? "\"transits\":" : "transits admitted refused";
        ASSERT_TRUE(watch.WaitForOutput(today));
        const int card = json ? 1301 : 1300;
        Poll(Later(card), 1);
        ASSERT_TRUE(watch.WaitForOutput(json ? "\"CDT\":\"" + std::to_string(card) + "\""
                                             : "card " + std::to_string(card)));
        watch.Signal(SIGINT);
        const Finished f = watch.Wait(std::chrono::seconds(20));
        EXPECT_EQ(f.status, 0) << f.err;
        if (json) {
            const auto shown = JsonLines(f.out);
            ASSERT_GE(shown.size(), 2u) << f.out;
            // Each poll is a line of its own (named by its scenario).
            const auto lastCards = [](const nlohmann::json& status) {
                std::set<std::string> cards;
                for (const auto& line : status["lines"])
                    for (const auto& t : line["terminals"])
                        cards.insert(t["last_transit"]["CDT"].get<std::string>());
                return cards;
            };
            EXPECT_EQ(lastCards(shown.front()), (std::set<std::string>{"1202", "1300"}));
            EXPECT_EQ(lastCards(shown.back()), (std::set<std::string>{"1202", "1300", "1301"}));
        } else {
            const std::size_t first = f.out.find("card 1202");
            ASSERT_NE(first, std::string::npos) << f.out;
            EXPECT_NE(f.out.find("card 1300", first), std::string::npos) << f.out;
        }
    }
}

} // namespace
