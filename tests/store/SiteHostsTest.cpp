// The hosts of a site as the status shows them, the host to ask for a line
// held elsewhere, and the cursor over the events the other hosts store.
#include <gtest/gtest.h>

#include "px3700/service/EventCursor.h"
#include "px3700/service/SiteHosts.h"
#include "px3700/service/SiteLink.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/store/Time.h"

namespace px3700::service {
namespace {

using namespace std::chrono_literals;
using store::HostRow;
using store::StateRow;
using store::Time;

Time At(const char* text) {
    const auto t = store::ParseUserTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(Time{});
}

// The rows are taken in the order read; ids drawn in one order may commit
// in another, so a row comes to be read after a later one.
TEST(EventCursor, TakesEachRowOnceAndWaitsForAHoleUntilItsGrace) {
    using Clock = EventCursor::Clock;
    const Clock::time_point t0{};
    struct Step {
        std::int64_t id;
        std::chrono::seconds at;
        bool isNew;
        std::int64_t floor; // after the step
    };
    struct Case {
        const char* name;
        std::int64_t start;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"in order", 10, {{11, 0s, true, 11}, {12, 0s, true, 12}, {12, 0s, false, 12}}},
        {"before the start", 10, {{9, 0s, false, 10}, {10, 0s, false, 10}, {11, 0s, true, 11}}},
        {"a row committed after a later one",
         10,
         {{12, 0s, true, 10}, {12, 1s, false, 10}, {11, 2s, true, 12}, {11, 2s, false, 12}}},
        {"two holes filled in turn",
         0,
         {{3, 0s, true, 0}, {1, 0s, true, 1}, {2, 1s, true, 3}, {4, 1s, true, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventCursor cursor(c.start);
        for (const Step& s : c.steps) {
            EXPECT_EQ(cursor.Take(s.id, t0 + s.at), s.isNew) << s.id;
            cursor.GiveUpOld(t0 + s.at);
            EXPECT_EQ(cursor.Floor(), s.floor) << s.id;
        }
    }

    // A row that never comes (a statement that failed): waited for its
    // grace, then passed, and a row above it read again is not new.
    EventCursor cursor(10);
    EXPECT_FALSE(cursor.Waiting());
    EXPECT_TRUE(cursor.Take(12, t0));
    EXPECT_TRUE(cursor.Waiting()) << "11 may still commit";
    EXPECT_TRUE(cursor.Take(13, t0 + 1s));
    cursor.GiveUpOld(t0 + EventCursor::kHoleGrace - 1s);
    EXPECT_EQ(cursor.Floor(), 10) << "given up before its grace";
    cursor.GiveUpOld(t0 + EventCursor::kHoleGrace);
    EXPECT_EQ(cursor.Floor(), 13);
    EXPECT_FALSE(cursor.Waiting());
    EXPECT_FALSE(cursor.Take(12, t0 + EventCursor::kHoleGrace));
    EXPECT_FALSE(cursor.Take(11, t0 + EventCursor::kHoleGrace)) << "too late: given up";
}

const std::vector<HostRow> kHosts = {
    {"gate-a", "http://127.0.0.1:8080", At("2026-12-21T08:00:00Z"), At("2026-12-21T09:00:00Z"),
     std::nullopt},
    {"gate-b", "https://gate-b:8443", At("2026-12-21T07:00:00Z"), At("2026-12-21T08:30:00Z"),
     At("2026-12-21T08:30:00Z")},
    {"gate-c", "", At("2026-12-21T06:00:00Z"), At("2026-12-21T08:59:00Z"), std::nullopt},
};

// At 09:00:10 gate-a was heard from 10 s ago, gate-c 70 s ago.
TEST(SiteHosts, AHostNotHeardFromIsSilentAndItsLinesAreNotShownUp) {
    const Time now = At("2026-12-21T09:00:10Z");
    const nlohmann::ordered_json hosts = HostsJson(kHosts, now);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0]["state"], "running");
    EXPECT_EQ(hosts[0]["api"], "http://127.0.0.1:8080");
    EXPECT_EQ(hosts[1]["state"], "stopped");
    EXPECT_EQ(hosts[1]["since"], store::LocalText(At("2026-12-21T08:30:00Z")));
    EXPECT_EQ(hosts[2]["state"], "silent") << "70 s without a word";
    EXPECT_EQ(hosts[2]["since"], store::LocalText(At("2026-12-21T08:59:00Z")));
    EXPECT_TRUE(hosts[2]["api"].is_null());
    EXPECT_EQ(HostState(kHosts[2], At("2026-12-21T08:59:00Z") + SiteLink::kSilentAfter),
              std::string("running"))
        << "silent only past kSilentAfter";

    std::vector<StateRow> states = {
        {"gate-a", "front", store::kLineItself, true, At("2026-12-21T08:00:00Z"), ""},
        {"gate-c", "back", store::kLineItself, true, At("2026-12-21T06:00:00Z"), ""},
        {"gate-c", "back", 1, true, At("2026-12-21T06:00:00Z"), ""},
        {"gate-c", "back", 2, false, At("2026-12-21T07:00:00Z"), "no answer"},
    };
    MarkSilentHosts(states, kHosts, now);
    EXPECT_TRUE(states[0].up);
    for (int i : {1, 2}) {
        EXPECT_FALSE(states[i].up) << i;
        EXPECT_EQ(states[i].detail, kSilentHostDetail);
        EXPECT_EQ(states[i].since, At("2026-12-21T08:59:00Z"));
    }
    EXPECT_EQ(states[3].detail, "no answer") << "down already, and why";
}

// An operation on a line this host does not hold names the hosts that do.
TEST(SiteHosts, TheHostsHoldingALineAreTheOthersThatStillPollIt) {
    const Time t = At("2026-12-21T08:00:00Z");
    const std::vector<StateRow> states = {
        {"gate-a", "front", store::kLineItself, true, t, ""},
        {"gate-b", "front", store::kLineItself, false, t, kStoppedDetail},
        {"gate-b", "front", 1, true, t, ""},
        {"gate-c", "front", store::kLineItself, false, t, kRetiredDetail},
        {"gate-d", "front", store::kLineItself, true, t, ""},
        {"gate-b", "back", store::kLineItself, true, t, ""},
    };
    const auto holding = HostsHolding("front", "gate-a", states, kHosts);
    ASSERT_EQ(holding.size(), 2u);
    EXPECT_EQ(holding[0].name, "gate-b");
    EXPECT_EQ(holding[0].api, "https://gate-b:8443");
    EXPECT_EQ(holding[1].name, "gate-d") << "a state without a host's row";
    EXPECT_EQ(holding[1].api, "");
    EXPECT_TRUE(HostsHolding("side", "gate-a", states, kHosts).empty());
    EXPECT_TRUE(HostsHolding("front", "gate-x", {states[3]}, kHosts).empty())
        << "a line taken out of its host's configuration";
}

} // namespace
} // namespace px3700::service
