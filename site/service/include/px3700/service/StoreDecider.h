// The poller's card decisions from the allow list in the store: read at every
// card request, so that a change takes effect at the next card read; and,
// while the store is down, from the last allow list read, for a time the site
// sets, before every card is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "px3700/host/Poller.h"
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
    StoreDecider(store::Store& store, std::string host, std::string line, std::string refusal,
                 StoreOutage* outage = nullptr,
                 std::chrono::milliseconds keep = kDefaultKeptAllowList);

    // Admits a card that is listed and valid at the request's time with its
    // TPR, PNR and message; refuses any other. Records the decision in the
    // store; a failure to record it does not change the verdict. The verdict's
    // reason is the outcome's text ("admitted", "not_listed", ...,
    // "store_failed" when there is no list to decide from). Without an outage
    // its problem is the store's failure, when one was met; with one, a
    // failure is the outage's (reported once by it), and a decision from the
    // kept list is not recorded in the store (it is down): FromKeptList() says
    // it, and the front end logs it.
    host::Verdict Decide(const host::CardRequest& request) noexcept override;

    // With an outage: reads the allow list again when it is older than
    // kKeptListRefresh and the store is up. The line calls it after each round,
    // so that the kept list is fresh when the store goes down. Never throws.
    void KeepFresh() noexcept;

    // Whether the last decision came from the kept list (the store down).
    bool FromKeptList() const { return fromKept_; }

private:
    // Reads the whole list into kept_; throws store::Failure.
    void ReadList();
    std::optional<store::AllowedCard> FromStore(std::int64_t code);
    std::optional<store::AllowedCard> FromKept(std::int64_t code) const;

    store::Store& store_;
    std::string host_;
    std::string line_;
    std::string refusal_;
    StoreOutage* outage_;
    std::chrono::milliseconds keep_;
    std::map<std::int64_t, store::AllowedCard> kept_;
    bool haveList_ = false;
    std::uint64_t readAtMs_ = 0; // on the line's clock
    bool fromKept_ = false;
};

} // namespace px3700::service
