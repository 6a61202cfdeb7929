// One line's life: rounds, states, clocks, and the passages owed at the end.
#include "px3700/service/LineRunner.h"

#include "px3700/host/Terminal.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LocalClock.h"
#include "px3700/store/Time.h"
#include "px3700/wire/Records.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

bool Cancelled(const host::Status& s) {
    return !s.ok() && s.code() == host::Errc::cancelled;
}

// The host's local time as the terminal's clock takes it.
host::TimeSetting HostTime() {
    const auto v = px3700host::LocalClockValues();
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The next time of day `minute` (after local midnight) after `now`.
store::Time NextDaily(store::Time now, int minute) {
    store::Time t = store::StartOfLocalDay(now) + std::chrono::minutes(minute);
    while (t <= now)
        t = store::StartOfLocalDay(t + std::chrono::hours(25)) + std::chrono::minutes(minute);
    return t;
}

} // namespace

// The poller's events: states recorded, the passages owed kept, then passed on.
class LineRunner::Relay final : public host::PollerEvents {
public:
    explicit Relay(LineRunner& run) : run_(run) {}

    void TransitStored(const host::Transit& t, const host::Status& ack) override {
        if (auto* e = run_.events_)
            e->TransitStored(t, ack);
    }
    void StoreFailed(const host::Transit& t, const host::Error& error) override {
        if (auto* e = run_.events_)
            e->StoreFailed(t, error);
    }
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) override {
        if (v.admit && sent.ok())
            run_.promised_[r.terminal].push_back(
                {wire::PassageDirection(r.FGA), host::Line::NowMs()});
        if (auto* e = run_.events_)
            e->CardDecided(r, v, sent);
    }
    void CardRejected(int terminal, const host::Error& error, const host::Status& sent) override {
        if (auto* e = run_.events_)
            e->CardRejected(terminal, error, sent);
    }
    void PassageOpened(int terminal, int direction, const host::Status& opened) override {
        // A passage cut off by a stop is still owed: it goes out at the end.
        if (Cancelled(opened))
            return;
        auto& owed = run_.promised_[terminal];
        if (!owed.empty())
            owed.pop_front();
        if (auto* e = run_.events_)
            e->PassageOpened(terminal, direction, opened);
    }
    void Alarm(int terminal) override {
        if (auto* e = run_.events_)
            e->Alarm(terminal);
    }
    void Idle(int terminal) override {
        if (auto* e = run_.events_)
            e->Idle(terminal);
    }
    void TerminalDown(int terminal, const host::Error& error, milliseconds retryIn) override {
        if (run_.states_)
            run_.states_->TerminalDown(terminal, px3700host::ErrorText(error));
        if (auto* e = run_.events_)
            e->TerminalDown(terminal, error, retryIn);
    }
    void TerminalUp(int terminal) override {
        if (run_.states_)
            run_.states_->TerminalUp(terminal);
        if (auto* e = run_.events_)
            e->TerminalUp(terminal);
    }
    void Fault(int terminal, const host::Error& error) override {
        if (auto* e = run_.events_)
            e->Fault(terminal, error);
    }
    void LineLost(const host::Error& error, milliseconds retryIn) override {
        if (run_.states_)
            run_.states_->LineLost(px3700host::ErrorText(error));
        if (auto* e = run_.events_)
            e->LineLost(error, retryIn);
    }
    void LineBack() override {
        if (run_.states_)
            run_.states_->LineBack();
        if (auto* e = run_.events_)
            e->LineBack();
    }

private:
    LineRunner& run_;
};

LineRunner::LineRunner(host::Line& line, host::TransitStore& sink, host::Decider& decider,
                       RunOptions options, RunEvents* events, StateRecorder* states)
    : line_(line), sink_(sink), decider_(decider), options_(std::move(options)), events_(events),
      states_(states) {}

void LineRunner::SetClocks() {
    for (int terminal : options_.terminals) {
        const host::Status s = host::SetTime(line_, terminal, HostTime());
        if (events_)
            events_->ClockSet(terminal, s);
    }
}

host::Status LineRunner::Run(const std::function<bool()>& stopping) {
    Relay relay(*this);
    host::Poller poller(line_, options_.terminals, sink_, decider_, options_.poller, &relay);
    if (states_)
        states_->LineOpen();
    if (options_.clock.setAtStart)
        SetClocks();
    std::optional<store::Time> nextClock;
    if (options_.clock.dailyAtMinute)
        nextClock = NextDaily(std::chrono::system_clock::now(), *options_.clock.dailyAtMinute);

    host::Status last;
    for (int round = 0; !options_.rounds || round < *options_.rounds; ++round) {
        if (round > 0 && !line_.Wait(options_.pause))
            break;
        if (stopping())
            break;
        last = poller.Round();
        if (states_)
            states_->AfterRound(poller);
        if (events_)
            events_->RoundEnded();
        if (Cancelled(last) || stopping())
            break;
        if (nextClock && std::chrono::system_clock::now() >= *nextClock && line_.IsOpen()) {
            SetClocks();
            nextClock = NextDaily(std::chrono::system_clock::now(), *options_.clock.dailyAtMinute);
        }
    }
    Drain();
    if (states_)
        states_->LineStopped();
    return last;
}

// The terminal took the admission and the person at the door waits: the
// passage goes out even when the run was stopped.
void LineRunner::Drain() {
    bool any = false;
    for (const auto& [terminal, owed] : promised_)
        any = any || !owed.empty();
    if (!any)
        return;
    if (options_.resume)
        options_.resume();
    line_.ResumeAfterCancel();
    for (auto& [terminal, owed] : promised_) {
        while (!owed.empty()) {
            const Promised p = owed.front();
            owed.pop_front();
            const std::uint64_t due = p.acceptedMs + options_.poller.passageDelay.count();
            const std::uint64_t now = host::Line::NowMs();
            if (due > now)
                line_.Wait(milliseconds(due - now));
            const host::Status opened = host::OpenPassage(line_, terminal, p.direction);
            if (events_)
                events_->PassageOpened(terminal, p.direction, opened);
        }
    }
    if (events_)
        events_->Drained();
}

} // namespace px3700::service
