// The site's wall time as a terminal's clock takes it.
#include "px3700/service/LocalClock.h"

#include <chrono>

namespace px3700::service {

std::array<std::int32_t, 7> LocalClockValues(const px3700::store::TimeZone& zone) {
    const px3700::store::CivilTime c = zone.Civil(std::chrono::system_clock::now());
    return {c.day, c.month, c.year, c.hour, c.minute, c.second, c.weekday};
}

} // namespace px3700::service
