// `px3700 serve` as a site runs it: its own process, lines on simulators of
// their own (px3700-sim on pseudo-terminals behind fixed links), the store in
// a SQLite file or on the suite's PostgreSQL server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Engines.h"
#include "Process.h"
#include "px3700/sim/ControlClient.h"
#include "px3700/store/TimeZone.h"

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
    px3700::sim::ControlClient& Control() {
        if (!control_)
            control_ = std::make_unique<px3700::sim::ControlClient>(
                px3700::sim::ControlPathForLine(Link()));
        return *control_;
    }
    // Logs transits of `cards` on the running terminal.
    void Log(const std::vector<int>& cards) {
        for (int c : cards) {
            px3700::sim::MadeTransit transit;
            transit.card = c;
            Control().MakeTransit(1, transit);
        }
    }
    // Card reads of `cards` waiting for the host's decision.
    void Present(const std::vector<int>& cards) {
        for (int c : cards)
            Control().Present(1, c);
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
    std::unique_ptr<px3700::sim::ControlClient> control_;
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

    // `global`: the program's options before the command; `more`: the
    // command's own, after it.
    std::unique_ptr<Process> Serve(const std::string& file = "site.json",
                                   const std::string& log = "serve.log",
                                   std::vector<std::string> global = {},
                                   const std::vector<std::string>& more = {}) {
        global.insert(global.end(),
                      {"serve", "--config", dir_ + "/" + file, "--log-format", "json"});
        global.insert(global.end(), more.begin(), more.end());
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
    // The decisions the store holds for one line, in the order recorded.
    std::vector<std::pair<std::int64_t, Outcome>> DecidedOn(const std::string& line) {
        std::vector<std::pair<std::int64_t, Outcome>> decided;
        Open(store_)->Decisions(Time{}, std::nullopt, [&](const DecisionRow& r) {
            if (r.line == line)
                decided.emplace_back(r.card, r.outcome);
        });
        return decided;
    }

    std::string dir_;
    std::string store_;
    std::map<int, std::unique_ptr<SimLine>> lines_;
    std::unique_ptr<Process> service_;
};

// A line asked for RS-485 mode on an adapter without it (a pseudo-terminal):
// logged with the reason and tried again after the back-off, never polled
// without the mode; the other line goes on.
TEST_F(ServiceTest, ALineWhoseAdapterRefusesRS485ModeIsLoggedWithTheReason) {
    for (int n : {1, 2})
        Line(n).Start(Cards(n * 1000, 1));
    Configure({1});
    json config = json::parse(FileText(dir_ + "/site.json"));
    json two = config["lines"][0];
    two["name"] = Line(2).Name();
    two["port"] = Line(2).Link();
    two["rs485"] = {{"delay_before_ms", 1}, {"delay_after_ms", 1}};
    config["lines"].push_back(two);
    std::ofstream(dir_ + "/site.json") << config.dump(2);
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] {
        return Events("line_rs485_refused", "line-2").size() >= 2 && StoredOn("line-1") == 1;
    })) << FileText(dir_ + "/serve.log");
    const json refused = Events("line_rs485_refused", "line-2")[0];
    EXPECT_EQ(refused["port"], Line(2).Link());
    EXPECT_EQ(refused["error"].get<std::string>().rfind("the adapter has no RS-485 mode", 0), 0u)
        << refused;
    EXPECT_TRUE(Events("line_open", "line-2").empty());
    EXPECT_EQ(StoredOn("line-2"), 0u);
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
}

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
        // Every transit is in the store or still on the terminal, stored once,
        // and none in both: a stop that comes between a commit and its
        // acknowledgement lets the "U" go out whole first.
        std::multiset<int> all(it->second.begin(), it->second.end());
        EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << Line(n).Name();
        for (int card : left)
            EXPECT_EQ(all.count(card), 0u) << Line(n).Name() << ": " << card << " stored and left";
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

// The terminals' clocks are set to the wall time of the site's zone, not the
// host's: here fourteen hours east of UTC, where no test host runs.
TEST_F(ServiceTest, SetsTheClocksToTheSitesTimeZone) {
    Line(1).Start({});
    Configure({1});
    json config = json::parse(FileText(dir_ + "/site.json"));
    config["clock"] = {{"set_at_start", true}};
    config["time_zone"] = "Pacific/Kiritimati";
    std::ofstream(dir_ + "/site.json") << config.dump();
    const auto before = std::chrono::system_clock::now();
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return Events("clock_set", "line-1").size() == 1; }))
        << FileText(dir_ + "/serve.log");
    const auto after = std::chrono::system_clock::now();
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    EXPECT_EQ(Events("clock_set", "line-1")[0]["result"], "ok");
    Line(1).Stop();
    const json clock = Line(1).Saved()["clock"];
    const auto zone = store::TimeZone::Named("Pacific/Kiritimati");
    ASSERT_TRUE(zone);
    store::CivilTime held;
    held.year = clock["year"];
    held.month = clock["month"];
    held.day = clock["day"];
    held.hour = clock["hour"];
    held.minute = clock["minute"];
    held.second = clock["second"];
    const store::Time set = zone->FromCivil(held, before);
    EXPECT_GE(set, store::Time(before) - std::chrono::seconds(1)) << clock.dump();
    EXPECT_LE(set, store::Time(after)) << clock.dump();
    EXPECT_EQ(clock["weekday"], zone->Civil(set).weekday);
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
    EXPECT_EQ(line["terminals"][0]["last_transit"]["CDT"], "1002");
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
    Line(2).Control().Present(1, 815, px3700::sim::Reader::Internal);
    Line(3).Control().Silence(1);
    ASSERT_TRUE(Eventually([&] {
        return Events("card_decided").size() == 2 && !Events("terminal_down", "line-3").empty();
    })) << FileText(dir_ + "/serve.log");
    EXPECT_EQ(Events("card_decided", "line-1")[0]["outcome"], "admitted");
    EXPECT_EQ(Events("card_decided", "line-2")[0]["outcome"], "not_listed");
    const px3700::sim::Terminal front = Line(1).Control().Show(1);
    ASSERT_EQ(front.verdicts.size(), 1u);
    EXPECT_TRUE(front.verdicts[0].admitted);
    EXPECT_EQ(front.verdicts[0].message, "Hola");
    const px3700::sim::Terminal garage = Line(2).Control().Show(1);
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

TEST_F(ServiceTest, APortThatCannotBeOpenedIsLoggedWithTheReasonPollGives) {
    Line(6).Start({}); // a real port, which the test holds as another program would
    const int held = ::open(Line(6).Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    std::ofstream(dir_ + "/regular") << "not a port\n";
    std::filesystem::create_directory(dir_ + "/folder");
    const std::map<std::string, std::string> ports = {{"missing", dir_ + "/no-such-port"},
                                                      {"folder", dir_ + "/folder"},
                                                      {"fifo", dir_ + "/fifo"},
                                                      {"regular", dir_ + "/regular"},
                                                      {"null", "/dev/null"},
                                                      {"held", Line(6).Link()}};
    json config = {{"host", "gate-host"}, {"store", store_}, {"lines", json::array()}};
    for (const auto& [name, port] : ports)
        config["lines"].push_back({{"name", name},
                                   {"port", port},
                                   {"terminals", {1}},
                                   {"backoff_first_ms", 50},
                                   {"backoff_max_ms", 200}});
    std::ofstream(dir_ + "/site.json") << config.dump();
    service_ = Serve();
    for (const auto& named : ports) {
        // A lambda captures no structured binding before C++20.
        const std::string& name = named.first;
        const std::string& port = named.second;
        SCOPED_TRACE(name);
        // What `poll` says of the same port: "px3700: cannot open PORT: REASON".
        const std::string said = dir_ + "/poll-" + name + ".txt";
        Process poll(PX3700_PROGRAM, {"poll", "--port", port}, said);
        EXPECT_EQ(poll.Wait(), 3);
        const std::string head = "px3700: cannot open " + port + ": ";
        const std::string text = FileText(said);
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const std::string reason = text.substr(head.size(), text.find('\n') - head.size());
        ASSERT_TRUE(Eventually([&] { return !Events("line_open_failed", name).empty(); }))
            << FileText(dir_ + "/serve.log");
        EXPECT_EQ(Events("line_open_failed", name)[0]["error"],
                  "could not open the line (" + reason + ")");
    }
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    ::close(held);
}

// No byte of a text output is a control character but the line ends.
bool NoControlBytes(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7F)
            return false;
    }
    return text.find("\xC2\x9B") == std::string::npos; // U+009B, the C1 escape
}

TEST_F(ServiceTest, TerminalBytesAndALineNameReachEveryTextOutputEscaped) {
    // A terminal whose transit carries a screen wipe and a C1 escape, on a line
    // whose name holds a NUL and an ESC.
    const std::string link = dir_ + "/line-hostile";
    const json scenario = {{"terminals",
                            {{{"number", 1},
                              {"transits",
                               {{{"FGT", "8"},
                                 {"TPT", "1"},
                                 {"CDT", "\x1b[2J4711"},
                                 {"O", "1"},
                                 {"DTT", "201226"},
                                 {"CTT", "101500"},
                                 {"ETT", "\xc2\x9b"
                                         "31m"}}}}}}}};
    std::ofstream(dir_ + "/hostile.json") << scenario.dump();
    Process sim(PX3700_SIM, {"--link", link, dir_ + "/hostile.json"}, dir_ + "/sim.log");
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(link); }));
    const std::string name("gate\0\x1b[31m", 10);
    json config = {{"host", "gate-host"},
                   {"store", store_},
                   {"lines", {{{"name", name}, {"port", link}, {"terminals", {1}}}}}};
    std::ofstream(dir_ + "/site.json") << config.dump();
    service_ = std::make_unique<Process>(
        PX3700_PROGRAM, std::vector<std::string>{"serve", "--config", dir_ + "/site.json"},
        dir_ + "/serve.log");
    auto stored = [&] {
        std::size_t rows = 0;
        Open(store_)->Transits(Time{}, std::nullopt, [&](const TransitRow& r) {
            rows += r.line == name && r.fields[2] == "\x1b[2J4711";
        });
        return rows;
    };
    ASSERT_TRUE(Eventually([&] { return stored() == 1; })) << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    const std::string log = FileText(dir_ + "/serve.log");
    EXPECT_NE(log.find("line=gate\\x00\\x1B[31m "), std::string::npos) << log;
    EXPECT_NE(log.find("card=\\x1B[2J4711 "), std::string::npos) << log;
    EXPECT_TRUE(NoControlBytes(log)) << log;

    struct Output {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Output outputs[] = {
        {"status", {"--store", store_, "status"}, {"gate\\x00\\x1B[31m", "card \\x1B[2J4711"}},
        {"csv export",
         {"--store", store_, "transits", "export", "--format", "csv"},
         {",gate\\x00\\x1B[31m,", ",\\x1B[2J4711,", ",\\x9B31m,"}},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        const std::string file = dir_ + "/" + o.name + ".txt";
        Process command(PX3700_PROGRAM, o.args, file);
        ASSERT_EQ(command.Wait(), 0) << FileText(file);
        const std::string text = FileText(file);
        EXPECT_TRUE(NoControlBytes(text)) << text;
        for (const std::string& s : o.shown)
            EXPECT_NE(text.find(s), std::string::npos) << s << " in " << text;
    }
}

// The program's store commands as a user who may only read the store: under
// root (which may write anything) as nobody; else as the test's own user, with
// the file and its folder made read-only.
TEST_F(ServiceTest, CommandsThatOnlyReadWorkOnAStoreItsUserMayOnlyRead) {
    {
        auto store = Open(store_);
        AllowedCard card;
        card.code = 4711;
        store->PutCards({card}, false);
        store->RecordState({"gate-host", "front", kLineItself, true, Time{}, ""});
        TransitRow row;
        row.host = "gate-host";
        row.line = "front";
        row.terminal = 1;
        row.fields = {"8", "1", "1001", "1", "201226", "101500", "5"};
        row.received = std::chrono::system_clock::now();
        store->Append(row);
    }
    ASSERT_EQ(::chmod(store_.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    const bool root = ::geteuid() == 0;
    auto run = [&](const std::vector<std::string>& args, const std::string& out) {
        std::vector<std::string> all = {"--store", store_};
        all.insert(all.end(), args.begin(), args.end());
        if (!root)
            return Process(PX3700_PROGRAM, all, out).Wait();
        all.insert(all.begin(),
                   {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", PX3700_PROGRAM});
        return Process("/usr/bin/setpriv", all, out).Wait();
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* shown;
    };
    const Case cases[] = {
        {"status", {"status"}, "front"},
        {"allow list", {"allow", "list"}, "4711"},
        {"transits export", {"transits", "export"}, ",1001,"},
    };
    // Alone, and beside a writer that holds the store open (its -wal there).
    for (const bool besideAWriter : {false, true}) {
        std::unique_ptr<Store> writer;
        if (besideAWriter) {
            writer = Open(store_);
            AllowedCard card;
            card.code = 4712;
            writer->PutCards({card}, false);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (besideAWriter ? " beside a writer" : ""));
            const std::string out =
                "/tmp/px3700-readonly-" + std::to_string(::getpid()) + "-" + c.name + ".txt";
            EXPECT_EQ(run(c.args, out), 0) << FileText(out);
            EXPECT_NE(FileText(out).find(c.shown), std::string::npos) << FileText(out);
            if (besideAWriter && std::string(c.name) == "allow list") {
                EXPECT_NE(FileText(out).find("4712"), std::string::npos) << FileText(out);
            }
            std::remove(out.c_str());
        }
    }
    // A command that writes is refused by the store, and changes nothing.
    const std::string out = "/tmp/px3700-readonly-" + std::to_string(::getpid()) + "-add.txt";
    EXPECT_EQ(run({"allow", "add", "4713"}, out), 3) << FileText(out);
    std::remove(out.c_str());
    EXPECT_FALSE(Open(store_)->FindCard(4713));
    ::chmod(dir_.c_str(), 0700);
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

TEST_F(ServiceTest, ATransitsFileOnAFullDiskHoldsNoTransitBackAndIsReportedOnce) {
    Line(1).Start(Cards(1000, 5));
    Configure({1});
    json config = json::parse(FileText(dir_ + "/site.json"));
    config["transits_file"] = "/dev/full"; // every write: ENOSPC
    std::ofstream(dir_ + "/site.json") << config.dump();
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 5; }))
        << FileText(dir_ + "/serve.log");
    Line(1).Log(Cards(1100, 2));
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 7; }))
        << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    // Each transit stored once and acknowledged: none left on the terminal.
    EXPECT_EQ(Stored().at({"gate-host", "line-1"}),
              (std::multiset<int>{1000, 1001, 1002, 1003, 1004, 1100, 1101}));
    EXPECT_TRUE(Line(1).Stop().empty());
    const auto failed = Events("transits_file_failed", "line-1");
    ASSERT_EQ(failed.size(), 1u) << FileText(dir_ + "/serve.log");
    EXPECT_NE(failed[0]["error"].get<std::string>().find("No space left on device"),
              std::string::npos);
    EXPECT_EQ(Events("transit_stored", "line-1").size(), 7u);
    EXPECT_TRUE(Events("store_failed").empty());
}

// The service on the suite's PostgreSQL server.
class PostgresServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        std::string why;
        engine_ = testing::MakeEngine(
            "postgresql", ::testing::UnitTest::GetInstance()->current_test_info()->name(), why);
        if (!engine_)
            GTEST_SKIP() << why;
        store_ = engine_->Location();
    }
    std::unique_ptr<testing::Engine> engine_;
};

TEST_F(PostgresServiceTest, AnOutageIsLoggedOnceItsCardsDecidedFromTheKeptListNothingLost) {
    AllowedCard card;
    card.code = 4711;
    Open(store_)->PutCards({card}, false);
    Line(1).Start(Cards(1000, 2));
    Configure({1});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 2; }))
        << FileText(dir_ + "/serve.log");

    engine_->Break();
    Line(1).Log(Cards(1100, 3));
    Line(1).Present({4711, 815});
    ASSERT_TRUE(Eventually([&] { return Events("card_decided", "line-1").size() == 2; }))
        << FileText(dir_ + "/serve.log");
    engine_->Repair();
    // The passage of the admitted card is a transit too.
    ASSERT_TRUE(Eventually([&] {
        return StoredOn("line-1") == 6 && !Events("store_back", "line-1").empty();
    })) << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    const std::string log = FileText(dir_ + "/serve.log");
    const auto decided = Events("card_decided", "line-1");
    ASSERT_EQ(decided.size(), 2u) << log;
    EXPECT_EQ(decided[0]["card"], "4711");
    EXPECT_EQ(decided[0]["admit"], true);
    EXPECT_EQ(decided[1]["card"], "815");
    EXPECT_EQ(decided[1]["admit"], false);
    for (const json& d : decided)
        EXPECT_EQ(d["from"], "kept_list") << d.dump();
    const auto down = Events("store_down", "line-1");
    const auto back = Events("store_back", "line-1");
    ASSERT_EQ(down.size(), 1u) << log;
    ASSERT_EQ(back.size(), 1u) << log;
    EXPECT_EQ(back[0]["transits_left"], 1) << log; // the terminal's first, polled again and again
    EXPECT_EQ(back[0]["kept_list_decisions"], 2) << log;
    EXPECT_TRUE(Events("store_failed").empty()) << log;
    EXPECT_EQ(Stored().at({"gate-host", "line-1"}),
              (std::multiset<int>{1000, 1001, 1100, 1101, 1102, 4711}));
    // The audit of the day has both card reads.
    EXPECT_EQ(DecidedOn("line-1"), (std::vector<std::pair<std::int64_t, Outcome>>{
                                       {4711, Outcome::admitted}, {815, Outcome::not_listed}}));
}

// A reload that changes a line while the store is down starts the line again
// at once: its cards are decided from the allow list the service kept, and
// recorded, with the times they were decided, when the store is back.
TEST_F(PostgresServiceTest, ALineChangedByAReloadDuringAnOutageDecidesFromTheKeptList) {
    AllowedCard card;
    card.code = 4711;
    Open(store_)->PutCards({card}, false);
    Line(1).Start(Cards(1000, 1));
    Configure({1});
    service_ = Serve();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 1; }))
        << FileText(dir_ + "/serve.log");

    engine_->Break();
    Configure({1}, "gate-host", "site.json", {{"interval_ms", 30}});
    const Time reloaded = std::chrono::system_clock::now();
    service_->Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return !Events("config_reloaded").empty(); }))
        << FileText(dir_ + "/serve.log");
    ASSERT_EQ(Events("lines").back()["changed"], json::array({"line-1"}));
    Line(1).Present({4711, 815});
    ASSERT_TRUE(Eventually([&] { return Events("card_decided", "line-1").size() == 2; }))
        << FileText(dir_ + "/serve.log");
    const Time repaired = std::chrono::system_clock::now();
    engine_->Repair();
    ASSERT_TRUE(Eventually([&] { return !Events("store_back", "line-1").empty(); }))
        << FileText(dir_ + "/serve.log");
    ASSERT_TRUE(Eventually([&] { return DecidedOn("line-1").size() == 2; }))
        << FileText(dir_ + "/serve.log");
    // The states of the line started during the outage reach the store too.
    ASSERT_TRUE(Eventually([&] {
        int since = 0;
        for (const StateRow& r : Open(store_)->States())
            since += r.line == "line-1" && r.up && r.since >= reloaded && r.since < repaired;
        return since == 2; // the line itself and terminal 1
    })) << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);

    const std::string log = FileText(dir_ + "/serve.log");
    const auto decided = Events("card_decided", "line-1");
    EXPECT_EQ(decided[0]["admit"], true) << log;
    EXPECT_EQ(decided[1]["admit"], false) << log;
    for (const json& d : decided)
        EXPECT_EQ(d["from"], "kept_list") << d.dump();
    EXPECT_EQ(Events("store_back", "line-1").back()["kept_list_decisions"], 2) << log;
    EXPECT_EQ(DecidedOn("line-1"), (std::vector<std::pair<std::int64_t, Outcome>>{
                                       {4711, Outcome::admitted}, {815, Outcome::not_listed}}));
    Open(store_)->Decisions(Time{}, std::nullopt, [&](const DecisionRow& r) {
        EXPECT_LT(r.decided, repaired) << r.card << ": decided while the store was down";
    });
}

TEST_F(PostgresServiceTest, PollOnTheStoreLivesThroughAnOutageAsTheServiceDoes) {
    AllowedCard card;
    card.code = 4711;
    Open(store_)->PutCards({card}, false);
    Line(1).Start(Cards(1000, 1));
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    const std::string host = name, link = Line(1).Link(); // a poll's rows
    const std::string out = dir_ + "/poll.txt";
    Process poll(
        PX3700_PROGRAM,
        {"--store", store_, "--port", Line(1).Link(), "poll", "--watch", "--interval", "20"}, out);
    ASSERT_TRUE(Eventually([&] { return StoredOn(link, host) == 1; })) << FileText(out);

    engine_->Break();
    Line(1).Log(Cards(1100, 2));
    Line(1).Present({4711});
    ASSERT_TRUE(Eventually([&] {
        return FileText(out).find("from the kept allow list") != std::string::npos;
    })) << FileText(out);
    engine_->Repair();
    // 1100, 1101 and the passage of the admitted card.
    ASSERT_TRUE(Eventually([&] { return StoredOn(link, host) == 4; })) << FileText(out);
    poll.Signal(SIGTERM);
    EXPECT_EQ(poll.Wait(), 0) << FileText(out);

    const std::string said = FileText(out);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t p = said.find(what); p != std::string::npos; p = said.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("store down"), 1u) << said;
    EXPECT_EQ(count("store back"), 1u) << said;
    EXPECT_NE(said.find("1 card decided from the kept allow list"), std::string::npos) << said;
    EXPECT_EQ(Stored().at({host, link}), (std::multiset<int>{1000, 1100, 1101, 4711}));
}

// The store's password in each of libpq's forms, against the suite's server
// (trust: any password is taken), which names a database it does not have.
class StorePasswordTest : public PostgresServiceTest {
protected:
    static constexpr char kPassword[] = "s3cretPw";

    void SetUp() override {
        PostgresServiceTest::SetUp();
        if (IsSkipped())
            return;
        // postgresql:///DB?host=SOCKET&user=px3700
        const std::size_t db = store_.find(":///") + 4;
        db_ = store_.substr(db, store_.find('?') - db);
        const std::size_t host = store_.find("host=") + 5;
        socket_ = store_.substr(host, store_.find('&', host) - host);
        // A location libpq misreads as a database's name goes to this server,
        // whose refusal quotes it.
        setenv("PGHOST", socket_.c_str(), 1);
        // `status` only reads: the store is made first, as a site's service would.
        Open(store_);
    }
    void TearDown() override {
        unsetenv("PGHOST");
        PostgresServiceTest::TearDown();
    }

    // `px3700 --store LOCATION status`: its exit status and all it printed.
    std::pair<int, std::string> Status(const std::string& location) {
        const std::string out = dir_ + "/status-" + std::to_string(++runs_) + ".txt";
        Process status(PX3700_PROGRAM, {"--store", location, "status"}, out);
        return {status.Wait(), FileText(out)};
    }

    std::string db_, socket_;
    int runs_ = 0;
};

TEST_F(StorePasswordTest, NoFormOfTheLocationPrintsItsPassword) {
    struct Case {
        const char* name;
        std::string location;
        int status;
        const char* said;
    };
    const std::string pw = kPassword;
    const Case cases[] = {
        {"URL, scheme in capitals", "POSTGRESQL://px3700:" + pw + "@/" + db_ + "?host=" + socket_,
         0, "(postgresql, schema"},
        {"URL, mixed case, no such database",
         "Postgres://px3700:" + pw + "@/nowhere?host=" + socket_, 3, "\"nowhere\" does not exist"},
        {"URL, password as a parameter, no such database",
         "postgresql:///nowhere?host=" + socket_ + "&password=" + pw, 3, "does not exist"},
        {"keyword form", "host=" + socket_ + " user=px3700 password=" + pw + " dbname=" + db_, 0,
         "(postgresql, schema"},
        {"keyword form, quoted, no such database",
         "host=" + socket_ + " password='" + pw + "' dbname=nowhere", 3, "does not exist"},
    };
    for (const Case& c : cases) {
        const auto [status, said] = Status(c.location);
        EXPECT_EQ(status, c.status) << c.name << ": " << said;
        EXPECT_EQ(said.find(kPassword), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("***"), std::string::npos) << c.name << ": " << said;
    }
    // The keyword form is a database, never a file of that name.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(kPassword), std::string::npos)
            << entry.path();
}

TEST_F(StorePasswordTest, TheServiceShowsThePasswordNeitherOnItsCommandLineNorInItsLog) {
    Line(1).Start(Cards(1000, 2));
    Configure({1});
    const std::string location =
        "postgresql://px3700:" + std::string(kPassword) + "@/" + db_ + "?host=" + socket_;
    service_ = Serve("site.json", "serve.log", {}, {"--store", location});
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 2; }))
        << FileText(dir_ + "/serve.log");
    std::string cmdline = FileText("/proc/" + std::to_string(service_->Pid()) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("px3700:***@/" + db_), std::string::npos) << cmdline;

    // A store that goes away and comes back: every message of it masked.
    engine_->Break();
    Line(1).Log(Cards(1100, 1));
    ASSERT_TRUE(Eventually(
        [&] { return FileText(dir_ + "/serve.log").find("store_") != std::string::npos; }));
    engine_->Repair();
    ASSERT_TRUE(Eventually([&] { return StoredOn("line-1") == 3; }))
        << FileText(dir_ + "/serve.log");
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    const std::string log = FileText(dir_ + "/serve.log");
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

} // namespace
} // namespace px3700::store
