// The site's time zone, read from the system's zone database (tzdata): offsets
// across the changes of daylight time, wall times shown twice or never, the
// terminal's stamped times, and names that are no zone.
#include <cstdlib>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "px3700/store/Time.h"
#include "px3700/store/TimeZone.h"

namespace px3700::store {
namespace {

Time Utc(const char* text) {
    const auto t = ParseUserTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(Time{});
}

TimeZone Zone(const char* name) {
    const auto zone = TimeZone::Named(name);
    EXPECT_TRUE(zone) << name;
    return zone.value_or(TimeZone::Host());
}

// Each instant with the wall time and offset the zone shows, the changes of
// daylight time on either side, in the listed years and past them (where the
// zone's file gives its rule instead of a list).
TEST(TimeZone, ShowsTheWallTimeAndOffsetOfEachInstant) {
    struct Case {
        const char* zone;
        const char* utc;
        const char* shown;
    };
    const Case cases[] = {
        {"Europe/Vienna", "2025-06-02T08:15:00Z", "2025-06-02T10:15:00+0200"},
        {"Europe/Vienna", "2026-12-21T06:30:00Z", "2026-12-21T07:30:00+0100"},
        // The last second of winter time and the first of summer time (2026-03-29).
        {"Europe/Vienna", "2026-03-29T00:59:59Z", "2026-03-29T01:59:59+0100"},
        {"Europe/Vienna", "2026-03-29T01:00:00Z", "2026-03-29T03:00:00+0200"},
        // Back at 03:00 summer time on 2026-10-25: 02:30 is shown twice.
        {"Europe/Vienna", "2026-10-25T00:30:00Z", "2026-10-25T02:30:00+0200"},
        {"Europe/Vienna", "2026-10-25T01:30:00Z", "2026-10-25T02:30:00+0100"},
        // Far past the listed changes: the zone's rule.
        {"Europe/Vienna", "2061-07-01T12:00:00Z", "2061-07-01T14:00:00+0200"},
        {"Europe/Vienna", "2061-01-01T12:00:00Z", "2061-01-01T13:00:00+0100"},
        // The southern summer spans the new year.
        {"America/Sao_Paulo", "2026-01-15T12:00:00Z", "2026-01-15T09:00:00-0300"},
        {"Australia/Sydney", "2026-01-15T12:00:00Z", "2026-01-15T23:00:00+1100"},
        {"Australia/Sydney", "2062-01-15T12:00:00Z", "2062-01-15T23:00:00+1100"},
        {"Australia/Sydney", "2062-07-15T12:00:00Z", "2062-07-15T22:00:00+1000"},
        {"Asia/Kolkata", "2026-12-21T00:00:00Z", "2026-12-21T05:30:00+0530"},
        {"America/New_York", "2026-07-04T16:00:00Z", "2026-07-04T12:00:00-0400"},
        {"UTC", "2026-07-04T16:00:00Z", "2026-07-04T16:00:00+0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zone(c.zone).Iso(Utc(c.utc)), c.shown) << c.zone << " " << c.utc;
}

TEST(TimeZone, AWallTimeShownTwiceIsTheOneNearerAndOneNeverShownTakesTheOffsetBefore) {
    const TimeZone vienna = Zone("Europe/Vienna");
    CivilTime twice{2026, 10, 25, 2, 30, 0};
    EXPECT_EQ(vienna.FromCivil(twice, Utc("2026-10-25T00:31:00Z")), Utc("2026-10-25T00:30:00Z"));
    EXPECT_EQ(vienna.FromCivil(twice, Utc("2026-10-25T01:31:00Z")), Utc("2026-10-25T01:30:00Z"));
    CivilTime skipped{2026, 3, 29, 2, 30, 0};
    EXPECT_EQ(vienna.FromCivil(skipped, Utc("2026-03-29T06:00:00Z")), Utc("2026-03-29T01:30:00Z"));
    // The day of the change is 23 hours long and starts at local midnight.
    EXPECT_EQ(vienna.StartOfDay(Utc("2026-03-29T20:00:00Z")), Utc("2026-03-28T23:00:00Z"));
    EXPECT_EQ(vienna.Civil(Utc("2026-12-21T06:30:00Z")).weekday, 1); // a Monday
    EXPECT_EQ(vienna.Civil(Utc("2026-12-27T06:30:00Z")).weekday, 7);
}

// The terminal stamps its clock's date and time as ddmmyy and hhmmss.
TEST(TimeZone, TheTerminalsStampIsReadInTheSitesZone) {
    const TimeZone vienna = Zone("Europe/Vienna");
    const Time received = Utc("2025-06-02T08:15:03Z");
    EXPECT_EQ(TerminalTime("020625", "101500", vienna, received), Utc("2025-06-02T08:15:00Z"));
    EXPECT_EQ(TerminalTime("020625", "101500", Zone("Asia/Tokyo"), received),
              Utc("2025-06-02T01:15:00Z"));
    // The hour shown twice: the stamp nearer to its reception.
    EXPECT_EQ(TerminalTime("251026", "023000", vienna, Utc("2026-10-25T01:30:02Z")),
              Utc("2026-10-25T01:30:00Z"));
    for (const auto& [date, time] : std::initializer_list<std::pair<const char*, const char*>>{
             {"300225", "101500"}, // no 30 February
             {"020625", "246000"},
             {"02062", "101500"},
             {"0206250", "101500"},
             {"02-625", "101500"},
             {"020625", ""},
             {"1", "1"}})
        EXPECT_FALSE(TerminalTime(date, time, vienna, received)) << date << " " << time;
}

// A name from a configuration reaches no other file than a zone's.
TEST(TimeZone, ANameThatIsNoZoneIsNone) {
    px3700::testing::TempFolder dir;
    dir.Write("notazone", "just text\n");
    for (const char* name : {"Europe/Viena", "", "Europe", "/etc/passwd", "../../../etc/passwd",
                             "Europe/../../../../etc/passwd", "Europe//Vienna", "Europe/Vienna/",
                             "./UTC", "Europe/Vienna\n", "-rf"})
        EXPECT_FALSE(TimeZone::Named(name)) << name;
    // TZDIR moves the database, as the C library's.
    ::setenv("TZDIR", dir.Path().c_str(), 1);
    EXPECT_FALSE(TimeZone::Named("notazone"));
    EXPECT_FALSE(TimeZone::Named("Europe/Vienna"));
    ::unsetenv("TZDIR");
    EXPECT_TRUE(TimeZone::Named("Europe/Vienna"));
}

// The host's zone is the C library's local time, as every other local time.
TEST(TimeZone, TheHostsZoneIsTheLocalTime) {
    const TimeZone host = TimeZone::Host();
    EXPECT_EQ(host.Name(), "");
    const Time t = Utc("2026-07-01T12:00:00Z");
    EXPECT_EQ(host.Iso(t).substr(0, 19), LocalText(t).substr(0, 19));
    EXPECT_EQ(host.StartOfDay(t), StartOfLocalDay(t));
}

} // namespace
} // namespace px3700::store
