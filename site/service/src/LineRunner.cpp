// One line's life: rounds, states, clocks, and the passages owed at the end.
#include "px3700/service/LineRunner.h"

#include "px3700/host/Terminal.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LocalClock.h"
#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

bool Cancelled(const host::Status& s) {
    return !s.ok() && s.code() == host::Errc::cancelled;
}

// The site's wall time as the terminal's clock takes it.
host::TimeSetting SiteTime(const store::TimeZone& zone) {
    const auto v = px3700::service::LocalClockValues(zone);
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The next time of day `minute` (after midnight in the site's zone) after `now`.
store::Time NextDaily(store::Time now, int minute, const store::TimeZone& zone) {
    store::Time t = zone.StartOfDay(now) + std::chrono::minutes(minute);
    while (t <= now)
        t = zone.StartOfDay(t + std::chrono::hours(25)) + std::chrono::minutes(minute);
    return t;
}

} // namespace

// The poller's events: states recorded, the passages owed kept, then passed on.
class LineRunner::Relay final : public host::PollerEvents {
public:
    explicit Relay(LineRunner& run) : run_(run) {}

    void TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                       const host::Status& ack) noexcept override {
        if (auto* e = run_.events_)
            e->TransitStored(t, stored, ack);
    }
    void StoreFailed(const host::Transit& t, const host::Error& error) noexcept override {
        if (auto* e = run_.events_)
            e->StoreFailed(t, error);
    }
    void TransitLeft(const host::Transit& t, bool seenBefore) noexcept override {
        if (auto* e = run_.events_)
            e->TransitLeft(t, seenBefore);
    }
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override {
        if (auto* e = run_.events_)
            e->CardDecided(r, v, sent);
    }
    void CardRejected(int terminal, const host::Error& error,
                      const host::Status& sent) noexcept override {
        if (auto* e = run_.events_)
            e->CardRejected(terminal, error, sent);
    }
    void PassageOpened(int terminal, int direction, const host::Status& opened) noexcept override {
        if (auto* e = run_.events_)
            e->PassageOpened(terminal, direction, opened);
    }
    void Alarm(int terminal) noexcept override {
        if (auto* e = run_.events_)
            e->Alarm(terminal);
    }
    void Idle(int terminal) noexcept override {
        if (auto* e = run_.events_)
            e->Idle(terminal);
    }
    void TerminalDown(int terminal, const host::Error& error,
                      milliseconds retryIn) noexcept override {
        if (run_.states_)
            run_.states_->TerminalDown(terminal, px3700::service::ErrorText(error));
        if (auto* e = run_.events_)
            e->TerminalDown(terminal, error, retryIn);
    }
    void TerminalUp(int terminal) noexcept override {
        if (run_.states_)
            run_.states_->TerminalUp(terminal);
        if (auto* e = run_.events_)
            e->TerminalUp(terminal);
    }
    void Fault(int terminal, const host::Error& error) noexcept override {
        if (auto* e = run_.events_)
            e->Fault(terminal, error);
    }
    void LineLost(const host::Error& error, milliseconds retryIn) noexcept override {
        if (run_.states_)
            run_.states_->LineLost(px3700::service::ErrorText(error));
        if (auto* e = run_.events_)
            e->LineLost(error, retryIn);
    }
    void LineBack() noexcept override {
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
        const host::Status s = host::SetTime(line_, terminal, SiteTime(options_.clock.zone));
        if (events_)
            events_->ClockSet(terminal, s);
    }
}

void LineRunner::Stop() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    if (poller_ != nullptr)
        poller_->Stop();
}

void LineRunner::Submit(std::shared_ptr<LineOperation> operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) {
        operation->Abandon("the line is not polled");
        return;
    }
    operations_.push_back(std::move(operation));
}

void LineRunner::RunOperations() {
    const auto end = std::chrono::steady_clock::now() + kOperationSlice;
    while (std::chrono::steady_clock::now() < end) {
        std::shared_ptr<LineOperation> front;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (operations_.empty())
                return;
            front = operations_.front();
        }
        if (front->Abandoned() || front->RunStep(line_)) {
            std::lock_guard<std::mutex> lock(mutex_);
            operations_.pop_front();
        }
    }
}

void LineRunner::AbandonOperations(const std::string& why) {
    std::deque<std::shared_ptr<LineOperation>> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(operations_);
    }
    for (auto& op : left)
        op->Abandon(why);
}

host::Status LineRunner::Run(const std::function<bool()>& stopping) {
    Relay relay(*this);
    host::Poller poller(line_, options_.terminals, sink_, decider_, options_.poller, &relay);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poller_ = &poller;
        if (stop_)
            poller.Stop();
    }
    const auto asked = [&] { return poller.Stopping() || (stopping && stopping()); };
    if (states_)
        states_->LineOpen();
    if (options_.clock.setAtStart && !asked())
        SetClocks();
    std::optional<store::Time> nextClock;
    if (options_.clock.dailyAtMinute)
        nextClock = NextDaily(std::chrono::system_clock::now(), *options_.clock.dailyAtMinute,
                              options_.clock.zone);

    host::Status last;
    for (int round = 0; !options_.rounds || round < *options_.rounds; ++round) {
        if (asked())
            break;
        last = poller.Round();
        if (states_)
            states_->AfterRound(poller);
        if (options_.afterRound)
            options_.afterRound();
        if (events_)
            events_->RoundEnded();
        if (Cancelled(last) || asked())
            break;
        if (line_.IsOpen())
            RunOperations();
        else
            // A lost line is reopened after a back-off that may outlast a
            // client's wait: the operations are told at once, not left to
            // time out.
            AbandonOperations("the line is lost (its port is gone); it is being reopened");
        if (nextClock && std::chrono::system_clock::now() >= *nextClock && line_.IsOpen()) {
            SetClocks();
            nextClock = NextDaily(std::chrono::system_clock::now(), *options_.clock.dailyAtMinute,
                                  options_.clock.zone);
        }
    }
    // The terminal took the admission and the person at the door waits: the
    // passage goes out even when the run was stopped.
    if (poller.PassagesPending()) {
        poller.Finish();
        if (events_)
            events_->Drained();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poller_ = nullptr;
        ended_ = true;
    }
    AbandonOperations("the line stopped");
    if (states_)
        states_->LineStopped();
    return last;
}

} // namespace px3700::service
