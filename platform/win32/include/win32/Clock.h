// The clock behind Sleep and behind the waits of test devices. Real by default; a
// test installs a VirtualClock so that pauses and time-outs take no wall time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "win32/windows.h"

namespace win32 {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;
    virtual void SleepMs(DWORD ms) = 0;
};

// The clock that Sleep uses now.
Clock& ActiveClock();

// Time that moves only when something sleeps on it.
class VirtualClock final : public Clock {
public:
    std::uint64_t NowMs() override { return now_.load(); }
    void SleepMs(DWORD ms) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        }
        now_ += ms;
    }
    void Advance(std::uint64_t ms) { now_ += ms; }
    // Every SleepMs so far, in order.
    std::vector<DWORD> Sleeps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    std::atomic<std::uint64_t> now_{0};
    mutable std::mutex mutex_;
    std::vector<DWORD> sleeps_;
};

// Installs a clock as the active one for its lifetime.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

} // namespace win32
