// A line's store, opened when first used.
#include "px3700/service/StoreOnDemand.h"

namespace px3700::service {

// Passes each store call on to one real store, which is opened from the location by the first call
// that needs it, so building this object touches no database. The forwarding methods all go
// through Opened(), which returns the same store from then on. Engine() reads only the location
// and opens nothing.
StoreOnDemand::StoreOnDemand(std::string location) : location_(std::move(location)) {}

store::Store& StoreOnDemand::Opened() {
    // Keeps two threads that come first together from opening two stores. The lock ends with this
    // method, so the forwarded calls themselves run outside it.
    std::lock_guard<std::mutex> lock(mutex_);
    // If Open throws, store_ stays empty: the error reaches the caller and the next call tries to
    // open again.
    if (!store_)
        store_ = store::Open(location_);
    return *store_;
}

const char* StoreOnDemand::Engine() const noexcept {
    return store::IsPostgresql(location_) ? "postgresql" : "sqlite";
}
int StoreOnDemand::SchemaVersion() {
    return Opened().SchemaVersion();
}
void StoreOnDemand::Append(store::TransitRow& row) {
    Opened().Append(row);
}
std::optional<store::TransitRow> StoreOnDemand::LastTransit(const std::string& host,
                                                            const std::string& line, int terminal) {
    return Opened().LastTransit(host, line, terminal);
}
void StoreOnDemand::Transits(const store::RowWindow& window,
                             const std::function<void(const store::TransitRow&)>& each) {
    Opened().Transits(window, each);
}
void StoreOnDemand::PutCards(const std::vector<store::AllowedCard>& cards, bool replaceAll) {
    Opened().PutCards(cards, replaceAll);
}
bool StoreOnDemand::RemoveCard(std::int64_t code) {
    return Opened().RemoveCard(code);
}
std::optional<store::AllowedCard> StoreOnDemand::FindCard(std::int64_t code) {
    return Opened().FindCard(code);
}
std::vector<store::AllowedCard> StoreOnDemand::Cards() {
    return Opened().Cards();
}
void StoreOnDemand::RecordDecision(const store::DecisionRow& row) {
    Opened().RecordDecision(row);
}
void StoreOnDemand::Decisions(const store::RowWindow& window,
                              const std::function<void(const store::DecisionRow&)>& each) {
    Opened().Decisions(window, each);
}
void StoreOnDemand::RecordState(const store::StateRow& row) {
    Opened().RecordState(row);
}
std::vector<store::StateRow> StoreOnDemand::States() {
    return Opened().States();
}
std::vector<store::TerminalSummary> StoreOnDemand::Summaries(store::Time since) {
    return Opened().Summaries(since);
}

} // namespace px3700::service
