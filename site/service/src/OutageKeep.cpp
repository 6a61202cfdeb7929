// The allow list and the decisions a service keeps through a store outage.
#include "px3700/service/OutageKeep.h"

#include "px3700/host/Line.h"

namespace px3700::service {

void KeptAllowList::Replace(std::vector<store::AllowedCard> cards) {
    std::map<std::int64_t, store::AllowedCard> read;
    for (store::AllowedCard& card : cards)
        read[card.code] = std::move(card);
    std::lock_guard<std::mutex> lock(mutex_);
    cards_.swap(read);
    have_ = true;
    readAtMs_ = host::Line::NowMs();
}

void KeptAllowList::Put(std::int64_t code, const std::optional<store::AllowedCard>& card) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (card)
        cards_[code] = *card;
    else
        cards_.erase(code);
}

std::optional<store::AllowedCard> KeptAllowList::Find(std::int64_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = cards_.find(code);
    if (found == cards_.end())
        return std::nullopt;
    return found->second;
}

bool KeptAllowList::Have() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return have_;
}

std::optional<std::uint64_t> KeptAllowList::AgeMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!have_)
        return std::nullopt;
    return host::Line::NowMs() - readAtMs_;
}

bool KeptDecisions::Keep(const store::DecisionRow& row) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return KeepLocked(row);
}

bool KeptDecisions::KeepBehindOthers(const store::DecisionRow& row) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows_.empty())
        return false;
    KeepLocked(row);
    return true;
}

bool KeptDecisions::KeepLocked(const store::DecisionRow& row) noexcept {
    bool dropped = false;
    if (most_ == 0 || rows_.size() >= most_) {
        if (rows_.empty())
            return true;
        rows_.pop_front();
        dropped = true;
    }
    try {
        rows_.emplace_back(next_++, row);
    } catch (...) {
        return true;
    }
    return dropped;
}

std::int64_t KeptDecisions::RecordSome(store::Store& store) {
    std::unique_lock<std::mutex> recording(recording_, std::try_to_lock);
    if (!recording.owns_lock())
        return 0;
    const auto end = std::chrono::steady_clock::now() + kRecordSlice;
    std::int64_t recorded = 0;
    do {
        std::pair<std::uint64_t, store::DecisionRow> first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (rows_.empty())
                break;
            first = rows_.front();
        }
        store.RecordDecision(first.second);
        ++recorded;
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the recording thread takes rows out, but Keep may have dropped
        // this one meanwhile to make room.
        if (!rows_.empty() && rows_.front().first == first.first)
            rows_.pop_front();
    } while (std::chrono::steady_clock::now() < end);
    return recorded;
}

std::size_t KeptDecisions::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_.size();
}

} // namespace px3700::service
