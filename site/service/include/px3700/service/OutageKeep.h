// What a service keeps in memory while its store is down, shared by all its
// lines and outliving any of them, so that a line restarted during an outage
// (a reload that changed it, a run that failed) starts with it: the allow list
// as last read, which decides the cards meanwhile, and the decisions taken
// without the store, recorded in it, oldest first, once it answers again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "px3700/store/Store.h"

namespace px3700::service {

// The allow list as last read from the store, with when it was read (on the
// line's clock, host::Line::NowMs). Any thread.
class KeptAllowList {
public:
    // The whole list, read now.
    void Replace(std::vector<store::AllowedCard> cards);
    // One card as the store has it now (empty: no longer listed).
    void Put(std::int64_t code, const std::optional<store::AllowedCard>& card);
    std::optional<store::AllowedCard> Find(std::int64_t code) const;
    // Whether a list was ever read.
    bool Have() const;
    // Milliseconds since the whole list was read; none when it never was.
    std::optional<std::uint64_t> AgeMs() const;

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, store::AllowedCard> cards_;
    bool have_ = false;
    std::uint64_t readAtMs_ = 0;
};

// Card decisions the store did not take, waiting for it, in the order taken.
// Any thread.
class KeptDecisions {
public:
    // How many decisions are kept at most: a day of a busy site's doors
    // (several a minute at each of dozens of terminals) in a few megabytes.
    // Past it the oldest are dropped, and counted.
    static constexpr std::size_t kMostKept = 50000;
    // How long one call of RecordSome may hold the line: the doors wait for
    // their turn meanwhile, and the rest goes at the next call.
    static constexpr std::chrono::milliseconds kRecordSlice{100};

    explicit KeptDecisions(std::size_t most = kMostKept) : most_(most) {}

    // Keeps `row` after the others; true when the oldest had to be dropped
    // for it. Never throws (no memory for it: it is the one dropped).
    bool Keep(const store::DecisionRow& row) noexcept;
    // Keeps `row` only when others wait, so that it is recorded after them;
    // false (not kept) when none waits.
    bool KeepBehindOthers(const store::DecisionRow& row) noexcept;
    // Records the decisions kept in `store`, oldest first, each once, for at
    // most kRecordSlice (at least one); returns how many. The first that the
    // store refuses stays first, and the store's failure is thrown
    // (std::exception). A call while another thread records returns 0.
    std::int64_t RecordSome(store::Store& store);
    std::size_t Waiting() const;

private:
    bool KeepLocked(const store::DecisionRow& row) noexcept; // Keep, with mutex_ held

    std::size_t most_;
    mutable std::mutex mutex_;
    std::mutex recording_;
    // Each row with its number in the order kept.
    std::deque<std::pair<std::uint64_t, store::DecisionRow>> rows_;
    std::uint64_t next_ = 0;
};

// What the lines of one service share through an outage.
struct OutageKeep {
    explicit OutageKeep(std::size_t mostDecisions = KeptDecisions::kMostKept)
        : decisions(mostDecisions) {}
    KeptAllowList allowList;
    KeptDecisions decisions;
};

} // namespace px3700::service
