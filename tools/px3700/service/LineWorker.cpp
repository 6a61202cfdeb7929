// A line of the service: store, port, poller, clock policy and recorded states.
#include "LineWorker.h"

#include <ctime>
#include <memory>

#include "AllowList.h"
#include "Checks.h"
#include "Failure.h"
#include "StateRecorder.h"
#include "StoreDecider.h"
#include "StoreSink.h"
#include "Time.h"
#include "Values.h"
#include "px3700/host/Poller.h"
#include "px3700/host/Terminal.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

std::string Describe(const host::Error& e) {
    return px3700host::ErrorText(e);
}

std::string Describe(const host::Status& s) {
    return s ? std::string("ok") : Describe(s.error());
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

// What the poller and the line's use of the store report, logged one line
// each and kept in the store.
class Recorder final : public host::PollerEvents, public StoreReports {
public:
    Recorder(const LineSetup& setup, Log& log, store::Store& store, const StoreDecider& decider)
        : setup_(setup), log_(log), decider_(decider),
          states_(store, setup.host, setup.line.name, setup.line.terminals,
                  [this](int terminal, const std::string& why) {
                      log_.Event(
                          "state_not_recorded",
                          {{"line", setup_.line.name}, {"terminal", terminal}, {"error", why}});
                  }) {}

    void TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                       const host::Status& ack) noexcept override {
        log_.Event("transit_stored", {{"line", setup_.line.name},
                                      {"terminal", t.terminal},
                                      {"card", px3700host::Latin1ToUtf8(t.fields[2].view())},
                                      {"id", stored.id},
                                      {"possible_repeat", stored.possibleRepeat},
                                      {"ack", Describe(ack)}});
    }
    // A transit the store did not take stays on its terminal; the outage
    // that it belongs to is logged once, at its start and at its end.
    void StoreFailed(const host::Transit&, const host::Error&) noexcept override {}
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override {
        log_.Event("card_decided", {{"line", setup_.line.name},
                                    {"terminal", r.terminal},
                                    {"card", r.CDA},
                                    {"admit", v.admit},
                                    {"outcome", std::string(v.reason.view())},
                                    {"from", decider_.FromKeptList() ? "kept_list" : "store"},
                                    {"sent", Describe(sent)}});
        // Without an outage under way (which is logged once): a decision
        // that met a failure of its own.
        if (!v.problem.ok())
            log_.Event("store_failed", {{"line", setup_.line.name},
                                        {"terminal", r.terminal},
                                        {"error", std::string(v.problem.detail())}});
    }

    void StoreDown(const std::string& why, milliseconds retryIn) noexcept override {
        log_.Event("store_down", {{"line", setup_.line.name},
                                  {"error", why},
                                  {"retry_ms", retryIn.count()},
                                  {"kept_allow_list_h", setup_.keptAllowList.count()}});
    }
    void StoreBack(milliseconds downFor, std::int64_t transitsLeft,
                   std::int64_t keptDecisions) noexcept override {
        log_.Event("store_back", {{"line", setup_.line.name},
                                  {"down_ms", downFor.count()},
                                  {"transits_left", transitsLeft},
                                  {"kept_list_decisions", keptDecisions}});
    }
    void CopyFailed(const std::string& why) noexcept override {
        log_.Event("transits_file_failed", {{"line", setup_.line.name}, {"error", why}});
    }
    void CopyBack(std::int64_t missed) noexcept override {
        log_.Event("transits_file_back", {{"line", setup_.line.name}, {"missed", missed}});
    }
    void CardRejected(int terminal, const host::Error& e,
                      const host::Status& sent) noexcept override {
        log_.Event("card_rejected", {{"line", setup_.line.name},
                                     {"terminal", terminal},
                                     {"error", Describe(e)},
                                     {"sent", Describe(sent)}});
    }
    void PassageOpened(int terminal, int direction, const host::Status& s) noexcept override {
        log_.Event("passage_opened", {{"line", setup_.line.name},
                                      {"terminal", terminal},
                                      {"direction", direction},
                                      {"result", Describe(s)}});
    }
    void Alarm(int terminal) noexcept override {
        log_.Event("alarm", {{"line", setup_.line.name}, {"terminal", terminal}});
    }
    void TerminalDown(int terminal, const host::Error& e, milliseconds retryIn) noexcept override {
        log_.Event("terminal_down", {{"line", setup_.line.name},
                                     {"terminal", terminal},
                                     {"error", Describe(e)},
                                     {"retry_ms", retryIn.count()}});
        states_.TerminalDown(terminal, Describe(e));
    }
    void TerminalUp(int terminal) noexcept override {
        log_.Event("terminal_up", {{"line", setup_.line.name}, {"terminal", terminal}});
        states_.TerminalUp(terminal);
    }
    void Fault(int terminal, const host::Error& e) noexcept override {
        log_.Event("fault",
                   {{"line", setup_.line.name}, {"terminal", terminal}, {"error", Describe(e)}});
    }
    void LineLost(const host::Error& e, milliseconds retryIn) noexcept override {
        log_.Event("line_lost", {{"line", setup_.line.name},
                                 {"port", setup_.line.port},
                                 {"error", Describe(e)},
                                 {"retry_ms", retryIn.count()}});
        states_.LineLost(Describe(e));
    }
    void LineBack() noexcept override {
        log_.Event("line_back", {{"line", setup_.line.name}, {"port", setup_.line.port}});
        states_.LineBack();
    }

    StateRecorder& States() { return states_; }

private:
    const LineSetup& setup_;
    Log& log_;
    const StoreDecider& decider_;
    StateRecorder states_;
};

} // namespace

std::vector<LineSetup> SetupsOf(const SiteConfig& site) {
    std::string refusal;
    try {
        refusal = px3700host::RefusalMessage(site.refuseMessage, "refuse_message");
    } catch (const px3700host::UsageError& e) {
        throw ConfigError(e.what());
    }
    std::vector<LineSetup> setups;
    for (const LineConfig& line : site.lines)
        setups.push_back({site.host, site.store, refusal, site.transitsFile, site.keptAllowList,
                          site.clock, line});
    return setups;
}

LineWorker::LineWorker(LineSetup setup, Log& log, std::shared_ptr<host::TransitStore> file)
    : setup_(std::move(setup)), log_(log), file_(std::move(file)), thread_([this] { Run(); }) {}

LineWorker::~LineWorker() {
    Finish(kStopGrace);
}

void LineWorker::Stop() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

void LineWorker::Finish(milliseconds grace) {
    Stop();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, grace, [this] { return ended_; }))
            cancel_.Cancel();
    }
    if (thread_.joinable())
        thread_.join();
}

bool LineWorker::Pause(milliseconds ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, ms, [this] { return stop_; });
    return !stop_;
}

void LineWorker::Run() noexcept {
    try {
        Serve();
    } catch (const std::exception& e) {
        log_.Event("line_failed", {{"line", setup_.line.name}, {"error", e.what()}});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void LineWorker::Serve() {
    const LineConfig& config = setup_.line;
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    };
    auto grow = [&](milliseconds& backoff) { backoff = std::min(backoff * 2, config.backoffMax); };

    std::unique_ptr<store::Store> store;
    for (milliseconds backoff = config.backoffFirst; !store;) {
        try {
            store = store::Open(setup_.store);
        } catch (const store::Failure& e) {
            log_.Event("store_unavailable",
                       {{"line", config.name}, {"error", e.what()}, {"retry_ms", backoff.count()}});
            if (!Pause(backoff))
                return;
            grow(backoff);
        }
    }
    // The store is backed off as a silent terminal is.
    StoreOutage outage({config.backoffFirst, config.backoffMax});
    StoreSink sink(*store, setup_.host, config.name, file_.get(), &outage);
    StoreDecider decider(*store, setup_.host, config.name, setup_.refusal, &outage,
                         setup_.keptAllowList);
    Recorder recorder(setup_, log_, *store, decider);
    outage.SetReports(&recorder);
    decider.KeepFresh();

    host::LineOptions options;
    options.replyTimeout = config.replyTimeout;
    options.interByteTimeout = config.interByteTimeout;
    options.cancel = &cancel_;
    std::optional<host::Line> line;
    for (milliseconds backoff = config.backoffFirst; !line;) {
        auto opened = host::Line::Open(config.port, options);
        if (opened) {
            line.emplace(std::move(opened.value()));
            break;
        }
        log_.Event("line_open_failed", {{"line", config.name},
                                        {"port", config.port},
                                        {"error", Describe(opened.error())},
                                        {"retry_ms", backoff.count()}});
        recorder.States().Record(store::kLineItself, false, Describe(opened.error()));
        if (!Pause(backoff))
            return;
        grow(backoff);
    }
    log_.Event("line_open",
               {{"line", config.name}, {"port", config.port}, {"terminals", config.terminals}});
    recorder.States().LineOpen();

    host::PollerOptions pollerOptions;
    pollerOptions.backoffFirst = config.backoffFirst;
    pollerOptions.backoffMax = config.backoffMax;
    pollerOptions.reopenFirst = config.backoffFirst;
    pollerOptions.reopenMax = config.backoffMax;
    pollerOptions.roundInterval = config.interval;
    host::Poller poller(*line, config.terminals, sink, decider, pollerOptions, &recorder);

    auto setClocks = [&] {
        for (int terminal : config.terminals) {
            const host::Status s = host::SetTime(*line, terminal, HostTime());
            log_.Event("clock_set",
                       {{"line", config.name}, {"terminal", terminal}, {"result", Describe(s)}});
        }
    };
    if (setup_.clock.setAtStart)
        setClocks();
    std::optional<store::Time> nextClock;
    if (setup_.clock.dailyAtMinute)
        nextClock = NextDaily(std::chrono::system_clock::now(), *setup_.clock.dailyAtMinute);

    while (!stopping()) {
        const host::Status round = poller.Round();
        if (!round && round.code() == host::Errc::cancelled)
            break;
        recorder.States().AfterRound(poller);
        decider.KeepFresh();
        if (nextClock && std::chrono::system_clock::now() >= *nextClock && line->IsOpen()) {
            setClocks();
            nextClock = NextDaily(std::chrono::system_clock::now(), *setup_.clock.dailyAtMinute);
        }
    }
    recorder.States().LineStopped();
    log_.Event("line_stopped", {{"line", config.name}});
}

} // namespace px3700::service
