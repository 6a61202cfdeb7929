// `poll --store`: the poll's transits into the store (and the transits file
// beside it), and its card decisions from the store's allow list, with the
// store's outages lived as the service lives them (StoreOutage): backed off,
// transits left on their terminals, cards decided from the kept list.
// Thread safety: one poll's thread uses it.
#pragma once

#include <memory>
#include <string>

#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"
#include "px3700/store/Store.h"

namespace px3700::service {

class PollStore {
public:
    // Opens the store at `location`. Throws store::Failure (exit status
    // 3) naming --store when the store cannot be opened: nothing goes on the
    // line then. Opened before the transits file is made, so that a store
    // that cannot be opened leaves no file behind.
    static std::unique_ptr<store::Store> Open(const std::string& location);

    // The poll on `opened` for the line on `port`, rows marked with this
    // machine's name. `also` (the transits file, may be null) gets each
    // transit after the store.
    PollStore(std::unique_ptr<store::Store> opened, const std::string& port,
              const std::string& refusal, host::TransitStore* also);

    host::TransitStore& Sink() { return *sink_; }
    StoreDecider& Decider() { return *decider_; }
    // The outage the sink and the decider share, for the poll's states too.
    StoreOutage& Outage() { return outage_; }
    // Who hears of the store's outages and of a failing transits file.
    void SetReports(StoreReports* reports) { outage_.SetReports(reports); }
    // After each round: the kept allow list read again when due.
    void AfterRound() { decider_->KeepFresh(); }
    // The store, and the names its rows carry for this poll.
    store::Store& Store() { return *store_; }
    const std::string& Host() const { return host_; }
    const std::string& Line() const { return line_; }

private:
    std::string host_;
    std::string line_;
    std::unique_ptr<store::Store> store_;
    StoreOutage outage_{StoreOutage::Options{}};
    std::unique_ptr<StoreSink> sink_;
    std::unique_ptr<StoreDecider> decider_;
};

} // namespace px3700::service
