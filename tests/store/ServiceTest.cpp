// `px3700 serve` as a site runs it: its own process, lines on simulators of
// their own (px3700-sim on pseudo-terminals behind fixed links), the store in
// a SQLite file or on the suite's PostgreSQL server.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Engines.h"
#include "Process.h"
#include "px3700sim/ControlClient.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Eventually;
using testing::FileText;
using testing::Process;

// One simulated line: a terminal 1 whose transit log the test fills.
class SimLine {
public:
    SimLine(std::string dir, int number) : dir_(std::move(dir)), number_(number) {}

    std::string Link() const { return dir_ + "/line-" + std::to_string(number_); }
    std::string Name() const { return "line-" + std::to_string(number_); }

    // Starts the simulator with `cards` waiting as transits and `reads`
    // (card codes) waiting as card requests.
    void Start(const std::vector<int>& cards, const std::vector<int>& reads = {}) {
        reads_ = reads;
        Write(cards);
        sim_ = std::make_unique<Process>(
            PX3700_SIM,
            std::vector<std::string>{"--link", Link(), "--save", SavedPath(), Scenario()},
            dir_ + "/" + Name() + ".log");
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Link()); }))
            << "the simulator of " << Name() << " did not start";
    }
    // The running simulator's control channel: what the test changes there
    // leaves the rest of the terminal's state as it is.
    px3700sim::ControlClient& Control() {
        if (!control_)
            control_ =
                std::make_unique<px3700sim::ControlClient>(px3700sim::ControlPathForLine(Link()));
        return *control_;
    }
    // Logs transits of `cards` on the running terminal.
    void Log(const std::vector<int>& cards) {
        for (int c : cards) {
            px3700sim::MadeTransit transit;
            transit.card = c;
            Control().MakeTransit(1, transit);
        }
    }
    // Ends the simulator (its link goes with it) and returns the cards still
    // waiting on the terminal.
    std::vector<int> Stop() {
        control_.reset();
        sim_->Signal(SIGTERM);
        EXPECT_EQ(sim_->Wait(), 0);
        sim_.reset();
        std::vector<int> left;
        const json saved = Saved();
        for (const auto& t : saved["transits"])
            left.push_back(std::stoi(t["CDT"].get<std::string>()));
        return left;
    }

    // The terminal's state as the simulator saved it when it ended.
    json Saved() const { return json::parse(FileText(SavedPath()))["terminals"][0]; }

private:
    std::string Scenario() const { return dir_ + "/" + Name() + ".json"; }
    std::string SavedPath() const { return dir_ + "/" + Name() + "-saved.json"; }
    void Write(const std::vector<int>& cards) const {
        json transits = json::array();
        for (int c : cards)
            transits.push_back({{"FGT", "8"},
                                {"TPT", "1"},
                                {"CDT", std::to_string(c)},
                                {"O", "1"},
                                {"DTT", "201226"},
                                {"CTT", "101500"},
                                {"ETT", "5"}});
        json cardReads = json::array();
        for (int c : reads_)
            cardReads.push_back({{"FGA", 8}, {"TPA", 1}, {"CDA", c}});
        json scenario = {
            {"terminals", {{{"number", 1}, {"transits", transits}, {"cardReads", cardReads}}}}};
        const std::string tmp = Scenario() + ".new";
        std::ofstream(tmp) << scenario.dump();
        std::filesystem::rename(tmp, Scenario());
    }

    std::string dir_;
    int number_;
    std::vector<int> reads_;
    std::unique_ptr<Process> sim_;
    std::unique_ptr<px3700sim::ControlClient> control_;
};

std::vector<int> Cards(int from, int count) {
    std::vector<int> cards;
    for (int i = 0; i < count; ++i)
        cards.push_back(from + i);
    return cards;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::MakeTempDir("px3700-serve");
        ASSERT_FALSE(dir_.empty());
        store_ = dir_ + "/px3700.db";
    }
    void TearDown() override {
        service_.reset();
        lines_.clear();
        testing::RemoveDir(dir_);
    }

    SimLine& Line(int number) {
        auto& line = lines_[number];
        if (!line)
            line = std::make_unique<SimLine>(dir_, number);
        return *line;
    }

    // The configuration of `lines` on `host`; short back-offs, so that a line
    // lost comes back within the test.
    // `extra` is merged into each line's settings.
    void Configure(const std::vector<int>& lines, const std::string& host = "gate-host",
                   const std::string& file = "site.json", const json& extra = json::object()) {
        json config = {{"host", host}, {"store", store_}, {"lines", json::array()}};
        for (int n : lines) {
            json line = {{"name", Line(n).Name()}, {"port", Line(n).Link()},
                         {"terminals", {1}},       {"interval_ms", 20},
                         {"backoff_first_ms", 50}, {"backoff_max_ms", 200}};
            line.update(extra);
            config["lines"].push_back(line);
        }
        std::ofstream(dir_ + "/" + file) << config.dump(2);
    }

    // `global`: the program's options before the command.
    std::unique_ptr<Process> Serve(const std::string& file = "site.json",
                                   const std::string& log = "serve.log",
                                   std::vector<std::string> global = {}) {
        global.insert(global.end(),
                      {"serve", "--config", dir_ + "/" + file, "--log-format", "json"});
        return std::make_unique<Process>(PX3700_PROGRAM, global, dir_ + "/" + log);
    }

    // The log's events of one kind for one line.
    std::vector<json> Events(const std::string& event, const std::string& line = "",
                             const std::string& log = "serve.log") {
        std::vector<json> found;
        std::istringstream in(FileText(dir_ + "/" + log));
        for (std::string text; std::getline(in, text);) {
            const json j = json::parse(text, nullptr, false);
            if (!j.is_discarded() && j.value("event", "") == event &&
                (line.empty() || j.value("line", "") == line))
                found.push_back(j);
        }
        return found;
    }

    // The cards stored per host and line.
    std::map<std::pair<std::string, std::string>, std::multiset<int>> Stored() {
        std::map<std::pair<std::string, std::string>, std::multiset<int>> by;
        auto store = Open(store_);
        store->Transits(Time{}, std::nullopt, [&](const TransitRow& r) {
            by[{r.host, r.line}].insert(std::stoi(r.fields[2]));
        });
        return by;
    }
    std::size_t StoredOn(const std::string& line, const std::string& host = "gate-host") {
        return Stored()[{host, line}].size();
    }

    std::string dir_;
    std::string store_;
    std::map<int, std::unique_ptr<SimLine>> lines_;
    std::unique_ptr<Process> service_;
};

TEST_F(ServiceTest, ALostLineIsReopenedWhileTheOthersGoOn) {
    for (int n : {1, 2, 3})
        Line(n).Start(Cards(n * 1000, 3));
    Configure({1, 2, 3});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] {
        return StoredOn("line-1") == 3 && StoredOn("line-2") == 3 && StoredOn("line-3") == 3;
    })) << FileText(dir_ + "/serve.log");

    Line(2).Stop(); // the adapter pulled
    ASSERT_TRUE(Eventually([&] { return !Events("line_lost", "line-2").empty(); }))
        << FileText(dir_ + "/serve.log");
    Line(1).Log(Cards(1100, 2));
    Line(3).Log(Cards(3100, 2));
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 5 && StoredOn("line-3") == 5; }))
        << FileText(dir_ + "/serve.log");

    Line(2).Start(Cards(2100, 2)); // plugged in again
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-2") == 5; }))
        << FileText(dir_ + "/serve.log");
    EXPECT_FALSE(Events("line_back", "line-2").empty());
    EXPECT_TRUE(Events("line_lost", "line-1").empty());
    EXPECT_TRUE(Events("line_lost", "line-3").empty());

    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    const auto stored = Stored();
    EXPECT_EQ(stored.at({"gate-host", "line-2"}),
              (std::multiset<int>{2000, 2001, 2002, 2100, 2101}));
}

TEST_F(ServiceTest, SighupAddsRemovesAndChangesLinesAndKeepsTheOthersRunning) {
    for (int n : {1, 2, 3})
        Line(n).Start(Cards(n * 1000, 2));
    Configure({1, 2});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 2 && StoredOn("line-2") == 2; }))
        << FileText(dir_ + "/serve.log");
    EXPECT_EQ(StoredOn("line-3"), 0u);

    Configure({1, 2, 3});
    service_->Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-3") == 2; }))
        << FileText(dir_ + "/serve.log");
    EXPECT_EQ(Events("line_open", "line-1").size(), 1u);
    EXPECT_TRUE(Events("line_stopped", "line-1").empty());
    EXPECT_TRUE(Events("line_stopped", "line-2").empty());

    // Line 1 removed, line 2 changed (restarted), line 3 left as it runs.
    Configure({2, 3});
    json changed = json::parse(FileText(dir_ + "/site.json"));
    changed["lines"][0]["interval_ms"] = 30;
    std::ofstream(dir_ + "/site.json") << changed.dump();
    service_->Signal(SIGHUP);
    // The reload is over when it says which lines it changed.
    ASSERT_TRUE(Eventually([&] {
        return Events("line_open", "line-2").size() == 2 && Events("lines").size() == 3;
    })) << FileText(dir_ + "/serve.log");
    EXPECT_EQ(Events("line_stopped", "line-1").size(), 1u);
    EXPECT_EQ(Events("line_stopped", "line-2").size(), 1u);
    EXPECT_TRUE(Events("line_stopped", "line-3").empty());
    EXPECT_EQ(Events("line_open", "line-3").size(), 1u);
    Line(2).Log(Cards(2100, 1));
    Line(3).Log(Cards(3100, 1));
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-2") == 3 && StoredOn("line-3") == 3; }))
        << FileText(dir_ + "/serve.log");

    // A configuration with a fault is refused whole; the lines go on.
    std::ofstream(dir_ + "/site.json") << R"({"lines": [{"name": "x"}]})";
    service_->Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return !Events("config_rejected").empty(); }));
    EXPECT_NE(Events("config_rejected")[0]["error"].get<std::string>().find("/lines/0/port"),
              std::string::npos);
    Line(3).Log(Cards(3200, 1));
    EXPECT_TRUE(Eventually([&] { return StoredOn("line-3") == 4; }));

    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
}

TEST_F(ServiceTest, SigtermEndsEveryLineAndLosesNothing) {
    constexpr int kEach = 40;
    for (int n : {1, 2, 3})
        Line(n).Start(Cards(n * 1000, kEach));
    Configure({1, 2, 3});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] {
        return StoredOn("line-1") >= 5 && StoredOn("line-2") >= 5 && StoredOn("line-3") >= 5;
    })) << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    EXPECT_EQ(Events("line_stopped").size(), 3u);

    const auto stored = Stored();
    for (int n : {1, 2, 3}) {
        const std::vector<int> left = Line(n).Stop();
        const auto it = stored.find({"gate-host", Line(n).Name()});
        ASSERT_NE(it, stored.end());
        // Every transit is in the store or still on the terminal, and stored
        // once. The stop ends the exchange under way at once: when it came
        // between a commit and its acknowledgement, that transit (the first
        // the terminal still keeps) is in both; it comes again, flagged.
        std::multiset<int> all(it->second.begin(), it->second.end());
        EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << Line(n).Name();
        if (!left.empty() && all.count(left.front()) != 0)
            all.erase(all.find(left.front()));
        all.insert(left.begin(), left.end());
        const auto expected = Cards(n * 1000, kEach);
        EXPECT_EQ(all, std::multiset<int>(expected.begin(), expected.end())) << Line(n).Name();
    }
}

// The terminal shows "admitted" and a person waits at the door: a SIGTERM
// right after the verdict still lets the passage out before the line ends.
// Terminal 2 is silent, so the stop comes while the round waits for it, and
// the round ends before the passage is due.
TEST_F(ServiceTest, ASigtermRightAfterAnAdmissionStillOpensThePassage) {
    {
        Process allow(PX3700_PROGRAM, {"allow", "add", "--store", store_, "4711"},
                      dir_ + "/allow.log");
        ASSERT_EQ(allow.Wait(), 0) << FileText(dir_ + "/allow.log");
    }
    Line(1).Start({}, {4711});
    Configure({1}, "gate-host", "site.json", {{"terminals", {1, 2}}, {"reply_timeout_ms", 400}});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return !Events("card_decided", "line-1").empty(); }));
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    const std::vector<json> decided = Events("card_decided", "line-1");
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0]["admit"], true);
    const std::vector<json> opened = Events("passage_opened", "line-1");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["result"], "ok");
    Line(1).Stop();
    EXPECT_FALSE(Line(1).Saved().contains("awaitingPassage")) << Line(1).Saved().dump();
}

TEST_F(ServiceTest, SetsTheClocksWritesTheTransitsFileAndReportsItsStatus) {
    Line(1).Start(Cards(1000, 2));
    Configure({1});
    json config = json::parse(FileText(dir_ + "/site.json"));
    config["clock"] = {{"set_at_start", true}};
    config["transits_file"] = dir_ + "/transits.jsonl";
    std::ofstream(dir_ + "/site.json") << config.dump();
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 2; }))
        << FileText(dir_ + "/serve.log");
    ASSERT_EQ(Events("clock_set", "line-1").size(), 1u);
    // A card that goes through later is stamped with the clock the service
    // set: the terminal's state outlives what the test does to it.
    Line(1).Log({1002});
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 3; }))
        << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    EXPECT_EQ(Events("clock_set", "line-1")[0]["result"], "ok");
    Line(1).Stop();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(Line(1).Saved()["clock"]["year"], local.tm_year + 1900); // not the terminal's 2000
    char today[32];
    std::snprintf(today, sizeof today, "%02d%02d%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year % 100);
    std::string stamped;
    Open(store_)->Transits(Time{}, std::nullopt, [&](const TransitRow& r) {
        if (r.fields[2] == "1002")
            stamped = r.fields[4];
    });
    EXPECT_EQ(stamped, today);

    std::istringstream file(FileText(dir_ + "/transits.jsonl"));
    std::vector<std::string> cdts;
    for (std::string text; std::getline(file, text);)
        cdts.push_back(json::parse(text)["CDT"]);
    EXPECT_EQ(cdts, (std::vector<std::string>{"1000", "1001", "1002"}));

    const std::string out = dir_ + "/status.json";
    Process status(PX3700_PROGRAM, {"--store", store_, "--json", "status"}, out);
    ASSERT_EQ(status.Wait(), 0) << FileText(out);
    const json j = json::parse(FileText(out));
    EXPECT_EQ(j["engine"], "sqlite");
    ASSERT_EQ(j["lines"].size(), 1u);
    const json& line = j["lines"][0];
    EXPECT_EQ(line["host"], "gate-host");
    EXPECT_EQ(line["line"], "line-1");
    EXPECT_EQ(line["state"], "stopped");
    EXPECT_EQ(line["detail"], "stopped");
    ASSERT_EQ(line["terminals"].size(), 1u);
    EXPECT_EQ(line["terminals"][0]["state"], "stopped") << "nobody asks it any more";
    EXPECT_EQ(line["terminals"][0]["today"]["transits"], 3);
    EXPECT_EQ(line["terminals"][0]["lastTransit"]["CDT"], "1002");
}

// A site played while it runs: cards presented at two lines' readers are
// decided from the allow list, a terminal silenced on the third goes down
// and comes back when revived, and the other lines notice nothing.
TEST_F(ServiceTest, CardsPresentedAndATerminalSilencedWhileTheSiteRuns) {
    for (int n : {1, 2, 3})
        Line(n).Start({});
    Configure({1, 2, 3});
    const std::string out = dir_ + "/allow.out";
    Process allow(PX3700_PROGRAM, {"--store", store_, "allow", "add", "4711", "--message", "Hola"},
                  out);
    ASSERT_EQ(allow.Wait(), 0) << FileText(out);
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return Events("line_open").size() == 3; }))
        << FileText(dir_ + "/serve.log");

    Line(1).Control().Present(1, 4711);
    Line(2).Control().Present(1, 815, px3700sim::Reader::Internal);
    Line(3).Control().Silence(1);
    ASSERT_TRUE(Eventually([&] {
        return Events("card_decided").size() == 2 && !Events("terminal_down", "line-3").empty();
    })) << FileText(dir_ + "/serve.log");
    EXPECT_EQ(Events("card_decided", "line-1")[0]["outcome"], "admitted");
    EXPECT_EQ(Events("card_decided", "line-2")[0]["outcome"], "not_listed");
    const px3700sim::Terminal front = Line(1).Control().Show(1);
    ASSERT_EQ(front.verdicts.size(), 1u);
    EXPECT_TRUE(front.verdicts[0].admitted);
    EXPECT_EQ(front.verdicts[0].message, "Hola");
    const px3700sim::Terminal garage = Line(2).Control().Show(1);
    ASSERT_EQ(garage.verdicts.size(), 1u);
    EXPECT_FALSE(garage.verdicts[0].admitted);

    Line(3).Control().Revive(1);
    ASSERT_TRUE(Eventually([&] { return !Events("terminal_up", "line-3").empty(); }))
        << FileText(dir_ + "/serve.log");
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 1; }))
        << FileText(dir_ + "/serve.log");
    EXPECT_TRUE(Events("terminal_down", "line-1").empty());
    EXPECT_TRUE(Events("terminal_down", "line-2").empty());
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
}

// `status` shows the lines of the site: not a poll --store that is over, nor
// a line taken out of the configuration (while the service ran, or while it
// was down); `status --all` shows them too.
TEST_F(ServiceTest, StatusShowsTheLinesOfTheSiteAndAllOfThemWithAll) {
    Line(1).Start(Cards(1000, 1));
    Line(2).Start(Cards(2000, 1));
    Line(3).Start(Cards(3000, 1));
    Line(4).Start(Cards(4000, 1));
    {
        Process poll(PX3700_PROGRAM,
                     {"--port", Line(4).Link(), "poll", "--count", "1", "--store", store_},
                     dir_ + "/poll.log");
        ASSERT_EQ(poll.Wait(), 0) << FileText(dir_ + "/poll.log");
    }
    // Line 3 is served, then taken out while the service is down.
    Configure({3});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-3") == 1; }));
    service_->Signal(SIGTERM);
    ASSERT_EQ(service_->Wait(), 0);
    // Line 2 is taken out by a reload.
    Configure({1, 2});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 1 && StoredOn("line-2") == 1; }));
    Configure({1});
    service_->Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return !Events("config_reloaded").empty(); }));
    service_->Signal(SIGTERM);
    ASSERT_EQ(service_->Wait(), 0);

    const auto lines = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--store", store_, "--json", "status"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string out = dir_ + "/status.json";
        std::filesystem::remove(out);
        Process status(PX3700_PROGRAM, args, out);
        EXPECT_EQ(status.Wait(), 0) << FileText(out);
        std::map<std::string, std::string> states;
        const json j = json::parse(FileText(out));
        EXPECT_TRUE(j.contains("lines")) << FileText(out);
        for (const json& l : j["lines"])
            states[l["line"]] = l["state"];
        return states;
    };
    EXPECT_EQ(lines({}), (std::map<std::string, std::string>{{"line-1", "stopped"}}));
    EXPECT_EQ(lines({"--all"}), (std::map<std::string, std::string>{{"line-1", "stopped"},
                                                                    {"line-2", "down"},
                                                                    {"line-3", "down"},
                                                                    {Line(4).Link(), "down"}}));
}

// --trace and --capture watch every line of the service: a line's own files
// from the configuration first, else the command line's (the trace on stderr
// with the line's name, a capture file per line).
TEST_F(ServiceTest, TracesAndCapturesEachLineWhereItsConfigurationOrTheCommandLineSays) {
    Line(1).Start(Cards(1000, 1));
    Line(2).Start(Cards(2000, 1));
    Configure({1, 2});
    json config = json::parse(FileText(dir_ + "/site.json"));
    config["lines"][0]["trace_file"] = dir_ + "/line-1.trace";
    std::ofstream(dir_ + "/site.json") << config.dump();
    service_ = Serve("site.json", "serve.log", {"--trace", "--capture", dir_ + "/cap.pcap"});
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 1 && StoredOn("line-2") == 1; }))
        << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    EXPECT_NE(FileText(dir_ + "/line-1.trace").find("> T001 L001:I,"), std::string::npos)
        << FileText(dir_ + "/line-1.trace");
    const std::string log = FileText(dir_ + "/serve.log");
    EXPECT_NE(log.find("line-2 "), std::string::npos) << log;
    EXPECT_NE(log.find("> T001 L001:U,"), std::string::npos) << log;
    EXPECT_EQ(log.find("line-1 "), std::string::npos) << "line 1 traces to its own file";
    for (const char* name : {"cap-line-1.pcap", "cap-line-2.pcap"}) {
        const std::string capture = FileText(dir_ + "/" + name);
        ASSERT_GT(capture.size(), 24u) << name << ": a header and records";
        EXPECT_EQ(capture.substr(0, 4), std::string("\xd4\xc3\xb2\xa1")) << name;
    }
}

// The options about one command's line make no sense for the service: each is
// a usage error, before any line is opened.
TEST_F(ServiceTest, RefusesTheOptionsOfOneCommandsLine) {
    Configure({1});
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "/dev/null"}, {"--terminal", "2"}, {"--dry-run"}, {"--json"}};
    for (const auto& options : cases) {
        std::filesystem::remove(dir_ + "/refused.log");
        auto service = Serve("site.json", "refused.log", options);
        EXPECT_EQ(service->Wait(std::chrono::seconds(5)), 2) << options[0];
        EXPECT_NE(FileText(dir_ + "/refused.log").find("serve: " + options[0] + " has no meaning"),
                  std::string::npos)
            << FileText(dir_ + "/refused.log");
    }
    EXPECT_TRUE(Events("line_open", "", "refused.log").empty());
}

class TwoHostsTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        std::string why;
        engine_ = testing::MakeEngine("postgresql", "TwoServicesShareOnePostgresql", why);
        if (!engine_)
            GTEST_SKIP() << why;
        store_ = engine_->Location();
    }
    std::unique_ptr<testing::Engine> engine_;
};

TEST_F(TwoHostsTest, TwoServicesWriteToOnePostgresql) {
    Line(1).Start(Cards(1000, 4));
    Line(2).Start(Cards(2000, 3));
    // Two machines, each with its own configuration and a line of the same name.
    json a = {
        {"host", "gate-a"},
        {"store", store_},
        {"lines",
         {{{"name", "front"}, {"port", Line(1).Link()}, {"terminals", {1}}, {"interval_ms", 20}}}}};
    json b = a;
    b["host"] = "gate-b";
    b["lines"][0]["port"] = Line(2).Link();
    std::ofstream(dir_ + "/a.json") << a.dump();
    std::ofstream(dir_ + "/b.json") << b.dump();
    auto serviceA = Serve("a.json", "a.log");
    auto serviceB = Serve("b.json", "b.log");
    ASSERT_TRUE(Eventually([&] {
        return StoredOn("front", "gate-a") == 4 && StoredOn("front", "gate-b") == 3;
    })) << FileText(dir_ + "/a.log")
        << FileText(dir_ + "/b.log");
    const auto stored = Stored();
    EXPECT_EQ(stored.at({"gate-a", "front"}), (std::multiset<int>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(stored.at({"gate-b", "front"}), (std::multiset<int>{2000, 2001, 2002}));

    serviceA->Signal(SIGTERM);
    serviceB->Signal(SIGTERM);
    EXPECT_EQ(serviceA->Wait(), 0);
    EXPECT_EQ(serviceB->Wait(), 0);
    auto store = Open(store_);
    std::set<std::string> hosts;
    for (const auto& s : store->States())
        hosts.insert(s.host);
    EXPECT_EQ(hosts, (std::set<std::string>{"gate-a", "gate-b"}));
}

} // namespace
} // namespace px3700::store
