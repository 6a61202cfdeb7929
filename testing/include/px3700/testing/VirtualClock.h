// A virtual clock for tests: time moves only when something sleeps on it, so a
// pause of Sleep or a read time-out of a test device takes no wall time and the
// time it would have taken can be asserted.
//
//   px3700::testing::VirtualClock clock;
//   px3700::testing::ScopedClock installed(clock);
//   Sleep(1000);                         // returns at once
//   EXPECT_EQ(clock.NowMs(), 1000u);
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "win32/Clock.h"

namespace px3700::testing {

// Starts at 0 ms. Thread safety: every member may be called from any thread.
class VirtualClock final : public win32::Clock {
public:
    std::uint64_t NowMs() override { return now_.load(); }
    // Records the pause and moves the time on by ms, without waiting.
    void SleepMs(DWORD ms) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        }
        now_ += ms;
    }
    // Moves the time on without recording a pause.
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

// Installs a clock as the active one for its lifetime and puts the previous one
// back when it ends. Scopes nest; end them in reverse order.
class ScopedClock {
public:
    explicit ScopedClock(win32::Clock& clock) : previous_(win32::InstallClock(&clock)) {}
    ~ScopedClock() { win32::InstallClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    win32::Clock* previous_;
};

} // namespace px3700::testing
