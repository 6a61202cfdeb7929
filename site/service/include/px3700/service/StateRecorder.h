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
    // system's clock.
    StateRecorder(store::Store& store, std::string host, std::string line,
                  std::vector<int> terminals, Failed failed = {}, Clock now = {});

    // Records the line (store::kLineItself) or a terminal as up or down, with
    // why it is down in `detail`. Never throws: a store failure goes to `failed`.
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
    // from the last one recorded (the first round records every terminal).
    void AfterRound(const host::Poller& poller) noexcept;

private:
    bool IsDown(int terminal) const noexcept;

    store::Store& store_;
    std::string host_;
    std::string line_;
    std::vector<int> terminals_;
    Failed failed_;
    Clock now_;
    std::map<int, bool> recorded_; // terminal: up, as last recorded
};

} // namespace px3700::service
