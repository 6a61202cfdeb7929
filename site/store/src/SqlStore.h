// The store's statements, written once over a Connection of either engine.
#pragma once

#include <memory>
#include <mutex>

#include "Connection.h"
#include "px3700/store/Store.h"

namespace px3700::store {

class SqlStore final : public Store {
public:
    // Takes the open connection and brings the schema up to `migrations`; or,
    // `readOnly`, checks that it is there already. Throws Failure.
    SqlStore(std::unique_ptr<Connection> connection, const std::vector<Migration>& migrations,
             bool readOnly = false);

    const char* Engine() const noexcept override;
    int SchemaVersion() override;
    void Append(TransitRow& row) override;
    std::optional<TransitRow> LastTransit(const std::string& host, const std::string& line,
                                          int terminal) override;
    using Store::Decisions;
    using Store::Transits;
    void Transits(const RowWindow& window,
                  const std::function<void(const TransitRow&)>& each) override;
    void PutCards(const std::vector<AllowedCard>& cards, bool replaceAll) override;
    bool RemoveCard(std::int64_t code) override;
    std::optional<AllowedCard> FindCard(std::int64_t code) override;
    std::vector<AllowedCard> Cards() override;
    void RecordDecision(const DecisionRow& row) override;
    void Decisions(const RowWindow& window,
                   const std::function<void(const DecisionRow&)>& each) override;
    void RecordState(const StateRow& row) override;
    std::vector<StateRow> States() override;
    std::vector<TerminalSummary> Summaries(Time since) override;

private:
    void Migrate(const std::vector<Migration>& migrations);
    void CheckSchema(const std::vector<Migration>& migrations);
    int VersionLocked();
    // The rows of `table` in the window (`timeColumn` in [since, until), after
    // its id, up to its limit), by id, page by page; `each` returns the id of
    // the row it took.
    void Paged(const std::string& columns, const std::string& table, const RowWindow& window,
               const char* timeColumn, const std::function<std::int64_t(const Row&)>& each);

    std::mutex mutex_;
    std::unique_ptr<Connection> db_;
};

} // namespace px3700::store
