// Times as the store keeps them, and as people write them on the command line
// and in files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "px3700/store/Store.h"

namespace px3700::store {

// The first instant past every stored time, 10000-01-01T00:00:00Z: a stored
// time has four digits of year.
constexpr Time kEndOfStoredTime{std::chrono::seconds(253402300800)};

// UTC to the microsecond in one fixed width, so that texts sort as times:
// "2026-12-20T23:30:01.123456Z". `t` is before kEndOfStoredTime and not
// before year 0 (what ParseUserTime gives for the years 1 to 9999, at any
// offset, or a clock's reading).
std::string StoredTime(Time t);
// The time of a StoredTime text; empty when the text is not one.
std::optional<Time> FromStoredTime(std::string_view text);

// A time a person writes: "2026-12-20", "2026-12-20T08:30", "2026-12-20 08:30:15",
// each with an optional "Z" or "+01:00"/"-0500" offset; without one it is the
// host's local time. `endOfDay` makes a date alone mean the start of the next
// day (for a bound that a day "until" includes). Years run from 0001 to 9999;
// each date is exact, also past 2262 and before 1678 where the system clock
// ends. Empty when the text is none.
std::optional<Time> ParseUserTime(std::string_view text, bool endOfDay = false);

// An upper bound (excluded) as the store keeps it: one at or past
// kEndOfStoredTime (9999-12-31 as a date "until" in UTC or west of it)
// excludes no time the store can hold, so it is no bound.
std::optional<Time> StoredUpperBound(std::optional<Time> until);

// The host's local time as ISO 8601 with its offset, to the second, with at
// least four digits of year: "2026-12-21T00:30:01+0100", "0001-01-01T00:00:00+0000".
std::string LocalText(Time t);

// The start of the local day that holds `t`.
Time StartOfLocalDay(Time t);

} // namespace px3700::store
