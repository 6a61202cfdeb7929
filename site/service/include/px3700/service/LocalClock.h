// The host's local time as a terminal's clock takes it, for `clock set --now`
// and for the service's clock policy alike.
#pragma once

#include <array>
#include <cstdint>

namespace px3700::service {

// The host's local time as a terminal's clock takes it: day, month, year, hour,
// minute, second (a leap second read as 59), weekday (1 Monday to 7 Sunday).
// Thread safe (localtime_r).
std::array<std::int32_t, 7> LocalClockValues();

} // namespace px3700::service
