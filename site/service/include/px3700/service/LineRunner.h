// One line's life on an open line, the same for `px3700 poll` (with or without
// a store) and for each line of `px3700 serve`: the poller's rounds, the
// line's and its terminals' states recorded, the clocks set as the site's
// policy says, and at the end, however it comes, the passages the terminals
// were promised sent before the line is recorded as stopped.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "px3700/host/Line.h"
#include "px3700/host/Poller.h"
#include "px3700/service/LineOperation.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/StateRecorder.h"

namespace px3700::service {

// What a front end hears of a run: the poller's events, and the run's own.
// Called on the run's thread; a handler catches its own failures.
class RunEvents : public host::PollerEvents {
public:
    // A round is over (its events all told).
    virtual void RoundEnded() noexcept {}
    // The passages left at the end have been sent (their PassageOpened told).
    virtual void Drained() noexcept {}
    // A terminal's clock was set by the clock policy, with what came of it.
    virtual void ClockSet(int /*terminal*/, const host::Status&) noexcept {}
};

struct RunOptions {
    std::vector<int> terminals;
    host::PollerOptions poller;
    // How many rounds; none: until stopped.
    std::optional<int> rounds;
    // The line's own upkeep after each round, before RoundEnded (may be
    // empty): the kept allow list read again when due, so that it is fresh
    // when the store goes down.
    std::function<void()> afterRound;
    ClockPolicy clock;
};

class LineRunner {
public:
    // Polls `line` (open; not owned) with `sink` and `decider`; `events` and
    // `states` (may be null) hear and record what happens. All must outlive
    // the runner.
    LineRunner(host::Line& line, host::TransitStore& sink, host::Decider& decider,
               RunOptions options, RunEvents* events = nullptr, StateRecorder* states = nullptr);

    // Records the line as open, then runs round after round until the rounds
    // are done, Stop() is called or `stopping()` (asked before and after each
    // round; may be empty) says so, or a round is cancelled; then has the
    // poller keep its promises (Poller::Finish: the passages of cards admitted
    // and not yet let through, each at its second) and records the line as
    // stopped. Returns the status of the last round. One thread; not reentrant.
    host::Status Run(const std::function<bool()>& stopping = {});

    // Ends the run: the wait or the exchange under way ends at once, the
    // passages owed still go out. Any thread; returns at once; also before Run.
    void Stop() noexcept;

    // Queues an operation: the run gives it the line between two rounds, for
    // at most kOperationSlice a gap, until it is over; a run that ends, or a
    // round that leaves the line lost (closed until its reopen), abandons
    // what is left. Any thread.
    void Submit(std::shared_ptr<LineOperation> operation);

    // How long an operation holds the line between two rounds: the other
    // terminals wait this much longer for their turn.
    static constexpr std::chrono::milliseconds kOperationSlice{100};

private:
    void RunOperations();
    // Ends every operation queued, with `why`.
    void AbandonOperations(const std::string& why);
    class Relay;

    void SetClocks();

    host::Line& line_;
    host::TransitStore& sink_;
    host::Decider& decider_;
    RunOptions options_;
    RunEvents* events_;
    StateRecorder* states_;
    std::mutex mutex_; // guards poller_ against Stop() from another thread
    host::Poller* poller_ = nullptr;
    bool stop_ = false;
    bool ended_ = false;
    std::deque<std::shared_ptr<LineOperation>> operations_;
};

} // namespace px3700::service
