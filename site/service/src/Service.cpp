// The service's main thread: configuration, signals, and the set of lines.
#include "px3700/service/Service.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "px3700/service/ExitStatus.h"
#include "px3700/service/LineWorker.h"
#include "px3700/service/SharedTransitFile.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/SiteLink.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/store/Store.h"

namespace px3700::service {

namespace {

using Workers = std::map<std::string, std::unique_ptr<LineWorker>>;

// The workers as the API reaches them, while the main thread changes them.
class RunningLines final : public LineDirectory {
public:
    std::mutex mutex; // held by the main thread while it changes `workers`
    Workers workers;

    bool Submit(const std::string& line, std::shared_ptr<LineOperation> operation) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = workers.find(line);
        if (it == workers.end())
            return false;
        it->second->Submit(std::move(operation));
        return true;
    }
};

SiteConfig Load(const std::string& path, const std::string& storeOverride) {
    SiteConfig site = LoadSiteConfig(path);
    if (!storeOverride.empty())
        site.store = storeOverride;
    return site;
}

// What is left of one grace shared by every line that ends together: N stuck
// lines cost one grace, not N.
class Grace {
public:
    Grace() : deadline_(std::chrono::steady_clock::now() + LineWorker::kStopGrace) {}
    std::chrono::milliseconds Left() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

private:
    std::chrono::steady_clock::time_point deadline_;
};

// Stops every worker first, so that all lines end together, then waits for
// them within one grace.
void FinishAll(std::vector<std::unique_ptr<LineWorker>> workers) {
    for (auto& w : workers)
        w->Stop();
    const Grace grace;
    for (auto& w : workers)
        w->Finish(grace.Left());
}

// The transits file the lines share, opened again only when its path changes.
struct SharedFile {
    std::string path;
    std::shared_ptr<host::TransitStore> file;

    std::shared_ptr<host::TransitStore> For(const std::string& wanted, Log& log) {
        if (wanted.empty())
            return nullptr;
        if (wanted != path || !file) {
            try {
                file = std::make_shared<SharedTransitFile>(wanted);
                path = wanted;
            } catch (const std::exception& e) {
                log.Event("transits_file_unavailable", {{"error", e.what()}});
                file.reset();
                path.clear();
            }
        }
        return file;
    }
};

void RetireLinesNotIn(store::Store& store, const SiteConfig& site) {
    std::set<std::string> configured;
    for (const LineConfig& l : site.lines)
        configured.insert(l.name);
    for (const store::StateRow& row : store.States()) {
        if (row.host != site.host || configured.count(row.line) != 0 ||
            (!row.up && row.detail == kRetiredDetail))
            continue;
        store.RecordState({row.host, row.line, row.terminal, false,
                           std::chrono::system_clock::now(), kRetiredDetail});
    }
}

// Brings the running lines to `setups`: lines gone or changed end, new or
// changed ones start; the others go on untouched.
void Apply(Workers& workers, SharedFile& shared, const std::vector<LineSetup>& setups, Log& log,
           const LineHooks& hooks, SiteWatch watch, OutageKeep& kept) {
    std::map<std::string, const LineSetup*> wanted;
    for (const LineSetup& s : setups)
        wanted[s.line.name] = &s;
    std::map<std::string, std::unique_ptr<LineWorker>> changing;
    std::vector<std::unique_ptr<LineWorker>> leaving;
    std::vector<std::string> removed, changed, added;
    for (auto it = workers.begin(); it != workers.end();) {
        const auto want = wanted.find(it->first);
        if (want == wanted.end()) {
            removed.push_back(it->first);
            it->second->Retire();
            leaving.push_back(std::move(it->second));
            it = workers.erase(it);
        } else if (*want->second != it->second->Setup()) {
            changed.push_back(it->first);
            it->second->Stop();
            changing[it->first] = std::move(it->second);
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    // Every line that ends was asked at once; a changed line starts again as
    // soon as its own old run is over, whatever the other lines are doing.
    const Grace grace;
    for (const LineSetup& s : setups) {
        if (workers.count(s.line.name))
            continue;
        const auto old = changing.find(s.line.name);
        if (old != changing.end()) {
            old->second->Finish(grace.Left());
            changing.erase(old);
        } else {
            added.push_back(s.line.name);
        }
        workers[s.line.name] = std::make_unique<LineWorker>(s, log, shared.For(s.transitsFile, log),
                                                            hooks, watch, &kept);
    }
    for (auto& w : leaving)
        w->Finish(grace.Left());
    log.Event("lines", {{"added", added},
                        {"removed", removed},
                        {"changed", changed},
                        {"running", workers.size()}});
}

} // namespace

int Serve(const std::string& configPath, const std::string& storeOverride, Log& log,
          LineHooks hooks, Companions companions) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SiteConfig site;
    std::vector<LineSetup> setups;
    try {
        site = Load(configPath, storeOverride);
        setups = SetupsOf(site);
    } catch (const ConfigError& e) {
        log.Event("config_rejected", {{"error", e.what()}});
        return kExitUsage;
    }
    // The schema is brought up to date once, here, before the lines open the
    // store; lines of this host that the configuration no longer has are
    // recorded as no longer polled.
    try {
        RetireLinesNotIn(*store::Open(site.store), site);
    } catch (const store::Failure& e) {
        log.Event("store_unavailable", {{"error", e.what()}});
        return kExitUnavailable;
    }
    log.Event("service_started", {{"config", configPath},
                                  {"host", site.host},
                                  {"store", store::Printable(site.store)},
                                  {"lines", site.lines.size()}});
    EventBus bus;
    Metrics metrics;
    const SiteWatch watch{&bus, &metrics};
    // The lines' kept allow list and decisions outlive every line's restart
    // (and so every worker).
    OutageKeep kept;
    RunningLines running;
    Workers& workers = running.workers;
    std::unique_ptr<Companion> companion;
    if (companions) {
        try {
            companion = companions(site, bus, metrics, running, log);
        } catch (const std::exception& e) {
            log.Event("api_unavailable", {{"error", e.what()}});
            return 2;
        }
    }
    // On a store the site's hosts share: this host's row and events out, the
    // others' in; it ends after the lines, so that their last states and
    // events are shared too.
    std::unique_ptr<SiteLink> link =
        JoinSite(site.store, site.host, companion ? companion->Address() : "", bus, log);
    SharedFile shared;
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        Apply(workers, shared, setups, log, hooks, watch, kept);
    }

    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal == SIGHUP) {
            try {
                const SiteConfig next = Load(configPath, storeOverride);
                std::lock_guard<std::mutex> lock(running.mutex);
                Apply(workers, shared, SetupsOf(next), log, hooks, watch, kept);
                log.Event("config_reloaded", {{"config", configPath}});
            } catch (const ConfigError& e) {
                log.Event("config_rejected", {{"error", e.what()}, {"kept", "the lines running"}});
            }
            continue;
        }
        log.Event("service_stopping", {{"signal", signal == SIGTERM ? "SIGTERM" : "SIGINT"}});
        // The API's readers end first; its requests see the lines to the last.
        bus.Close();
        companion.reset();
        std::vector<std::unique_ptr<LineWorker>> all;
        {
            std::lock_guard<std::mutex> lock(running.mutex);
            for (auto& [name, w] : workers)
                all.push_back(std::move(w));
            workers.clear();
        }
        FinishAll(std::move(all));
        link.reset();
        log.Event("service_stopped", {});
        return kExitDone;
    }
}

} // namespace px3700::service
