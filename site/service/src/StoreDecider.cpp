// Deciding card reads from the stored allow list, or from the list kept while
// the store is down.
#include "px3700/service/StoreDecider.h"

#include "px3700/service/Values.h"

namespace px3700::service {

StoreDecider::StoreDecider(store::Store& store, std::string host, std::string line,
                           std::string refusal, StoreOutage* outage, std::chrono::milliseconds keep)
    : store_(store), host_(std::move(host)), line_(std::move(line)), refusal_(std::move(refusal)),
      outage_(outage), keep_(keep) {}

void StoreDecider::ReadList() {
    std::map<std::int64_t, store::AllowedCard> cards;
    for (store::AllowedCard& card : store_.Cards())
        cards[card.code] = std::move(card);
    kept_ = std::move(cards);
    haveList_ = true;
    readAtMs_ = host::Line::NowMs();
}

void StoreDecider::KeepFresh() noexcept {
    if (!outage_ || outage_->Down())
        return;
    if (haveList_ &&
        host::Line::NowMs() - readAtMs_ < static_cast<std::uint64_t>(kKeptListRefresh.count()))
        return;
    try {
        ReadList();
        outage_->Answered();
    } catch (const std::exception& e) {
        outage_->Failed(e.what());
    } catch (...) {
        outage_->Failed("unknown failure");
    }
}

std::optional<store::AllowedCard> StoreDecider::FromStore(std::int64_t code) {
    if (!outage_)
        return store_.FindCard(code);
    if (!haveList_ ||
        host::Line::NowMs() - readAtMs_ >= static_cast<std::uint64_t>(kKeptListRefresh.count())) {
        ReadList();
        return FromKept(code);
    }
    // The card as the store has it now, and so in the kept list too.
    auto card = store_.FindCard(code);
    if (card)
        kept_[code] = *card;
    else
        kept_.erase(code);
    return card;
}

std::optional<store::AllowedCard> StoreDecider::FromKept(std::int64_t code) const {
    const auto found = kept_.find(code);
    if (found == kept_.end())
        return std::nullopt;
    return found->second;
}

host::Verdict StoreDecider::Decide(const host::CardRequest& request) noexcept {
    host::Verdict verdict;
    verdict.message.assign(refusal_);
    fromKept_ = false;
    std::optional<store::AllowedCard> card;
    store::Outcome outcome = store::Outcome::store_failed;
    std::string failure;
    bool decided = false;
    const bool tried = !outage_ || outage_->Due();
    if (tried) {
        try {
            card = FromStore(request.CDA);
            decided = true;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
    }
    if (decided) {
        outcome = store::Judge(card, request.received);
    } else if (outage_ && haveList_ &&
               host::Line::NowMs() - readAtMs_ < static_cast<std::uint64_t>(keep_.count())) {
        // The store is down: the list read last decides, windows and all.
        fromKept_ = true;
        card = FromKept(request.CDA);
        outcome = store::Judge(card, request.received);
        outage_->DecidedFromKeptList();
    }
    // Otherwise no list to decide from, or one kept too long: closed.
    if (outcome == store::Outcome::admitted) {
        verdict.admit = true;
        verdict.TPR = card->TPR;
        verdict.PNR = card->PNR;
        // Cards are checked for Latin-1 when they are added; a text put in
        // by other means that is not goes out empty rather than mangled.
        try {
            verdict.message.assign(px3700::service::Utf8ToLatin1(card->message).value_or(""));
        } catch (...) {
            verdict.message.assign("");
        }
    }
    verdict.reason.assign(store::ToText(outcome));
    // The store answered when it both gave the card and took the decision (a
    // full disk reads but does not write: still down).
    bool recorded = false;
    if (decided || !outage_) {
        try {
            store_.RecordDecision(
                {host_, line_, request.terminal, request.CDA, outcome, request.received});
            recorded = true;
        } catch (const std::exception& e) {
            if (failure.empty())
                failure = e.what();
        }
    }
    if (outage_ && tried) {
        if (decided && recorded)
            outage_->Answered();
        else
            outage_->Failed(failure);
    }
    // With an outage, its failures are said by it, once.
    if (!outage_ && !failure.empty())
        verdict.problem = host::Error(host::Errc::store_failed, 0, failure);
    return verdict;
}

} // namespace px3700::service
