// The poll on the store.
#include "PollStore.h"

#include "SiteConfig.h"
#include "Values.h"

namespace px3700::service {

PollStore::PollStore(const std::string& location, const std::string& port,
                     const std::string& refusal, host::TransitStore* also) {
    try {
        store_ = store::Open(location);
    } catch (const store::Failure& e) {
        throw px3700host::UsageError(std::string("--store: ") + e.what());
    }
    const std::string host = MachineName();
    const std::string line = port.empty() ? "sim" : port;
    sink_ = std::make_unique<StoreSink>(*store_, host, line, also);
    decider_ = std::make_unique<StoreDecider>(*store_, host, line, refusal);
}

} // namespace px3700::service
