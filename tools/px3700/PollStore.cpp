// The poll on the store.
#include "PollStore.h"

#include "PortLine.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/Values.h"

namespace px3700::service {

std::unique_ptr<store::Store> PollStore::Open(const std::string& location) {
    try {
        return store::Open(location);
    } catch (const store::Failure& e) {
        // Ends the program as a port that cannot be opened does (status 3),
        // as the store's own commands do, and named as the store's.
        throw store::Failure(std::string("--store: ") + e.what());
    }
}

PollStore::PollStore(std::unique_ptr<store::Store> opened, const std::string& port,
                     const std::string& refusal, host::TransitStore* also)
    : store_(std::move(opened)) {
    host_ = MachineName();
    line_ = port.empty() ? "sim" : port;
    sink_ = std::make_unique<StoreSink>(*store_, host_, line_, also, &outage_);
    decider_ = std::make_unique<StoreDecider>(*store_, host_, line_, refusal, &outage_);
}

} // namespace px3700::service
