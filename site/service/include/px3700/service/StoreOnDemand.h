// The site's store as a line of the service reaches it: opened at its first
// use, and again at the next use after an open that failed, so that a line
// starts polling (its cards decided from the kept allow list, its transits
// left on their terminals) while the store cannot be opened, instead of
// waiting for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "px3700/store/Store.h"

namespace px3700::service {

class StoreOnDemand final : public store::Store {
public:
    // The store at `location` (store::Open), not opened yet.
    explicit StoreOnDemand(std::string location);

    // Opens the store unless it is open; throws store::Failure (masked) when
    // it cannot be. Every call below does so first.
    store::Store& Opened();

    const char* Engine() const noexcept override;
    int SchemaVersion() override;
    void Append(store::TransitRow& row) override;
    std::optional<store::TransitRow> LastTransit(const std::string& host, const std::string& line,
                                                 int terminal) override;
    using store::Store::Decisions;
    using store::Store::Transits;
    void Transits(const store::RowWindow& window,
                  const std::function<void(const store::TransitRow&)>& each) override;
    void PutCards(const std::vector<store::AllowedCard>& cards, bool replaceAll) override;
    bool RemoveCard(std::int64_t code) override;
    std::optional<store::AllowedCard> FindCard(std::int64_t code) override;
    std::vector<store::AllowedCard> Cards() override;
    void RecordDecision(const store::DecisionRow& row) override;
    void Decisions(const store::RowWindow& window,
                   const std::function<void(const store::DecisionRow&)>& each) override;
    void RecordState(const store::StateRow& row) override;
    std::vector<store::StateRow> States() override;
    std::vector<store::TerminalSummary> Summaries(store::Time since) override;

private:
    std::string location_;
    std::mutex mutex_; // guards store_ while it is opened
    std::unique_ptr<store::Store> store_;
};

} // namespace px3700::service
