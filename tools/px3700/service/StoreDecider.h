// The poller's card decisions from the allow list in the store: read at every
// card request, so that a change takes effect at the next card read.
#pragma once

#include <string>

#include "Store.h"
#include "px3700/host/Poller.h"

namespace px3700::service {

class StoreDecider final : public host::Decider {
public:
    // `refusal` is the Latin-1 text sent with every refused card (not listed,
    // outside its validity, or the store unreachable). `store` is not owned.
    StoreDecider(store::Store& store, std::string host, std::string line, std::string refusal);

    // Admits a card that is listed and valid at the request's time with its
    // TPR, PNR and message; refuses any other. Records the decision in the
    // store; a failure to record it does not change the verdict. A store that
    // cannot be read refuses the card (outcome store_failed). The verdict's
    // reason is the outcome's text ("admitted", "not_listed", ...); its problem
    // the store's failure, when one was met.
    host::Verdict Decide(const host::CardRequest& request) noexcept override;

private:
    store::Store& store_;
    std::string host_;
    std::string line_;
    std::string refusal_;
};

} // namespace px3700::service
