// The host's local time as a terminal's clock takes it.
#include "px3700/service/LocalClock.h"

#include <ctime>

namespace px3700::service {

std::array<std::int32_t, 7> LocalClockValues() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_mday,
            local.tm_mon + 1,
            local.tm_year + 1900,
            local.tm_hour,
            local.tm_min,
            local.tm_sec > 59 ? 59 : local.tm_sec,
            local.tm_wday == 0 ? 7 : local.tm_wday};
}

} // namespace px3700::service
