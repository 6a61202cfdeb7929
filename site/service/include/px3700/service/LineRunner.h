// One line's life on an open line, the same for `px3700 poll` (with or without
// a store) and for each line of `px3700 serve`: the poller's rounds, the
// line's and its terminals' states recorded, the clocks set as the site's
// policy says, and at the end, however it comes, the passages the terminals
// were promised sent before the line is recorded as stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "px3700/host/Line.h"
#include "px3700/host/Poller.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/StateRecorder.h"

namespace px3700::service {

// What a front end hears of a run: the poller's events, and the run's own.
// Called on the run's thread; a handler must not throw.
class RunEvents : public host::PollerEvents {
public:
    // A round is over (its events all told).
    virtual void RoundEnded() {}
    // The passages left at the end have been sent (their PassageOpened told).
    virtual void Drained() {}
    // A terminal's clock was set by the clock policy, with what came of it.
    virtual void ClockSet(int /*terminal*/, const host::Status&) {}
};

struct RunOptions {
    std::vector<int> terminals;
    host::PollerOptions poller;
    // How many rounds; none: until stopped.
    std::optional<int> rounds;
    // A wait on the line between two rounds, besides the poller's own pacing.
    std::chrono::milliseconds pause{0};
    ClockPolicy clock;
    // Called before the passages left at the end are sent, after a stop that
    // cancelled the line's waits (a signal): it clears that stop, so that the
    // passages go out. May be empty.
    std::function<void()> resume;
};

class LineRunner {
public:
    // Polls `line` (open; not owned) with `sink` and `decider`; `events` and
    // `states` (may be null) hear and record what happens. All must outlive
    // the runner.
    LineRunner(host::Line& line, host::TransitStore& sink, host::Decider& decider,
               RunOptions options, RunEvents* events = nullptr, StateRecorder* states = nullptr);

    // Records the line as open, then runs round after round until the rounds
    // are done, `stopping()` (asked before and after each round) says so, or a
    // round is cancelled; then sends the passages of cards admitted and not
    // yet let through (each no earlier than the poller's passage delay after
    // its admission) and records the line as stopped. Returns the status of
    // the last round. One thread; not reentrant.
    host::Status Run(const std::function<bool()>& stopping);

private:
    class Relay;
    struct Promised {
        int direction = 0;
        std::uint64_t acceptedMs = 0;
    };

    void SetClocks();
    void Drain();

    host::Line& line_;
    host::TransitStore& sink_;
    host::Decider& decider_;
    RunOptions options_;
    RunEvents* events_;
    StateRecorder* states_;
    // Admitted cards whose passage has not gone out, by terminal.
    std::map<int, std::deque<Promised>> promised_;
};

} // namespace px3700::service
