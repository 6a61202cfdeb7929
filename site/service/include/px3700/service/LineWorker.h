// One line of the service on a thread of its own: it opens the port (again
// and again, with back-off, while it fails) and polls the line's terminals
// round after round, with the store or through its outage (tried again with
// back-off), sets their clocks as the site's policy says, and records the
// state of the line and of each terminal in the store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "px3700/host/Line.h"
#include "px3700/host/Poller.h"
#include "px3700/service/EventBus.h"
#include "px3700/service/LineRunner.h"
#include "px3700/service/Log.h"
#include "px3700/service/Metrics.h"
#include "px3700/service/OutageKeep.h"
#include "px3700/service/SiteConfig.h"

namespace px3700::service {

// Everything one line's thread works from; two equal setups run alike.
struct LineSetup {
    std::string host;
    std::string store;
    std::string refusal; // Latin-1
    std::string transitsFile;
    std::chrono::hours keptAllowList{24};
    ClockPolicy clock;
    LineConfig line;

    friend bool operator==(const LineSetup& a, const LineSetup& b) {
        return a.host == b.host && a.store == b.store && a.refusal == b.refusal &&
               a.transitsFile == b.transitsFile && a.keptAllowList == b.keptAllowList &&
               a.clock == b.clock && a.line == b.line;
    }
    friend bool operator!=(const LineSetup& a, const LineSetup& b) { return !(a == b); }
};

// The setups of every line of a site. Throws ConfigError for a refusal text
// that is not Latin-1 (ParseSiteConfig has checked it already).
std::vector<LineSetup> SetupsOf(const SiteConfig& site);

// Where a line of a running site tells what happens besides its log: the
// live feed and the counters (either may be null; neither owned).
struct SiteWatch {
    EventBus* bus = nullptr;
    Metrics* metrics = nullptr;
};

class LineWorker {
public:
    // Starts the line's thread. `log` is not owned and must outlive the
    // worker; `file` (may be null) gets every transit after the store.
    // `hooks` (may be empty) watch the line's traffic; `watch` hears its events
    // (both must outlive the worker). `kept` (may be null: the line keeps its
    // own; not owned) is what the service's lines keep through a store outage:
    // a line started again during one decides from the list kept before.
    LineWorker(LineSetup setup, Log& log, std::shared_ptr<host::TransitStore> file = nullptr,
               std::function<host::TraceHook(const LineConfig&)> hooks = {}, SiteWatch watch = {},
               OutageKeep* kept = nullptr);
    // Finish(kStopGrace) when still running.
    ~LineWorker();
    LineWorker(const LineWorker&) = delete;
    LineWorker& operator=(const LineWorker&) = delete;

    // Asks the line to end: the wait or the exchange under way ends at once,
    // and the passages owed still go out. Any thread; returns at once.
    void Stop() noexcept;
    // Stop(), for a line taken out of the site: its end records it as no
    // longer polled, so that `status` leaves it out.
    void Retire() noexcept;
    // Stop(), then waits for the thread; a line still in its round after `grace`
    // (waiting out a back-off, or a passage) is cancelled: the exchange under
    // way is abandoned, and a transit committed but not acknowledged stays on
    // the terminal to come again, flagged as a possible repeat.
    void Finish(std::chrono::milliseconds grace);

    // Runs `operation` on the line's thread between its rounds (LineRunner::
    // Submit); abandoned at once when the line is not open now. Any thread.
    void Submit(std::shared_ptr<LineOperation> operation);

    const LineSetup& Setup() const { return setup_; }

    // How long Finish waits by default before it cancels: a round of a few
    // terminals and a passage opening fit in it.
    static constexpr std::chrono::milliseconds kStopGrace{5000};

private:
    void Run() noexcept;
    void Serve();
    // Waits `ms`, or less when asked to stop; false when stopping.
    bool Pause(std::chrono::milliseconds ms);

    LineSetup setup_;
    Log& log_;
    std::shared_ptr<host::TransitStore> file_;
    std::function<host::TraceHook(const LineConfig&)> hooks_;
    SiteWatch watch_;
    OutageKeep* kept_;
    host::CancelToken cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool retire_ = false;
    LineRunner* runner_ = nullptr; // while the line is polled
    bool ended_ = false;
    std::thread thread_;
};

} // namespace px3700::service
