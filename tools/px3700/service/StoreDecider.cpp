// Deciding card reads from the stored allow list.
#include "StoreDecider.h"

#include "Values.h"

namespace px3700::service {

StoreDecider::StoreDecider(store::Store& store, std::string host, std::string line,
                           std::string refusal)
    : store_(store), host_(std::move(host)), line_(std::move(line)), refusal_(std::move(refusal)) {}

host::Verdict StoreDecider::Decide(const host::CardRequest& request) noexcept {
    host::Verdict verdict;
    verdict.message.assign(refusal_);
    store::Outcome outcome = store::Outcome::not_listed;
    std::string failure;
    try {
        const auto card = store_.FindCard(request.CDA);
        outcome = store::Judge(card, request.received);
        if (outcome == store::Outcome::admitted) {
            verdict.admit = true;
            verdict.TPR = card->TPR;
            verdict.PNR = card->PNR;
            // Cards are checked for Latin-1 when they are added; a text put in
            // by other means that is not goes out empty rather than mangled.
            verdict.message.assign(px3700host::Utf8ToLatin1(card->message).value_or(""));
        }
    } catch (const std::exception& e) {
        outcome = store::Outcome::store_failed;
        failure = e.what();
    }
    try {
        store_.RecordDecision(
            {host_, line_, request.terminal, request.CDA, outcome, request.received});
    } catch (const std::exception& e) {
        if (failure.empty())
            failure = e.what();
    }
    verdict.reason.assign(store::ToText(outcome));
    if (!failure.empty())
        verdict.problem = host::Error(host::Errc::store_failed, 0, failure);
    return verdict;
}

} // namespace px3700::service
