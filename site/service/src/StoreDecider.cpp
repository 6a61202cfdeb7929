// Deciding card reads from the stored allow list, or from the list kept while
// the store is down; and the decisions the store did not take, kept for it.
#include "px3700/service/StoreDecider.h"

#include "px3700/service/Values.h"

namespace px3700::service {

StoreDecider::StoreDecider(store::Store& store, std::string host, std::string line,
                           std::string refusal, StoreOutage* outage, std::chrono::milliseconds keep,
                           OutageKeep* kept)
    : store_(store), host_(std::move(host)), line_(std::move(line)), refusal_(std::move(refusal)),
      outage_(outage), keep_(keep) {
    if (kept == nullptr) {
        own_ = std::make_unique<OutageKeep>();
        kept = own_.get();
    }
    kept_ = kept;
}

void StoreDecider::ReadList() {
    kept_->allowList.Replace(store_.Cards());
}

void StoreDecider::Record(const store::DecisionRow& row) {
    KeptDecisions& kept = kept_->decisions;
    if (kept.Waiting() > 0)
        kept.RecordSome(store_);
    // Those still waiting (more than a slice, or another line recording them)
    // go first: this one joins them.
    if (!kept.KeepBehindOthers(row))
        store_.RecordDecision(row);
}

void StoreDecider::KeepFresh() noexcept {
    if (!outage_ || outage_->Down())
        return;
    try {
        if (kept_->decisions.Waiting() > 0)
            kept_->decisions.RecordSome(store_);
        const auto age = kept_->allowList.AgeMs();
        if (age && *age < static_cast<std::uint64_t>(kKeptListRefresh.count()))
            return;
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
    const auto age = kept_->allowList.AgeMs();
    if (!age || *age >= static_cast<std::uint64_t>(kKeptListRefresh.count())) {
        ReadList();
        return kept_->allowList.Find(code);
    }
    // The card as the store has it now, and so in the kept list too.
    auto card = store_.FindCard(code);
    kept_->allowList.Put(code, card);
    return card;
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
    } else if (outage_) {
        const auto age = kept_->allowList.AgeMs();
        if (age && *age < static_cast<std::uint64_t>(keep_.count())) {
            // The store is down: the list read last decides, windows and all.
            fromKept_ = true;
            card = kept_->allowList.Find(request.CDA);
            outcome = store::Judge(card, request.received);
        }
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
    try {
        const store::DecisionRow row{host_,       line_,   request.terminal,
                                     request.CDA, outcome, request.received};
        if (decided || !outage_) {
            try {
                if (outage_)
                    Record(row);
                else
                    store_.RecordDecision(row);
                recorded = true;
            } catch (const std::exception& e) {
                if (failure.empty())
                    failure = e.what();
            }
        }
        // An audit of the day has every card read: one the store did not
        // take waits for it.
        if (outage_ && !recorded)
            outage_->DecisionKept(kept_->decisions.Keep(row) ? 1 : 0);
    } catch (...) { // no memory for the row: the verdict stands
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
