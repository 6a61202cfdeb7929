// A line of the service: store, port, poller, clock policy and recorded states.
#include "px3700/service/LineWorker.h"

#include <ctime>
#include <memory>

#include "px3700/host/Poller.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LineLog.h"
#include "px3700/service/LineRunner.h"
#include "px3700/service/Rs485.h"
#include "px3700/service/SiteFeed.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreOnDemand.h"
#include "px3700/service/StoreSink.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

// The store's sink, its commits timed for the site's counters.
class TimedSink final : public host::TransitStore {
public:
    TimedSink(host::TransitStore& sink, Metrics* metrics) : sink_(sink), metrics_(metrics) {}
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override {
        const auto start = std::chrono::steady_clock::now();
        auto stored = sink_.Append(transit);
        if (stored && metrics_) {
            try {
                metrics_->StoreCommit(std::chrono::steady_clock::now() - start);
            } catch (const std::exception&) {
            }
        }
        return stored;
    }

private:
    host::TransitStore& sink_;
    Metrics* metrics_;
};

} // namespace

std::vector<LineSetup> SetupsOf(const SiteConfig& site) {
    std::string refusal;
    try {
        refusal = px3700::service::RefusalMessage(site.refuseMessage, "refuse_message");
    } catch (const px3700::service::UsageError& e) {
        throw ConfigError(e.what());
    }
    std::vector<LineSetup> setups;
    for (const LineConfig& line : site.lines)
        setups.push_back({site.host, site.store, refusal, site.transitsFile, site.keptAllowList,
                          site.clock, line});
    return setups;
}

LineWorker::LineWorker(LineSetup setup, Log& log, std::shared_ptr<host::TransitStore> file,
                       std::function<host::TraceHook(const LineConfig&)> hooks, SiteWatch watch,
                       OutageKeep* kept)
    : setup_(std::move(setup)), log_(log), file_(std::move(file)), hooks_(std::move(hooks)),
      watch_(watch), kept_(kept), thread_([this] { Run(); }) {}

LineWorker::~LineWorker() {
    Finish(kStopGrace);
}

void LineWorker::Stop() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    if (runner_ != nullptr)
        runner_->Stop();
    changed_.notify_all();
}

void LineWorker::Submit(std::shared_ptr<LineOperation> operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (runner_ == nullptr)
        operation->Abandon("the line is not open now");
    else
        runner_->Submit(std::move(operation));
}

void LineWorker::Retire() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    retire_ = true;
    stop_ = true;
    if (runner_ != nullptr)
        runner_->Stop();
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
    // A line whose run failed (a store gone mid-round, memory) starts again
    // after a growing back-off, as a lost line is reopened.
    for (milliseconds backoff = setup_.line.backoffFirst;;) {
        std::string failure;
        try {
            Serve();
            break; // asked to stop
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        log_.Event("line_failed",
                   {{"line", setup_.line.name}, {"error", failure}, {"retry_ms", backoff.count()}});
        if (!Pause(backoff))
            break;
        backoff = std::min(backoff * 2, setup_.line.backoffMax);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void LineWorker::Serve() {
    const LineConfig& config = setup_.line;
    auto grow = [&](milliseconds& backoff) { backoff = std::min(backoff * 2, config.backoffMax); };

    EventBus noBus;
    Metrics noMetrics;
    // The line's log follows the feed once the store, and so the decider, is there.
    SiteFeed feed(watch_.bus ? *watch_.bus : noBus, watch_.metrics ? *watch_.metrics : noMetrics,
                  setup_.host, config.name, nullptr, setup_.clock.zone);
    // The store is backed off as a silent terminal is. A line that starts
    // while the store cannot be opened polls all the same, its cards decided
    // from the service's kept allow list.
    StoreOnDemand store(setup_.store);
    StoreOutage outage({config.backoffFirst, config.backoffMax});
    StoreSink sink(store, setup_.host, config.name, file_.get(), &outage);
    StoreDecider decider(store, setup_.host, config.name, setup_.refusal, &outage,
                         setup_.keptAllowList, kept_);
    StateRecorder states(
        store, setup_.host, config.name, config.terminals,
        [this](int terminal, const std::string& why) {
            log_.Event("state_not_recorded",
                       {{"line", setup_.line.name}, {"terminal", terminal}, {"error", why}});
        },
        {}, &outage);
    LineLog recorder(log_, config.name, config.port, &decider, setup_.keptAllowList);
    outage.SetReports(&recorder);
    feed.SetNext(&recorder);
    try {
        store.Opened();
    } catch (const store::Failure& e) {
        feed.StoreOutage(e.what());
        outage.Failed(e.what());
    }
    decider.KeepFresh();

    host::LineOptions options;
    options.replyTimeout = config.replyTimeout;
    options.interByteTimeout = config.interByteTimeout;
    options.cancel = &cancel_;
    std::optional<host::Line> line;
    for (milliseconds backoff = config.backoffFirst; !line;) {
        auto opened = host::Line::Open(config.port, options);
        if (opened) {
            const std::string refused = ApplyRs485(config.port, config.rs485);
            if (refused.empty()) {
                line.emplace(std::move(opened.value()));
                break;
            }
            // An adapter that refuses the mode asked for is not used without
            // it: a two-wire line would not work. Tried again after the
            // back-off, as a port that cannot be opened (it may be replaced).
            log_.Event("line_rs485_refused", {{"line", config.name},
                                              {"port", config.port},
                                              {"error", refused},
                                              {"retry_ms", backoff.count()}});
            states.Record(store::kLineItself, false, "RS-485 mode refused: " + refused);
            opened.value().Close();
            if (!Pause(backoff))
                return;
            grow(backoff);
            continue;
        }
        log_.Event("line_open_failed", {{"line", config.name},
                                        {"port", config.port},
                                        {"error", px3700::service::ErrorText(opened.error())},
                                        {"retry_ms", backoff.count()}});
        states.Record(store::kLineItself, false, px3700::service::ErrorText(opened.error()));
        if (watch_.metrics)
            watch_.metrics->LineUp(config.name, false);
        if (!Pause(backoff))
            return;
        grow(backoff);
    }
    log_.Event("line_open",
               {{"line", config.name}, {"port", config.port}, {"terminals", config.terminals}});
    host::TraceHook hook;
    if (hooks_) {
        try {
            hook = hooks_(config);
        } catch (const std::exception& e) {
            log_.Event("trace_unavailable", {{"line", config.name}, {"error", e.what()}});
        }
    }
    if (watch_.metrics)
        hook = MeteringHook(*watch_.metrics, config.name, std::move(hook));
    if (hook)
        line->SetTrace(std::move(hook));
    feed.LineOpen(true);

    RunOptions run;
    run.terminals = config.terminals;
    run.poller.backoffFirst = config.backoffFirst;
    run.poller.backoffMax = config.backoffMax;
    run.poller.reopenFirst = config.backoffFirst;
    run.poller.reopenMax = config.backoffMax;
    run.poller.roundInterval = config.interval;
    run.clock = setup_.clock;
    run.afterRound = [&decider] { decider.KeepFresh(); };
    TimedSink timed(sink, watch_.metrics);
    LineRunner runner(*line, timed, decider, std::move(run), &feed, &states);
    {
        // From here a stop reaches the line's waits at once.
        std::lock_guard<std::mutex> lock(mutex_);
        runner_ = &runner;
        if (stop_)
            runner.Stop();
    }
    runner.Run();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runner_ = nullptr;
    }
    bool retire = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        retire = retire_;
    }
    if (retire)
        states.LineRetired();
    feed.LineOpen(false);
    log_.Event("line_stopped", {{"line", config.name}});
}

} // namespace px3700::service
