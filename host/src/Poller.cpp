// The poller: rounds over a line's terminals, store before acknowledgement,
// verdicts and delayed passages, back-off for silent terminals, reopening a lost
// line.
#include "px3700/host/Poller.h"

#include <algorithm>
#include <limits>

#include "px3700/host/Terminal.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace px3700::host {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Admitted cards whose passage may wait at one time per terminal; more would mean
// a terminal admitting several cards a second, and the room is only reserved.
constexpr std::size_t kPassagesPerTerminal = 4;

std::uint64_t Later(std::uint64_t now, milliseconds by) {
    return now + static_cast<std::uint64_t>(std::max<long long>(by.count(), 0));
}

int Severity(const Status& s) {
    if (s.ok())
        return 0;
    switch (s.code()) {
    case Errc::cancelled:
        return 3;
    case Errc::line_lost:
        return 2;
    default:
        return 1;
    }
}

// Keeps the most severe outcome of a round: cancelled, then line_lost, then the rest.
void Note(Status& round, const Status& s) {
    if (Severity(s) > Severity(round))
        round = s;
}

} // namespace

Poller::Poller(Line& line, std::vector<int> terminals, TransitStore& store, Decider& decider,
               PollerOptions options, PollerEvents* events)
    : line_(line), numbers_(std::move(terminals)), store_(store), decider_(decider),
      options_(options), events_(events != nullptr ? events : &noEvents_) {
    terminals_.reserve(numbers_.size());
    for (int n : numbers_) {
        TerminalState t;
        t.number = n;
        terminals_.push_back(t);
    }
    passages_.reserve(numbers_.size() * kPassagesPerTerminal);
}

const std::vector<int>& Poller::Terminals() const noexcept {
    return numbers_;
}

bool Poller::IsUp(int terminal) const noexcept {
    for (const auto& t : terminals_)
        if (t.number == terminal)
            return t.up;
    return false;
}

milliseconds Poller::Backoff(int terminal) const noexcept {
    for (const auto& t : terminals_)
        if (t.number == terminal)
            return t.up ? milliseconds(0) : t.backoff;
    return milliseconds(0);
}

void Poller::Stop() noexcept {
    stopping_.store(true, std::memory_order_relaxed);
    line_.Cancel();
}

bool Poller::Stopping() const noexcept {
    return stopping_.load(std::memory_order_relaxed);
}

Status Poller::Round() noexcept {
    if (Stopping())
        return Error(Errc::cancelled);
    Status round;
    if (!lineLost_ && !line_.IsOpen())
        LoseLine(Error(Errc::not_open));
    if (lineLost_) {
        const std::uint64_t now = Line::NowMs();
        if (now < reopenDueMs_ && !line_.Wait(milliseconds(reopenDueMs_ - now)))
            return Error(Errc::cancelled);
        if (!TryReopen())
            return Error(Errc::line_lost, 0, line_.Port());
    }
    // The wait comes first, so that the last of a caller's rounds ends when its
    // exchanges do.
    std::uint64_t wake = NextWakeMs();
    if (wake == kNever) // no terminal to poll: a round still takes time, never a spin
        wake = Later(Line::NowMs(), std::max(options_.roundInterval, options_.backoffFirst));
    const std::uint64_t now = Line::NowMs();
    if (wake > now && !line_.Wait(milliseconds(wake - now)))
        return Error(Errc::cancelled);
    for (auto& t : terminals_) {
        if (line_.Cancelled() || Stopping())
            return Error(Errc::cancelled);
        RunDuePassages(round);
        if (lineLost_ || Severity(round) >= 2)
            break;
        // A terminal that took an admission waits for its passage before anything else.
        const std::uint64_t polledAt = Line::NowMs();
        if (polledAt >= t.dueMs && !PassagePending(t.number)) {
            PollOne(t, round);
            if (t.up) // its next poll starts the interval after this one started
                t.dueMs = Later(polledAt, options_.roundInterval);
        }
        if (lineLost_ || Severity(round) >= 2)
            break;
    }
    if (!lineLost_ && Severity(round) < 2)
        RunDuePassages(round);
    return round;
}

bool Poller::PassagePending(int terminal) const noexcept {
    for (const auto& p : passages_)
        if (p.terminal == terminal)
            return true;
    return false;
}

std::uint64_t Poller::NextWakeMs() const noexcept {
    std::uint64_t wake = kNever;
    for (const auto& t : terminals_)
        if (!PassagePending(t.number))
            wake = std::min(wake, t.dueMs);
    for (const auto& p : passages_)
        wake = std::min(wake, p.dueMs);
    return wake;
}

bool Poller::LineFault(const Status& status, Status& round) noexcept {
    if (status.ok())
        return false;
    switch (status.code()) {
    case Errc::line_lost:
    case Errc::not_open:
        LoseLine(status.error());
        Note(round, Error(Errc::line_lost, status.error().reason, status.error().detail()));
        return true;
    case Errc::cancelled:
        Note(round, status);
        return true;
    default:
        return false;
    }
}

void Poller::PollOne(TerminalState& t, Status& round) noexcept {
    auto reply = Poll(line_, t.number);
    if (!reply) {
        const Status failed = StatusOf(reply);
        if (LineFault(failed, round))
            return;
        if (reply.code() == Errc::timeout) {
            MarkDown(t, reply.error());
            return;
        }
        // Something came back, if not what it should be: the terminal is there.
        MarkUp(t);
        events_->Fault(t.number, reply.error());
        return;
    }
    MarkUp(t);
    switch (reply->code()) {
    case wire::codes::kTransit:
        OnTransit(t, *reply, round);
        break;
    case wire::codes::kCardRequest:
        OnCardRequest(t, *reply, round);
        break;
    case wire::codes::kAlarm:
        events_->Alarm(t.number);
        break;
    default: // 'R', the only other code a poll passes: nothing to report
        events_->Idle(t.number);
        break;
    }
}

void Poller::OnTransit(TerminalState& t, const Reply& reply, Status& round) noexcept {
    Transit transit;
    transit.terminal = t.number;
    const wire::TransitFields fields = wire::ParseTransit(reply.raw());
    for (std::size_t i = 0; i < fields.size(); ++i)
        transit.fields[i].assign(fields[i]);
    transit.received = std::chrono::system_clock::now();
    if (!options_.acknowledgeTransits) {
        // Not acknowledged, the terminal keeps the transit and reports it
        // again: the same record is no new transit.
        const bool seenBefore = t.leftOne && transit.fields == t.leftTransit;
        t.leftOne = true;
        t.leftTransit = transit.fields;
        events_->TransitLeft(transit, seenBefore);
        return;
    }
    // After an unconfirmed "U" the terminal may send the same transit again, or a
    // new one that looks the same: store it either way, flagged.
    transit.possibleRepeat = t.ackUnconfirmed && transit.fields == t.lastTransit;

    const Result<StoredTransit> stored = store_.Append(transit);
    if (!stored) {
        Error error = stored.error();
        error.code = Errc::store_failed;
        events_->StoreFailed(transit, error);
        Note(round, error);
        return; // no "U": the transit stays on the terminal
    }
    t.lastTransit = transit.fields;
    // The store has it: its "U" goes out whole even if a stop comes meanwhile, or
    // the transit would stay on the terminal and be stored twice.
    line_.HoldCancellation(true);
    const Status ack = Acknowledge(line_, t.number);
    line_.HoldCancellation(false);
    t.ackUnconfirmed = !ack.ok();
    events_->TransitStored(transit, *stored, ack);
    LineFault(ack, round);
}

void Poller::OnCardRequest(TerminalState& t, const Reply& reply, Status& round) noexcept {
    const wire::CardRequest fields = wire::ParseCardRequest(reply.raw());
    if (!fields.fits32()) {
        // A code cut to 32 bits would be another card: refuse without asking.
        const Error error(Errc::out_of_range, 0, reply.view());
        const Status sent = Refuse(line_, t.number, {});
        events_->CardRejected(t.number, error, sent);
        LineFault(sent, round);
        return;
    }
    CardRequest request;
    request.terminal = t.number;
    request.FGA = fields.FGA.value;
    request.TPA = fields.TPA.value;
    request.CDA = fields.CDA.value;
    request.received = std::chrono::system_clock::now();
    const Verdict verdict = decider_.Decide(request);
    const Status sent =
        verdict.admit ? Admit(line_, t.number, verdict.TPR, verdict.PNR, verdict.message.view())
                      : Refuse(line_, t.number, verdict.message.view());
    events_->CardDecided(request, verdict, sent);
    if (LineFault(sent, round))
        return;
    if (verdict.admit && sent.ok()) {
        if (passages_.size() == passages_.capacity()) {
            // No room to wait: the oldest goes now rather than never.
            const PendingPassage oldest = passages_.front();
            passages_.erase(passages_.begin());
            SendPassage(oldest, round);
            if (lineLost_ || Severity(round) >= 2)
                return;
        }
        passages_.push_back({t.number, wire::PassageDirection(request.FGA),
                             Later(Line::NowMs(), options_.passageDelay)});
    }
}

void Poller::RunDuePassages(Status& round) noexcept {
    while (!passages_.empty() && !lineLost_) {
        auto due = std::min_element(
            passages_.begin(), passages_.end(),
            [](const PendingPassage& a, const PendingPassage& b) { return a.dueMs < b.dueMs; });
        if (due->dueMs > Line::NowMs())
            return;
        const PendingPassage passage = *due;
        passages_.erase(due);
        SendPassage(passage, round);
        if (lineLost_ || Severity(round) >= 2)
            return;
    }
}

void Poller::SendPassage(const PendingPassage& passage, Status& round) noexcept {
    const Status opened = OpenPassage(line_, passage.terminal, passage.direction);
    if (!finishing_ && opened.code() == Errc::cancelled) {
        // A stop cut the "P" short: the passage is still owed, and Finish() sends it.
        passages_.push_back(passage);
        Note(round, opened);
        return;
    }
    events_->PassageOpened(passage.terminal, passage.direction, opened);
    LineFault(opened, round);
}

Status Poller::Finish(milliseconds bound) noexcept {
    if (passages_.empty())
        return {};
    if (bound.count() <= 0)
        bound = options_.passageDelay + 2 * line_.ReplyTimeout();
    const std::uint64_t by = Later(Line::NowMs(), bound);
    // What stopped the rounds must not stop the promises: only a cancellation
    // from now on does. The token that the stop may have set is set aside.
    const CancelToken* token = line_.CancelTokenWatched();
    line_.WatchCancelToken(nullptr);
    line_.ResumeAfterCancel();
    finishing_ = true;
    Status result;
    if (lineLost_)
        result = Error(Errc::line_lost, 0, line_.Port());
    while (!passages_.empty() && result.ok()) {
        auto next = std::min_element(
            passages_.begin(), passages_.end(),
            [](const PendingPassage& a, const PendingPassage& b) { return a.dueMs < b.dueMs; });
        if (next->dueMs > by) {
            result = Error(Errc::cancelled);
            break;
        }
        const std::uint64_t now = Line::NowMs();
        if (next->dueMs > now && !line_.Wait(milliseconds(next->dueMs - now))) {
            result = Error(Errc::cancelled);
            break;
        }
        const PendingPassage passage = *next;
        passages_.erase(next);
        Status round;
        SendPassage(passage, round);
        if (!round.ok())
            result = round; // a lost line has raised the others with its error
    }
    // What is left could not be kept: said, never silently dropped.
    for (const auto& p : passages_)
        events_->PassageOpened(p.terminal, p.direction, result);
    passages_.clear();
    finishing_ = false;
    line_.WatchCancelToken(token);
    return result;
}

void Poller::MarkDown(TerminalState& t, const Error& error) noexcept {
    if (t.up || t.backoff.count() == 0)
        t.backoff = options_.backoffFirst;
    else
        t.backoff = std::min(t.backoff * 2, options_.backoffMax);
    t.up = false;
    t.dueMs = Later(Line::NowMs(), t.backoff);
    events_->TerminalDown(t.number, error, t.backoff);
}

void Poller::MarkUp(TerminalState& t) noexcept {
    t.backoff = milliseconds(0);
    if (t.up)
        return;
    t.up = true;
    events_->TerminalUp(t.number);
}

void Poller::LoseLine(const Error& error) noexcept {
    line_.Close();
    lineLost_ = true;
    reopenBackoff_ = options_.reopenFirst;
    reopenDueMs_ = Later(Line::NowMs(), reopenBackoff_);
    events_->LineLost(error, reopenBackoff_);
    for (const auto& p : passages_)
        events_->PassageOpened(p.terminal, p.direction, Status(error));
    passages_.clear();
    for (auto& t : terminals_) {
        if (t.up)
            events_->TerminalDown(t.number, error, reopenBackoff_);
        t.up = false;
        t.backoff = milliseconds(0);
        t.dueMs = 0; // asked as soon as the line is back
    }
}

bool Poller::TryReopen() noexcept {
    if (line_.Reopen().ok()) {
        lineLost_ = false;
        reopenBackoff_ = milliseconds(0);
        events_->LineBack();
        return true;
    }
    reopenBackoff_ = std::min(reopenBackoff_ * 2, options_.reopenMax);
    reopenDueMs_ = Later(Line::NowMs(), reopenBackoff_);
    return false;
}

} // namespace px3700::host
