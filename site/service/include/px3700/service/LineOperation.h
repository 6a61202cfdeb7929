// An operation a client asks of a running line (a card-memory walk, a clock
// set, a raw exchange): the line's own thread runs it between two rounds, step
// by step, so that the other terminals of the line keep their turns; the
// client waits for it within a bound, and gives it up after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "px3700/host/Line.h"

namespace px3700::service {

// Why an operation failed, for a client that answers each case its own way.
struct OperationError {
    // What kind of failure: one of the k... codes of LineOperation, or another
    // a step names; empty for a failure of no particular kind.
    std::string code;
    // What happened, in words.
    std::string message;
    // The terminal's reply behind it (a refusal's), empty for none.
    std::string reply;
};

class LineOperation {
public:
    // One step on the line: sets `result` (or fails through `error`) and
    // returns true when the operation is over, false to be called again after
    // the next round. Called on the line's thread only; must not throw.
    using Step =
        std::function<bool(host::Line& line, nlohmann::ordered_json& result, std::string& error)>;
    // The same, with the kind of failure named.
    using CodedStep = std::function<bool(host::Line& line, nlohmann::ordered_json& result,
                                         OperationError& error)>;

    // The codes the operation itself gives: the line is not polled (not open
    // now, or it stopped) and the operation never ran to its end; the client's
    // wait ran out.
    static constexpr const char* kUnavailable = "unavailable";
    static constexpr const char* kTimedOut = "timed_out";

    explicit LineOperation(Step step);
    explicit LineOperation(CodedStep step) : step_(std::move(step)) {}

    // Runs one step (the line's thread); true when the operation is over.
    bool RunStep(host::Line& line) noexcept;
    // Ends it without a step: the line stopped, or the client gave up.
    void Abandon(const std::string& why) noexcept;
    // Whether the client gave up (the line drops it at its next gap).
    bool Abandoned() noexcept;

    // Waits until it is over, at most `bound`; false when it is not (the
    // operation is then abandoned). Any thread but the line's.
    bool Wait(std::chrono::milliseconds bound);
    // After Wait: the result, or the error (empty for none) and its code.
    const nlohmann::ordered_json& Result() const { return result_; }
    const std::string& Error() const { return error_.message; }
    const std::string& ErrorCode() const { return error_.code; }
    const std::string& ErrorReply() const { return error_.reply; }

private:
    CodedStep step_;
    std::mutex mutex_;
    std::condition_variable over_;
    bool done_ = false;
    nlohmann::ordered_json result_;
    OperationError error_;
};

} // namespace px3700::service
