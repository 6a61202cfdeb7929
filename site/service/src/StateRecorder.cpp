// Line and terminal states into the store.
#include "px3700/service/StateRecorder.h"

#include <chrono>
#include <exception>

namespace px3700::service {

StateRecorder::StateRecorder(store::Store& store, std::string host, std::string line,
                             std::vector<int> terminals, Failed failed, Clock now,
                             StoreOutage* outage)
    : store_(store), host_(std::move(host)), line_(std::move(line)),
      terminals_(std::move(terminals)), failed_(std::move(failed)), now_(std::move(now)),
      outage_(outage) {
    if (!now_)
        now_ = [] { return std::chrono::system_clock::now(); };
}

void StateRecorder::Record(int terminal, bool up, const std::string& detail) noexcept {
    try {
        recorded_[terminal] = up;
        store::StateRow row{host_, line_, terminal, up, now_(), detail};
        if (!outage_) {
            store_.RecordState(row);
            return;
        }
        // The newest state of a terminal is the one the store is to hold:
        // it waits with the others and goes when the store is due.
        waiting_[terminal] = std::move(row);
        RecordKept();
    } catch (const std::exception& e) {
        if (failed_)
            failed_(terminal, e.what());
    }
}

bool StateRecorder::RecordKept() noexcept {
    while (!waiting_.empty()) {
        if (!outage_->Due())
            return false;
        try {
            store_.RecordState(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            outage_->Answered();
        } catch (const std::exception& e) {
            outage_->Failed(e.what());
            return false;
        }
    }
    return true;
}

bool StateRecorder::IsDown(int terminal) const noexcept {
    const auto known = recorded_.find(terminal);
    return known != recorded_.end() && !known->second;
}

void StateRecorder::TerminalDown(int terminal, const std::string& why) noexcept {
    // Each retry in vain reports it again: the fall keeps its first time.
    if (!IsDown(terminal))
        Record(terminal, false, why);
}

void StateRecorder::TerminalUp(int terminal) noexcept {
    Record(terminal, true, "");
}

void StateRecorder::LineLost(const std::string& why) noexcept {
    Record(store::kLineItself, false, why);
    for (int terminal : terminals_)
        if (!IsDown(terminal))
            Record(terminal, false, "line lost");
}

void StateRecorder::LineBack() noexcept {
    Record(store::kLineItself, true, "");
}

void StateRecorder::LineOpen() noexcept {
    Record(store::kLineItself, true, "");
}

void StateRecorder::LineStopped() noexcept {
    Record(store::kLineItself, false, kStoppedDetail);
    // Nobody asks them any more: what they were when last seen is past.
    for (int terminal : terminals_)
        Record(terminal, false, kStoppedDetail);
}

void StateRecorder::LineRetired() noexcept {
    Record(store::kLineItself, false, kRetiredDetail);
    for (int terminal : terminals_)
        Record(terminal, false, kRetiredDetail);
}

void StateRecorder::AfterRound(const host::Poller& poller) noexcept {
    // The store back (a transit or a decision found it so): what it missed first.
    if (outage_ && !waiting_.empty() && !outage_->Down())
        RecordKept();
    for (int terminal : terminals_) {
        const bool up = poller.IsUp(terminal);
        const auto known = recorded_.find(terminal);
        if (known == recorded_.end() || known->second != up)
            Record(terminal, up, up ? "" : "no answer");
    }
}

} // namespace px3700::service
