// Line and terminal states into the store.
#include "px3700/service/StateRecorder.h"

#include <chrono>
#include <exception>

namespace px3700::service {

StateRecorder::StateRecorder(store::Store& store, std::string host, std::string line,
                             std::vector<int> terminals, Failed failed)
    : store_(store), host_(std::move(host)), line_(std::move(line)),
      terminals_(std::move(terminals)), failed_(std::move(failed)) {}

void StateRecorder::Record(int terminal, bool up, const std::string& detail) noexcept {
    try {
        recorded_[terminal] = up;
        store_.RecordState({host_, line_, terminal, up, std::chrono::system_clock::now(), detail});
    } catch (const std::exception& e) {
        if (failed_)
            failed_(terminal, e.what());
    }
}

void StateRecorder::TerminalDown(int terminal, const std::string& why) noexcept {
    Record(terminal, false, why);
}

void StateRecorder::TerminalUp(int terminal) noexcept {
    Record(terminal, true, "");
}

void StateRecorder::LineLost(const std::string& why) noexcept {
    Record(store::kLineItself, false, why);
    for (int terminal : terminals_)
        Record(terminal, false, "line lost");
}

void StateRecorder::LineBack() noexcept {
    Record(store::kLineItself, true, "");
}

void StateRecorder::LineOpen() noexcept {
    Record(store::kLineItself, true, "");
}

void StateRecorder::LineStopped() noexcept {
    Record(store::kLineItself, false, "stopped");
}

void StateRecorder::AfterRound(const host::Poller& poller) noexcept {
    for (int terminal : terminals_) {
        const bool up = poller.IsUp(terminal);
        const auto known = recorded_.find(terminal);
        if (known == recorded_.end() || known->second != up)
            Record(terminal, up, up ? "" : "no answer");
    }
}

} // namespace px3700::service
