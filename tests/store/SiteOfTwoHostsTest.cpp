// Two hosts of one site: two `px3700 serve` processes, each with a line on a
// px3700-sim of its own, sharing a database on the suite's PostgreSQL server.
// Each shows the other's lines and terminals marked by host, follows the
// other's events, and sends an operation on the other's line to its host.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Engines.h"
#include "EventFeed.h"
#include "Process.h"
#include "px3700/sim/ControlClient.h"
#include "px3700/store/Site.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Eventually;
using testing::Feed;
using testing::FileText;
using testing::Process;

// One host: its simulated line of one terminal, and its service.
struct Host {
    std::string name, line, dir;
    std::unique_ptr<Process> sim, service;
    std::unique_ptr<px3700::sim::ControlClient> control;
    int port = 0;

    std::string Link() const { return dir + "/" + line + ".link"; }
    std::string LogPath() const { return dir + "/" + name + ".log"; }
    std::vector<json> Log(const std::string& event) const {
        std::vector<json> found;
        std::istringstream in(FileText(LogPath()));
        for (std::string text; std::getline(in, text);) {
            const json j = json::parse(text, nullptr, false);
            if (!j.is_discarded() && j.value("event", "") == event)
                found.push_back(j);
        }
        return found;
    }
    // Whether a client follows its events.
    bool Followed() const {
        httplib::Client c("127.0.0.1", port);
        const auto r = c.Get("/metrics");
        return r && r->body.find("\npx3700_event_clients 1\n") != std::string::npos;
    }
    json Get(const std::string& path) const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        const auto r = c.Get(path.c_str());
        return r ? json{{"status", r->status}, {"body", json::parse(r->body, nullptr, false)}}
                 : json{{"status", 0}};
    }
};

class SiteOfTwoHostsTest : public testing::PostgresSuite {
protected:
    void SetUp() override {
        PostgresSuite::SetUp();
        if (IsSkipped())
            return;
        dir_ = testing::MakeTempDir("px3700-site");
        ASSERT_FALSE(dir_.empty());
        a_.name = "gate-a", a_.line = "front", a_.dir = dir_;
        b_.name = "gate-b", b_.line = "back", b_.dir = dir_;
        for (Host* h : {&a_, &b_}) {
            std::ofstream(dir_ + "/" + h->line + ".json")
                << json{{"terminals", {{{"number", 1}}}}}.dump();
            h->sim = std::make_unique<Process>(
                PX3700_SIM,
                std::vector<std::string>{"--link", h->Link(), dir_ + "/" + h->line + ".json"},
                dir_ + "/" + h->line + "-sim.log");
            ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(h->Link()); }));
            h->control = std::make_unique<px3700::sim::ControlClient>(
                px3700::sim::ControlPathForLine(h->Link()));
        }
        for (Host* h : {&a_, &b_})
            ASSERT_NO_FATAL_FAILURE(Serve(*h));
    }
    void TearDown() override {
        for (Host* h : {&a_, &b_}) {
            h->service.reset();
            h->control.reset();
            h->sim.reset();
        }
        if (!dir_.empty())
            testing::RemoveDir(dir_);
    }

    void Serve(Host& h) {
        const json config = {
            {"host", h.name},
            {"store", engine_->Location()},
            {"http", {{"listen", "127.0.0.1:0"}, {"token_file", dir_ + "/" + h.name + ".token"}}},
            {"lines",
             {{{"name", h.line},
               {"port", h.Link()},
               {"terminals", {1}},
               {"interval_ms", 20},
               {"backoff_first_ms", 50},
               {"backoff_max_ms", 200}}}}};
        std::ofstream(dir_ + "/" + h.name + ".json") << config.dump();
        h.service = std::make_unique<Process>(
            PX3700_PROGRAM,
            std::vector<std::string>{"serve", "--config", dir_ + "/" + h.name + ".json",
                                     "--log-format", "json"},
            h.LogPath());
        ASSERT_TRUE(Eventually([&] {
            return !h.Log("api_listening").empty() && !h.Log("line_open").empty() &&
                   !h.Log("site_joined").empty();
        })) << FileText(h.LogPath());
        h.port = h.Log("api_listening")[0]["port"];
    }

    // The line `line` of `host` in a status, or null.
    static json LineIn(const json& status, const std::string& host, const std::string& line) {
        for (const json& l : status["body"]["lines"])
            if (l["host"] == host && l["line"] == line)
                return l;
        return nullptr;
    }
    static json HostIn(const json& status, const std::string& host) {
        for (const json& h : status["body"]["hosts"])
            if (h["host"] == host)
                return h;
        return nullptr;
    }

    // Runs `sql` on the server's own database (not the test's).
    void Admin(const std::string& sql) {
        const std::string url =
            "postgresql:///postgres?host=" + std::string(std::getenv("PX3700_TEST_PG_DIR")) +
            "/socket&user=px3700";
        PGconn* c = PQconnectdb(url.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }
    std::string Database() const {
        const std::string url = engine_->Location();
        const auto from = url.find(":///") + 4;
        return url.substr(from, url.find('?') - from);
    }

    std::string dir_;
    Host a_, b_;
};

TEST_F(SiteOfTwoHostsTest, EachHostShowsTheOthersLinesAndEventsAndNamesTheHolderOfALine) {
    // Each host's API shows both hosts' lines and terminals, marked by host.
    for (const Host* h : {&a_, &b_}) {
        SCOPED_TRACE(h->name);
        ASSERT_TRUE(Eventually([&] {
            const json status = h->Get("/api/v1/status");
            for (const auto& [host, line] : {std::pair{"gate-a", "front"}, {"gate-b", "back"}}) {
                const json l = LineIn(status, host, line);
                if (l.is_null() || l["state"] != "up" || l["terminals"].size() != 1 ||
                    l["terminals"][0]["state"] != "up")
                    return false;
            }
            return true;
        })) << h->Get("/api/v1/status").dump();
    }
    const json status = a_.Get("/api/v1/status");
    EXPECT_EQ(HostIn(status, "gate-b")["state"], "running") << status.dump();
    EXPECT_EQ(HostIn(status, "gate-b")["api"], "http://127.0.0.1:" + std::to_string(b_.port));

    // A card presented at gate-b's door reaches a client following gate-a.
    Feed feed(a_.port);
    ASSERT_TRUE(Eventually([&] { return a_.Followed(); }));
    b_.control->Present(1, 4711);
    ASSERT_TRUE(Eventually([&] { return !feed.Of("card_decided").empty(); }))
        << FileText(a_.LogPath());
    const json decided = feed.Of("card_decided")[0];
    EXPECT_EQ(decided["host"], "gate-b");
    EXPECT_EQ(decided["line"], "back");
    EXPECT_EQ(decided["terminal"], 1);
    EXPECT_EQ(decided["card"], "4711");
    EXPECT_TRUE(decided.contains("time"));

    // An operation on gate-b's line asked of gate-a: gate-b is named, with
    // the address of its API, which answers it.
    const json elsewhere = a_.Get("/api/v1/lines/back/terminals/1/memory");
    EXPECT_EQ(elsewhere["status"], 409) << elsewhere.dump();
    EXPECT_EQ(elsewhere["body"]["error"]["code"], "line_on_another_host");
    ASSERT_EQ(elsewhere["body"]["hosts"].size(), 1u) << elsewhere.dump();
    EXPECT_EQ(elsewhere["body"]["hosts"][0]["host"], "gate-b");
    const std::string api = elsewhere["body"]["hosts"][0]["api"];
    EXPECT_EQ(api, "http://127.0.0.1:" + std::to_string(b_.port));
    EXPECT_EQ(b_.Get("/api/v1/lines/back/terminals/1/memory")["status"], 200);
    EXPECT_EQ(a_.Get("/api/v1/lines/side/terminals/1/memory")["status"], 404);

    // gate-b stopped: gate-a shows it and its line and terminal as stopped,
    // and its followers heard the line stop.
    b_.service->Signal(SIGTERM);
    EXPECT_EQ(b_.service->Wait(), 0) << FileText(b_.LogPath());
    const json after = a_.Get("/api/v1/status");
    EXPECT_EQ(HostIn(after, "gate-b")["state"], "stopped") << after.dump();
    const json back = LineIn(after, "gate-b", "back");
    EXPECT_EQ(back["state"], "stopped") << after.dump();
    EXPECT_EQ(back["terminals"][0]["state"], "stopped") << after.dump();
    EXPECT_EQ(LineIn(after, "gate-a", "front")["state"], "up") << after.dump();
    ASSERT_TRUE(Eventually([&] {
        for (const json& e : feed.Of("line_stopped"))
            if (e["host"] == "gate-b")
                return true;
        return false;
    })) << FileText(a_.LogPath());
}

// `px3700 status` on the site's store tells what the API's status tells: every
// host with its state, and the lines of a host not heard from (here gate-c,
// recorded as running and last seen a minute ago) down, since nobody knows.
TEST_F(SiteOfTwoHostsTest, TheProgramsStatusShowsTheHostsAndASilentHostsLinesDown) {
    const Time now = std::chrono::system_clock::now();
    Site(engine_->Location())
        .RecordHost({"gate-c", "http://127.0.0.1:1", now - std::chrono::minutes(5),
                     now - std::chrono::minutes(1), std::nullopt});
    engine_->Open()->RecordState(
        {"gate-c", "side", kLineItself, true, now - std::chrono::minutes(5), ""});
    const auto status = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"status", "--store", engine_->Location()});
        const std::string out = dir_ + "/status.out";
        std::filesystem::remove(out);
        Process run(PX3700_PROGRAM, args, out);
        EXPECT_EQ(run.Wait(), 0) << FileText(out);
        return FileText(out);
    };

    const json j = json::parse(status({"--json"}), nullptr, false);
    ASSERT_TRUE(j.is_object()) << j;
    const json shown = {{"body", j}};
    for (const auto& [host, state] : {std::pair<std::string, std::string>{"gate-a", "running"},
                                      {"gate-b", "running"},
                                      {"gate-c", "silent"}})
        EXPECT_EQ(HostIn(shown, host)["state"], state) << host << " in " << j.dump();
    EXPECT_EQ(LineIn(shown, "gate-a", "front")["state"], "up") << j.dump();
    EXPECT_EQ(LineIn(shown, "gate-c", "side")["state"], "down") << j.dump();

    const std::string text = status({});
    for (const char* row : {"gate-a        running", "gate-b        running",
                            "gate-c        silent", "(its host is not heard from)"})
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
}

// gate-a's listening connection lost, and no new one let in while gate-b
// stores an event: once connections are let in again, gate-a reads what it
// missed, once.
TEST_F(SiteOfTwoHostsTest, TheListeningConnectionLostAndBackMissesNothing) {
    Feed feed(a_.port);
    ASSERT_TRUE(Eventually([&] { return a_.Followed(); }));
    // A connection of the test's own, open before the door is shut.
    PGconn* watch = PQconnectdb(ForLibpq(engine_->Location()).c_str());
    ASSERT_EQ(PQstatus(watch), CONNECTION_OK) << PQerrorMessage(watch);
    auto sharedCards = [&] {
        PGresult* r = PQexec(watch, "SELECT COUNT(*) FROM site_events WHERE host = 'gate-b' AND "
                                    "type = 'card_decided'");
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        return n;
    };
    Admin("ALTER DATABASE " + Database() + " ALLOW_CONNECTIONS false");
    Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
          "'px3700 events gate-a'");
    ASSERT_TRUE(Eventually([&] { return !a_.Log("site_events_lost").empty(); }))
        << FileText(a_.LogPath());

    b_.control->Present(1, 815);
    ASSERT_TRUE(Eventually([&] { return sharedCards() == 1; })) << FileText(b_.LogPath());
    EXPECT_TRUE(feed.Of("card_decided").empty()) << "heard while not listening";
    EXPECT_TRUE(a_.Log("site_events_back").empty());
    Admin("ALTER DATABASE " + Database() + " ALLOW_CONNECTIONS true");
    PQfinish(watch);

    ASSERT_TRUE(Eventually([&] { return !feed.Of("card_decided").empty(); }))
        << FileText(a_.LogPath());
    ASSERT_TRUE(Eventually([&] { return !a_.Log("site_events_back").empty(); }));
    EXPECT_GE(a_.Log("site_events_back")[0]["caught_up"], 1);
    const auto decided = feed.Of("card_decided");
    ASSERT_EQ(decided.size(), 1u) << "read once";
    EXPECT_EQ(decided[0]["host"], "gate-b");
    EXPECT_EQ(decided[0]["card"], "815");

    // And listening again: the next event comes as it happens.
    b_.control->Present(1, 816);
    ASSERT_TRUE(Eventually([&] { return feed.Of("card_decided").size() == 2; }))
        << FileText(a_.LogPath());
    EXPECT_EQ(feed.Of("card_decided")[1]["card"], "816");
}

} // namespace
} // namespace px3700::store
