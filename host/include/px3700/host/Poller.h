// Poller: polls a list of terminals on one Line, round after round, and does what
// each one reports -- transits into a TransitStore (acknowledged with "U" only
// after the store took them), card requests to a Decider (then the verdict, and
// the passage one second after an accepted admission) -- while a silent terminal
// is asked again only after a growing back-off and a lost line is reopened.
//
//   Poller poller(line, {1, 2, 3}, store, decider, {}, &events);
//   while (!stop) poller.Round();
//
// Delivery: the store is at-least-once. A transit is acknowledged only after
// Append returned ok, so a crash or a failing store leaves it on the terminal, to
// be stored again. When the reply to "U" was lost or spoiled (the "U" unconfirmed)
// and the terminal's next transit has the same seven fields, it is stored again
// with possibleRepeat set -- it may be the same transit, or a new one that looks
// alike (same card, direction and second); a reader that wants one record per
// transit drops a flagged record equal to the record before it from that terminal.
//
// Looking only: with PollerOptions::acknowledgeTransits false (a host with
// nowhere durable to keep transits) a transit is reported (TransitLeft) and left
// on its terminal: nothing is stored and no "U" is sent. The terminal then
// reports the same transit at each later poll; the poller tells it apart from
// a new one by the terminal's own record (its seven fields equal to those of
// the transit that terminal reported before), and goes on with the rest
// (alarms, card requests, passages) as always.
//
// Stopping: Stop() (from any thread or a signal handler) ends the wait or the
// exchange under way; Finish() then keeps what the poller promised the terminals
// -- every admitted card's passage, at its second -- within a bound. A front end
// that stops a poller calls both, so no person told "admitted" is left at a door
// that never opens.
//
// Thread safety: a Poller runs on the thread of its Line; the store, the decider
// and the events are called on that thread, inside Round() and Finish(). Stop()
// and Stopping() may be called from any thread and from a signal handler.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "px3700/host/Error.h"
#include "px3700/host/Line.h"
#include "px3700/host/Result.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"

namespace px3700::host {

// A fixed-capacity text: every field of a reply fits (a reply has at most 74
// characters). Longer texts are cut.
class FieldText {
public:
    static constexpr std::size_t kCapacity = wire::kBufferSize - 1;
    FieldText() = default;
    FieldText(std::string_view text) noexcept { assign(text); }
    FieldText& operator=(std::string_view text) noexcept {
        assign(text);
        return *this;
    }
    FieldText& operator=(const char* text) noexcept {
        assign(text);
        return *this;
    }
    void assign(std::string_view text) noexcept {
        size_ = text.size() < kCapacity ? text.size() : kCapacity;
        for (std::size_t i = 0; i < size_; ++i)
            data_[i] = text[i];
        data_[size_] = '\0';
    }
    std::string_view view() const noexcept { return {data_, size_}; }
    const char* c_str() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    friend bool operator==(const FieldText& a, const FieldText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator!=(const FieldText& a, const FieldText& b) noexcept { return !(a == b); }

private:
    char data_[kCapacity + 1] = {};
    std::size_t size_ = 0;
};

// One transit, as the terminal sent it.
struct Transit {
    // Names of the seven fields, in order (reply fields 2 to 8).
    static constexpr const auto& kFieldNames = wire::kTransitFieldNames;
    int terminal = 0;
    std::array<FieldText, wire::kTransitFieldCount> fields; // FGT, TPT, CDT, O, DTT, CTT, ETT
    // It looked like a resend of the previous transit after an unconfirmed "U".
    bool possibleRepeat = false;
    std::chrono::system_clock::time_point received;
};

// What a store made of a transit it kept, for the events and the host's log.
struct StoredTransit {
    // The store's own identifier of the record; 0 when it keeps none (a file).
    std::int64_t id = 0;
    // As kept: the store may flag a resend that the poller could not see (the
    // first transit after a restart equal to the last one kept).
    bool possibleRepeat = false;
};

// Where transits go. Append returns a value only when the transit is durably
// kept: only then is it acknowledged. An error (its reason and detail the store's
// own: the whole of its message, up to Error::kCapacity) leaves the transit on
// the terminal.
class TransitStore {
public:
    virtual ~TransitStore() = default;
    virtual Result<StoredTransit> Append(const Transit& transit) noexcept = 0;
};

// A card read waiting for an on-line decision (reply fields 2, 3, 4).
struct CardRequest {
    int terminal = 0;
    std::int64_t FGA = 0, TPA = 0, CDA = 0;
    std::chrono::system_clock::time_point received;
};

// The decision on a card request: admit with TPR and PNR, or refuse; message goes
// with either (cut to what fits the verdict's frame).
struct Verdict {
    bool admit = false;
    int TPR = 0, PNR = 0;
    FieldText message;
    // Why, in the decider's own words ("admitted", "not_listed", ...), for the
    // events and the host's log; not sent.
    FieldText reason;
    // A failure the decider met on the way (a store it could not read or write),
    // which the verdict already allows for; ok() when none.
    Error problem;
};

class Decider {
public:
    virtual ~Decider() = default;
    virtual Verdict Decide(const CardRequest& request) noexcept = 0;
};

// What the poller tells the host; every call is optional (empty by default) and
// runs inside Round() or Finish() on the poller's thread. Every call is noexcept:
// a handler that can fail catches its own failure, since the poller has no one
// to hand it to and must go on with the doors.
class PollerEvents {
public:
    virtual ~PollerEvents() = default;
    // The store took the transit (stored: what it made of it); ack: the result of "U".
    virtual void TransitStored(const Transit&, const StoredTransit& /*stored*/,
                               const Status& /*ack*/) noexcept {}
    // The store failed: no "U" was sent, the transit stays on the terminal. error:
    // store_failed, with the reason and detail the store gave.
    virtual void StoreFailed(const Transit&, const Error&) noexcept {}
    // The decider's verdict (with its reason and any problem it met) and the
    // result of sending it.
    virtual void CardDecided(const CardRequest&, const Verdict&, const Status& /*sent*/) noexcept {}
    // A transit left on its terminal by a poller that does not acknowledge
    // (PollerOptions::acknowledgeTransits false): not stored, no "U" sent.
    // seenBefore: its seven fields are those of the transit this terminal
    // reported at its previous transit, left on it too -- the same record sent
    // again because it was not acknowledged, not a new transit.
    virtual void TransitLeft(const Transit&, bool /*seenBefore*/) noexcept {}
    // A card request whose FGA, TPA or CDA does not fit 32-bit signed: refused ("C, 0,")
    // without asking the decider. error: out_of_range, with the reply; sent: the refusal's result.
    virtual void CardRejected(int /*terminal*/, const Error&, const Status& /*sent*/) noexcept {}
    // The passage opening after an accepted admission (direction 1 or 2) and its
    // result; a passage still waiting when the line is lost is raised with the
    // line's error and not sent; one that Finish() could not send within its
    // bound is raised with cancelled.
    virtual void PassageOpened(int /*terminal*/, int /*direction*/, const Status&) noexcept {}
    virtual void Alarm(int /*terminal*/) noexcept {}
    // A poll answered 'R': the terminal had nothing to report. With the events
    // above, every poll of a round raises exactly one of TransitStored,
    // StoreFailed, TransitLeft, CardDecided, CardRejected, Alarm, Idle, TerminalDown or Fault,
    // so a host can tell which terminals a round polled. A cancelled poll raises
    // none; one that loses the line raises LineLost (and TerminalDown for each
    // terminal that was up).
    virtual void Idle(int /*terminal*/) noexcept {}
    // A terminal that answered nothing (error: the time-out): raised at its first
    // silence and again after each silent retry; it is asked again after retryIn.
    // Also raised for every terminal that was up when the line is lost (error: the
    // line's), as they are down until the line is back and they answer.
    virtual void TerminalDown(int /*terminal*/, const Error&,
                              std::chrono::milliseconds /*retryIn*/) noexcept {}
    // A terminal that was down answered again.
    virtual void TerminalUp(int /*terminal*/) noexcept {}
    // Any other failed exchange of a terminal that is up (a malformed or refused
    // reply, an unexpected code).
    virtual void Fault(int /*terminal*/, const Error&) noexcept {}
    // The device went away: the line is closed, every terminal down, and the line
    // is reopened after retryIn (growing like a terminal's back-off). Raised once
    // per loss, not for each failed reopening.
    virtual void LineLost(const Error&, std::chrono::milliseconds /*retryIn*/) noexcept {}
    // The line was opened again.
    virtual void LineBack() noexcept {}
};

struct PollerOptions {
    // The first wait before a silent terminal is asked again; it doubles with each
    // silent answer up to backoffMax.
    std::chrono::milliseconds backoffFirst{1000};
    std::chrono::milliseconds backoffMax{30000};
    // The same for reopening a lost line.
    std::chrono::milliseconds reopenFirst{1000};
    std::chrono::milliseconds reopenMax{30000};
    // The pause between an accepted admission and its passage opening.
    std::chrono::milliseconds passageDelay{1000};
    // The least time between the starts of two polls of one terminal (0, the
    // default: none; a round starts when the last one ended, and the line paces
    // the rounds by itself). Passages still go at their second.
    std::chrono::milliseconds roundInterval{0};
    // Whether transits are taken: stored, then acknowledged with "U" (the
    // default). false: they are only reported (TransitLeft) and stay on their
    // terminals, for a host with no durable place to keep them -- an
    // acknowledged transit exists nowhere else.
    bool acknowledgeTransits = true;
};

class Poller {
public:
    // terminals: the numbers polled, in order, each once per round. line, store,
    // decider and events (may be null) are not owned and must outlive the poller.
    Poller(Line& line, std::vector<int> terminals, TransitStore& store, Decider& decider,
           PollerOptions options = {}, PollerEvents* events = nullptr);

    // One round. First it waits on the line's clock until something is due (a
    // terminal's turn: roundInterval after the start of its last poll while up,
    // its back-off while down; or a passage opening) -- never a busy loop, and
    // nothing after the round's last exchange, so a caller's last round ends with
    // it. Then every
    // terminal that is due is polled once ("I") and what it reports is done, and
    // due passage openings are sent, each as soon as it is due between two
    // exchanges. A terminal whose passage is pending is not polled until the
    // passage is sent (the terminal expects "P" next); the others keep their turns.
    // A lost line is closed here and reopened in a later round when due.
    // Result: ok; or cancelled (the line was cancelled or the poller stopped: the
    // wait or the exchange under way was abandoned, nothing stored half); or
    // line_lost (this round lost the line); or store_failed (a store failed this
    // round; the others were still polled).
    Status Round() noexcept;

    // Asks the poller to stop: the wait or exchange under way ends at once (the
    // line is cancelled), and every later Round() returns cancelled without
    // polling. Any thread, or a signal handler (lock-free).
    void Stop() noexcept;
    bool Stopping() const noexcept;

    // Keeps the poller's promises before it is left: every passage still pending
    // is sent at its due time (one second after its admission), in the order
    // due, and raised as PassageOpened. A cancellation that came before Finish()
    // (Stop(), the line's Cancel() or the token it watches) does not cut it
    // short; a Line::Cancel() during it does, as does the bound: a passage that
    // would go out later than bound after the call is not sent and is raised with
    // cancelled (0: the passage delay and two reply time-outs, enough for every
    // passage pending). The line's token is watched again when it returns.
    // Result: ok; cancelled (cut short); line_lost (the line went away, the
    // passages raised with its error). Nothing pending: returns at once.
    Status Finish(std::chrono::milliseconds bound = std::chrono::milliseconds(0)) noexcept;
    // Whether an admitted card still waits for its passage.
    bool PassagesPending() const noexcept { return !passages_.empty(); }

    // Whether a terminal is up (answered its last poll); false for unknown numbers.
    bool IsUp(int terminal) const noexcept;
    // The current back-off of a down terminal (0 when up or unknown).
    std::chrono::milliseconds Backoff(int terminal) const noexcept;
    const std::vector<int>& Terminals() const noexcept;

private:
    struct TerminalState {
        int number = 0;
        bool up = true;
        std::uint64_t dueMs = 0;              // when the terminal is asked next
        std::chrono::milliseconds backoff{0}; // 0 while up
        bool ackUnconfirmed = false;          // the last "U" got no good reply
        std::array<FieldText, wire::kTransitFieldCount> lastTransit; // the transit that "U" was for
        bool leftOne = false; // a transit was left on the terminal (not acknowledged)
        std::array<FieldText, wire::kTransitFieldCount> leftTransit; // the last one left
    };
    struct PendingPassage {
        int terminal = 0;
        int direction = 0;
        std::uint64_t dueMs = 0;
    };

    void PollOne(TerminalState& t, Status& round) noexcept;
    void OnTransit(TerminalState& t, const Reply& reply, Status& round) noexcept;
    void OnCardRequest(TerminalState& t, const Reply& reply, Status& round) noexcept;
    void RunDuePassages(Status& round) noexcept;
    void SendPassage(const PendingPassage& passage, Status& round) noexcept;
    // What a failed exchange means for the round: a lost line, a cancellation.
    bool LineFault(const Status& status, Status& round) noexcept;
    void MarkDown(TerminalState& t, const Error& error) noexcept;
    void MarkUp(TerminalState& t) noexcept;
    void LoseLine(const Error& error) noexcept;
    bool TryReopen() noexcept;
    // Whether an admitted card of this terminal still waits for its passage.
    bool PassagePending(int terminal) const noexcept;
    // The earliest time something is due: a terminal's turn or a passage.
    std::uint64_t NextWakeMs() const noexcept;

    Line& line_;
    std::vector<TerminalState> terminals_;
    std::vector<int> numbers_;
    std::vector<PendingPassage> passages_; // in the order they were admitted
    TransitStore& store_;
    Decider& decider_;
    PollerOptions options_;
    PollerEvents* events_;
    PollerEvents noEvents_;
    bool lineLost_ = false;
    std::uint64_t reopenDueMs_ = 0;
    std::chrono::milliseconds reopenBackoff_{0};
    std::atomic<bool> stopping_{false};
    bool finishing_ = false; // inside Finish(): a cancelled passage is final
};

} // namespace px3700::host
