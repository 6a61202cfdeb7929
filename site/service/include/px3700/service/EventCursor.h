// Where a host is in the events the other hosts of its site store: the rows
// it took, so that none is taken twice and none is skipped. Row ids are drawn
// when a row is made and committed a moment later, so a row may become
// readable after a later one: an id not seen below one taken is a hole that a
// commit may still fill, read again until it is filled or old enough to be a
// row that never came (a statement that failed, a row removed).
#pragma once

#include <chrono>
#include <cstdint>
#include <set>

namespace px3700::service {

class EventCursor {
public:
    using Clock = std::chrono::steady_clock;

    // Longest a hole is waited for: far longer than a commit takes.
    static constexpr std::chrono::seconds kHoleGrace{10};
    // Most rows taken above a hole that are remembered; past it the hole is
    // given up at once.
    static constexpr std::size_t kMostAboveHole = 10000;

    // Every row up to `floor` is taken already (or older than the host).
    explicit EventCursor(std::int64_t floor = 0) : floor_(floor) {}

    // The id to read the rows after: each row up to it was taken or given up.
    std::int64_t Floor() const noexcept { return floor_; }

    // Whether a hole is waited for: the rows after the floor are to be read
    // again until it is filled or given up.
    bool Waiting() const noexcept { return !above_.empty(); }

    // Whether the row `id`, read at `now`, is new; it is taken from now on.
    bool Take(std::int64_t id, Clock::time_point now);

    // After a read: holes waited for longer than kHoleGrace at `now` are
    // given up, and the floor moves past them.
    void GiveUpOld(Clock::time_point now);

private:
    void Advance(Clock::time_point now);

    std::int64_t floor_;
    std::set<std::int64_t> above_;  // taken, above the hole at floor_ + 1
    Clock::time_point holeSince_{}; // since when the hole at floor_ + 1 is waited for
};

} // namespace px3700::service
