// The rows the hosts of a site share on the suite's PostgreSQL server: the
// hosts, the events, and the connection that hears of each new event.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "Engines.h"
#include "px3700/store/Site.h"
#include "px3700/store/Time.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;

// A text that does not parse fails the test without stopping it: the default Time{} is returned,
// so the caller goes on with a plain value and never reads an empty optional.
Time At(const char* text) {
    const auto t = ParseUserTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(Time{});
}

class SiteTest : public testing::PostgresSuite {
protected:
    void SetUp() override {
        PostgresSuite::SetUp();
        // A skip raised in the base's SetUp returns from that function alone, so it has to be
        // asked for here before engine_ is used.
        if (!IsSkipped())
            engine_->Open(); // the schema
    }
    // Runs `sql` on a connection of the test's own; the first value.
    std::string Query(const std::string& sql) {
        PGconn* c = PQconnectdb(ForLibpq(engine_->Location()).c_str());
        PGresult* r = PQexec(c, sql.c_str());
        // PQgetvalue points into the result, so the value is copied before PQclear frees it. A
        // failed query and one without rows both give an empty string; the check below tells them
        // apart, and it runs before PQfinish because the error text belongs to the connection.
        const std::string value =
            PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        return value;
    }
};

TEST_F(SiteTest, HostsAreRecordedAndSeenAndStopped) {
    Site site(engine_->Location());
    site.RecordHost({"gate-b", "http://127.0.0.1:8081", At("2026-12-21T08:00:00Z"),
                     At("2026-12-21T08:00:00Z"), std::nullopt});
    site.RecordHost(
        {"gate-a", "", At("2026-12-21T08:00:01Z"), At("2026-12-21T08:00:01Z"), std::nullopt});
    site.HostSeen("gate-b", At("2026-12-21T08:00:05Z"));
    site.HostStopped("gate-a", At("2026-12-21T08:00:06Z"));
    // gate-b was recorded first but gate-a is expected at index 0, so the indexes below do not
    // follow the order of recording.
    auto hosts = site.Hosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].name, "gate-a");
    EXPECT_EQ(hosts[0].stopped, At("2026-12-21T08:00:06Z"));
    EXPECT_EQ(hosts[1].api, "http://127.0.0.1:8081");
    EXPECT_EQ(hosts[1].seen, At("2026-12-21T08:00:05Z"));
    EXPECT_FALSE(hosts[1].stopped);

    // A start again: running, with its new address.
    site.RecordHost({"gate-a", "http://127.0.0.1:9000", At("2026-12-21T09:00:00Z"),
                     At("2026-12-21T09:00:00Z"), std::nullopt});
    hosts = site.Hosts();
    EXPECT_FALSE(hosts[0].stopped);
    EXPECT_EQ(hosts[0].api, "http://127.0.0.1:9000");
    EXPECT_EQ(hosts[0].started, At("2026-12-21T09:00:00Z"));
}

// Each event shared is announced with its id alone, and read back by it.
TEST_F(SiteTest, AnEventSharedIsAnnouncedByItsIdAndReadAfterTheLastTaken) {
    // The listener is opened before anything is shared: PostgreSQL delivers a notification only to
    // sessions already listening when it is sent.
    EventListener listener(engine_->Location(), "gate-a");
    Site site(engine_->Location());
    EXPECT_EQ(site.LastEventId(), 0);
    EventRow first{0, "gate-b", "card_decided", At("2026-12-21T08:00:00Z"),
                   R"({"line":"front","terminal":1,"card":4711})"};
    EventRow second{0, "gate-b", "terminal_down", At("2026-12-21T08:00:01Z"),
                    R"({"line":"front"})"};
    // Share writes the new id into the row it is given: both rows start with 0, and the ids
    // compared below are the ones filled in here.
    site.Share(first);
    site.Share(second);
    EXPECT_GT(second.id, first.id);
    std::vector<std::int64_t> heard;
    // One Wait may bring one id or both, so they are gathered until there are two. An empty answer
    // after 5 s ends the test, or the loop would never finish.
    while (heard.size() < 2) {
        const auto ids = listener.Wait(5s);
        ASSERT_FALSE(ids.empty()) << "no announcement";
        heard.insert(heard.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(heard, (std::vector<std::int64_t>{first.id, second.id}));
    EXPECT_TRUE(listener.Wait(0ms).empty());

    // The id given is itself left out: after first.id only the second event remains, though the
    // limit would allow ten.
    const auto after = site.EventsAfter(first.id, 10);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, second.id);
    EXPECT_EQ(after[0].type, "terminal_down");
    EXPECT_EQ(after[0].happened, At("2026-12-21T08:00:01Z"));
    EXPECT_EQ(after[0].data, R"({"line":"front"})");
    EXPECT_EQ(site.EventsAfter(0, 1).size(), 1u) << "at most the limit";
    EXPECT_EQ(site.LastEventId(), second.id);

    // The bound is exclusive: the first event, at 08:00:00, goes, while the second, at exactly
    // 08:00:01, stays.
    EXPECT_EQ(site.ForgetEventsBefore(At("2026-12-21T08:00:01Z")), 1);
    EXPECT_EQ(site.EventsAfter(0, 10).size(), 1u);
}

// The listening connection lost is said so, not opened again quietly (it
// would listen on nothing); a new listener hears what comes next.
TEST_F(SiteTest, AListenerWhoseConnectionIsLostSaysSo) {
    auto listener = std::make_unique<EventListener>(engine_->Location(), "gate-a");
    // The count is of the sessions the call was made on: "1" shows that the listener's application
    // name picks out exactly its own connection.
    EXPECT_EQ(Query("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                    "WHERE application_name = 'px3700 events gate-a'"),
              "1");
    // pg_terminate_backend only sends a signal, so the loss may show some rounds later; up to 100
    // waits of 100 ms give it about 10 s.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                listener->Wait(100ms);
        },
        Failure);
    listener = std::make_unique<EventListener>(engine_->Location(), "gate-a");
    Site site(engine_->Location());
    EventRow e{0, "gate-b", "line_lost", At("2026-12-21T08:00:00Z"), "{}"};
    site.Share(e);
    EXPECT_EQ(listener->Wait(5s), std::vector<std::int64_t>{e.id});
}

// A plain TEST outside the fixture, so it needs no PostgreSQL server. The refusal has to come from
// the constructor itself.
TEST(SiteOnSqlite, IsRefused) {
    try {
        Site site("/tmp/px3700-no-such-site.db");
        FAIL() << "a SQLite file taken for a site";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("only on a PostgreSQL store"), std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace px3700::store
