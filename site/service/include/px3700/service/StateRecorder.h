// The state of one line and of its terminals as the store keeps it: up or
// down, since when and why, recorded as the poller reports it. `px3700 serve`
// and `px3700 poll --store` both record through it, so `px3700 status` reads
// the same rows from either.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "px3700/host/Poller.h"
#include "px3700/service/StoreSink.h"
#include "px3700/store/Store.h"

namespace px3700::service {

// Why a line and its terminals are down once their poll is over: nobody asks
// them any more. `px3700 status` shows them as stopped.
constexpr char kStoppedDetail[] = "stopped";
// Why a line is down for good: a poll --store that ended, or a line taken out
// of the site's configuration. `px3700 status` leaves it out (--all shows it).
constexpr char kRetiredDetail[] = "no longer polled";

class StateRecorder {
public:
    // Told when a state could not be recorded: the terminal (store::kLineItself
    // for the line) and the store's reason. The poll goes on regardless.
    using Failed = std::function<void(int terminal, const std::string& why)>;
    // The time a state is recorded with.
    using Clock = std::function<store::Time()>;

    // States of `line` on `host`, with `terminals`, go to `store` (not owned;
    // it must outlive the recorder). `failed` may be empty; `now` empty: the
    // system's clock. With `outage` (not owned; the line's, shared with its
    // sink and decider) the store is tried only when the outage says it is
    // due, and a failure is the outage's to say.
    StateRecorder(store::Store& store, std::string host, std::string line,
                  std::vector<int> terminals, Failed failed = {}, Clock now = {},
                  StoreOutage* outage = nullptr);

    // Records the line (store::kLineItself) or a terminal as up or down, with
    // why it is down in `detail`, since now. Never throws: without an outage a
    // store failure goes to `failed`. With one, a state the store cannot take
    // now (down, or its retry not due) is kept, the latest of each terminal
    // with its own time, and recorded once the store answers again (at the
    // next state to record or after the next round).
    void Record(int terminal, bool up, const std::string& detail) noexcept;

    // The poller's reports, as states: a terminal down (`why`: its error) or
    // up again; the line lost (it and every terminal down) or back. A terminal
    // already down stays down since the time it fell, however often it is
    // asked again in vain.
    void TerminalDown(int terminal, const std::string& why) noexcept;
    void TerminalUp(int terminal) noexcept;
    void LineLost(const std::string& why) noexcept;
    void LineBack() noexcept;

    // The line opened (up) and the poll over: the line and its terminals
    // down, "stopped".
    void LineOpen() noexcept;
    void LineStopped() noexcept;
    // The line is no more a line of the site (kRetiredDetail).
    void LineRetired() noexcept;

    // After a round: each terminal whose state the poller knows differently
    // from the last one recorded (the first round records every terminal);
    // and the states kept through an outage, once the store is up.
    void AfterRound(const host::Poller& poller) noexcept;

private:
    bool IsDown(int terminal) const noexcept;
    // Records the states kept, while the outage allows; false when some stay.
    bool RecordKept() noexcept;

    store::Store& store_;
    std::string host_;
    std::string line_;
    std::vector<int> terminals_;
    Failed failed_;
    Clock now_;
    StoreOutage* outage_;
    std::map<int, bool> recorded_;           // terminal: up, as last recorded or kept
    std::map<int, store::StateRow> waiting_; // terminal: its latest state the store lacks
};

} // namespace px3700::service
