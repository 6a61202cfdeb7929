// Times as the store keeps them, and as people write them on the command line
// and in files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "px3700/store/Store.h"

namespace px3700::store {

// UTC to the microsecond in one fixed width, so that texts sort as times:
// "2026-12-20T23:30:01.123456Z".
std::string StoredTime(Time t);
// The time of a StoredTime text; empty when the text is not one.
std::optional<Time> FromStoredTime(std::string_view text);

// A time a person writes: "2026-12-20", "2026-12-20T08:30", "2026-12-20 08:30:15",
// each with an optional "Z" or "+01:00"/"-0500" offset; without one it is the
// host's local time. `endOfDay` makes a date alone mean the start of the next
// day (for a bound that a day "until" includes). Empty when the text is none.
std::optional<Time> ParseUserTime(std::string_view text, bool endOfDay = false);

// The host's local time as ISO 8601 with its offset, to the second:
// "2026-12-21T00:30:01+0100".
std::string LocalText(Time t);

// The start of the local day that holds `t`.
Time StartOfLocalDay(Time t);

} // namespace px3700::store
