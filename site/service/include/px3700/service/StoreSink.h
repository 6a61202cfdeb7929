// The poller's transit store on the site's store: each transit committed in
// its own transaction before the poller may acknowledge it, optionally copied
// to a JSON-lines file as well; and the store's outages as a line lives them,
// backed off as a silent terminal is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "px3700/host/Poller.h"
#include "px3700/service/RepeatAfterRestart.h"
#include "px3700/store/Store.h"

namespace px3700::service {

// What a line's use of the store has to say, each at most once per outage;
// the front ends (the service's log, the poll's stderr) only say it. Every
// call is optional and runs on the line's thread.
class StoreReports {
public:
    virtual ~StoreReports() = default;
    // The store failed (`why`, masked): from now on transits stay on their
    // terminals and cards are decided from the kept allow list; the store is
    // tried again after `retryIn`.
    virtual void StoreDown(const std::string& /*why*/,
                           std::chrono::milliseconds /*retryIn*/) noexcept {}
    // The store answered again after `downFor`; `transitsLeft` transits (one
    // per terminal that had one) were left on their terminals meanwhile, and
    // `keptDecisions` card reads were decided without it (from the kept list,
    // or refused with no list to decide from) and kept for it: they go into
    // the store now, with their own times, before any new decision.
    virtual void StoreBack(std::chrono::milliseconds /*downFor*/, std::int64_t /*transitsLeft*/,
                           std::int64_t /*keptDecisions*/) noexcept {}
    // Said just before StoreBack when the decisions kept filled their bound
    // during the outage: the `dropped` oldest are not recorded.
    virtual void KeptDecisionsDropped(std::int64_t /*dropped*/) noexcept {}
    // The transits file failed (`why`) for a transit that the store holds:
    // the transit was acknowledged all the same, the file misses it.
    virtual void CopyFailed(const std::string& /*why*/) noexcept {}
    // The file took a transit again, after `missed` that went to the store only.
    virtual void CopyBack(std::int64_t /*missed*/) noexcept {}
};

// A store's outage: it begins at a failure, the store is then tried again
// only after a back-off (first, doubling up to max, on the line's clock,
// host::Line::NowMs), and it ends when the store answers. Shared by a line's
// StoreSink and StoreDecider. One thread (the line's).
class StoreOutage {
public:
    struct Options {
        std::chrono::milliseconds backoffFirst{1000};
        std::chrono::milliseconds backoffMax{30000};
    };
    // `reports` (may be null, not owned) hears of each outage's start and end.
    explicit StoreOutage(Options options, StoreReports* reports = nullptr);

    bool Down() const noexcept { return down_; }
    // Whether the store is to be tried now: up, or down and its retry due.
    bool Due() const noexcept;
    // Why the store is down (masked), empty while up.
    const std::string& Why() const noexcept { return why_; }
    // Milliseconds since the store last answered (0 while up).
    std::chrono::milliseconds DownFor() const noexcept;

    // The store answered: an outage under way ends and is reported.
    void Answered() noexcept;
    // The store failed: an outage begins and is reported, or (a retry that
    // failed) its back-off doubles.
    void Failed(const std::string& why) noexcept;
    // A transit left on its terminal during the outage, counted once per
    // terminal and fields however often it is polled.
    void TransitLeft(int terminal, const std::string& fields) noexcept;
    // A card read decided without the store, kept to be recorded in it; with
    // how many older ones were dropped to make room for it.
    void DecisionKept(std::int64_t dropped = 0) noexcept {
        ++keptDecisions_;
        droppedDecisions_ += dropped;
    }

    StoreReports* Reports() const noexcept { return reports_; }
    // Who hears of outages from now on (may be null, not owned).
    void SetReports(StoreReports* reports) noexcept { reports_ = reports; }

private:
    Options options_;
    StoreReports* reports_;
    bool down_ = false;
    std::string why_;
    std::uint64_t sinceMs_ = 0; // the first failure of the outage
    std::uint64_t retryAtMs_ = 0;
    std::chrono::milliseconds backoff_{0};
    std::set<std::pair<int, std::string>> left_;
    std::int64_t keptDecisions_ = 0;
    std::int64_t droppedDecisions_ = 0;
};

class StoreSink final : public host::TransitStore {
public:
    // Transits of `line` on `host` go to `store`, and then to `also` (the
    // JSON-lines file) when given. With `outage` (shared with the line's
    // decider), a failing store is backed off: while its retry is not due the
    // store is not tried and the transit stays on its terminal. None is owned;
    // all must outlive the sink.
    StoreSink(store::Store& store, std::string host, std::string line,
              host::TransitStore* also = nullptr, StoreOutage* outage = nullptr);

    // Ok once the transit is committed. A transit is flagged as a possible
    // repeat when the poller flagged it, and also when it is a terminal's first
    // since the sink began and equals the last row stored for that terminal (a
    // restart right after a commit whose acknowledgement never went out).
    // The copy to `also` follows the commit: when it fails the transit is ok
    // all the same (the store holds it; the file is caught up from the store),
    // and the failure is reported once until the file works again.
    // The value: the row's id and its flag as stored. Errors: store_failed,
    // with the store's reason (masked) as detail, also while an outage's
    // retry is not due.
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override;

private:
    void Copy(const host::Transit& transit, bool possibleRepeat) noexcept;

    store::Store& store_;
    std::string host_;
    std::string line_;
    host::TransitStore* also_;
    StoreOutage* outage_;
    px3700::service::RepeatAfterRestart restart_;
    bool copyFailing_ = false;
    std::int64_t copiesMissed_ = 0;
};

// The seven texts of a transit as the store keeps them (UTF-8 of the Latin-1).
store::TransitRow ToRow(const host::Transit& transit, const std::string& host,
                        const std::string& line);

} // namespace px3700::service
