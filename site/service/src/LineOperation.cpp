// An operation run on a line's thread, and its client's wait.
#include "px3700/service/LineOperation.h"

namespace px3700::service {

LineOperation::LineOperation(Step step)
    : step_([step = std::move(step)](host::Line& line, nlohmann::ordered_json& result,
                                     OperationError& error) {
          return step(line, result, error.message);
      }) {}

bool LineOperation::RunStep(host::Line& line) noexcept {
    // The result is built outside the lock: the client reads it only once done.
    nlohmann::ordered_json result;
    OperationError error;
    bool over = true;
    try {
        over = step_(line, result, error);
    } catch (const std::exception& e) {
        error = {"", e.what(), ""};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
        return true;
    if (!over)
        return false;
    done_ = true;
    result_ = std::move(result);
    error_ = std::move(error);
    over_.notify_all();
    return true;
}

void LineOperation::Abandon(const std::string& why) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
        return;
    done_ = true;
    try {
        error_ = {kUnavailable, why, ""};
    } catch (const std::exception&) {
    }
    over_.notify_all();
}

bool LineOperation::Abandoned() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

bool LineOperation::Wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (over_.wait_for(lock, bound, [this] { return done_; }))
        return true;
    done_ = true;
    error_ = {kTimedOut, "the operation took longer than " + std::to_string(bound.count()) + " ms",
              ""};
    return false;
}

} // namespace px3700::service
