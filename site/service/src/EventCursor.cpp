// The rows of the other hosts' events taken, and the holes waited for.
#include "px3700/service/EventCursor.h"

namespace px3700::service {

bool EventCursor::Take(std::int64_t id, Clock::time_point now) {
    if (id <= floor_ || !above_.insert(id).second)
        return false;
    const bool holeBefore = *above_.begin() != floor_ + 1;
    if (above_.size() == 1 && holeBefore)
        holeSince_ = now; // the first row above a new hole
    Advance(now);
    if (above_.size() > kMostAboveHole) {
        floor_ = *above_.begin();
        above_.erase(above_.begin());
        Advance(now);
    }
    return true;
}

void EventCursor::GiveUpOld(Clock::time_point now) {
    while (!above_.empty() && now - holeSince_ >= kHoleGrace) {
        floor_ = *above_.begin();
        above_.erase(above_.begin());
        Advance(now);
    }
}

void EventCursor::Advance(Clock::time_point now) {
    const std::int64_t before = floor_;
    while (!above_.empty() && *above_.begin() == floor_ + 1) {
        floor_ = *above_.begin();
        above_.erase(above_.begin());
    }
    // A hole further up is waited for from now: it came to the front only now.
    if (floor_ != before && !above_.empty())
        holeSince_ = now;
}

} // namespace px3700::service
