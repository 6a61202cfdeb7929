// The poller's card decisions from the allow list in the store: read at every
// card request, so that a change takes effect at the next card read; and,
// while the store is down, from the last allow list read, for a time the site
// sets, before every card is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "px3700/host/Poller.h"
#include "px3700/service/OutageKeep.h"
#include "px3700/service/StoreSink.h"
#include "px3700/store/Store.h"

namespace px3700::service {

// How long a kept allow list decides cards while the store is down, when the
// site says nothing: a night and a day without the database keep the doors
// working.
constexpr std::chrono::hours kDefaultKeptAllowList{24};

// The kept allow list is read again from the store at most this often (at a
// card request, or after a round): a minute's change may miss it.
constexpr std::chrono::milliseconds kKeptListRefresh{60000};

class StoreDecider final : public host::Decider {
public:
    // `refusal` is the Latin-1 text sent with every refused card (not listed,
    // outside its validity, or no list to decide from). `store` and `outage`
    // are not owned. Without `outage` every decision reads the store, and a
    // store that cannot be read refuses the card. With it (shared with the
    // line's sink) the decider keeps the whole allow list, read again every
    // kKeptListRefresh while the store answers, and decides from it while the
    // store is down, until the list is older than `keep`; then it refuses.
    // `kept` (may be null, not owned; the service's, shared by its lines)
    // holds that list and the decisions the store did not take; without it
    // the decider keeps its own.
    StoreDecider(store::Store& store, std::string host, std::string line, std::string refusal,
                 StoreOutage* outage = nullptr,
                 std::chrono::milliseconds keep = kDefaultKeptAllowList,
                 OutageKeep* kept = nullptr);

    // Admits a card that is listed and valid at the request's time with its
    // TPR, PNR and message; refuses any other. Records the decision in the
    // store; a failure to record it does not change the verdict. The verdict's
    // reason is the outcome's text ("admitted", "not_listed", ...,
    // "store_failed" when there is no list to decide from). Without an outage
    // its problem is the store's failure, when one was met. With one, a
    // failure is the outage's (reported once by it), and a decision that the
    // store did not take (decided from the kept list, or from the store that
    // then failed to record it) is kept, with its own time, and recorded when
    // the store answers again, after those kept before it and before any new
    // one; FromKeptList() says whether it came from the kept list.
    host::Verdict Decide(const host::CardRequest& request) noexcept override;

    // With an outage, while the store is up: records decisions kept during
    // an outage (for at most KeptDecisions::kRecordSlice), then reads the
    // allow list again when it is older than kKeptListRefresh. The line calls
    // it after each round, so that the kept list is fresh when the store goes
    // down and the kept decisions reach the store soon after it is back.
    // Never throws.
    void KeepFresh() noexcept;

    // Whether the last decision came from the kept list (the store down).
    bool FromKeptList() const { return fromKept_; }

private:
    // Reads the whole list into the kept one; throws store::Failure.
    void ReadList();
    std::optional<store::AllowedCard> FromStore(std::int64_t code);
    // Records the decisions kept (one slice), then `row` after them; throws
    // store::Failure.
    void Record(const store::DecisionRow& row);

    store::Store& store_;
    std::string host_;
    std::string line_;
    std::string refusal_;
    StoreOutage* outage_;
    std::chrono::milliseconds keep_;
    std::unique_ptr<OutageKeep> own_; // when none is given
    OutageKeep* kept_;
    bool fromKept_ = false;
};

} // namespace px3700::service
