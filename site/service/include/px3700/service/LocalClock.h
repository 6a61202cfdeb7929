// The site's wall time as a terminal's clock takes it, for `clock set --now`
// and for the service's clock policy alike.
#pragma once

#include <array>
#include <cstdint>

#include "px3700/store/TimeZone.h"

namespace px3700::service {

// The wall time now in `zone` (by default the host's) as a terminal's clock
// takes it: day, month, year, hour, minute, second, weekday (1 Monday to 7
// Sunday). Thread safe.
std::array<std::int32_t, 7>
LocalClockValues(const px3700::store::TimeZone& zone = px3700::store::TimeZone::Host());

} // namespace px3700::service
