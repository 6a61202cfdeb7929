#include "win32/Clock.h"

#include <chrono>
#include <thread>

namespace win32 {
namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock& System() {
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*>& Active() {
    static std::atomic<Clock*> active{&System()};
    return active;
}

} // namespace

Clock& ActiveClock() {
    return *Active().load();
}

ScopedClock::ScopedClock(Clock& clock) : previous_(Active().exchange(&clock)) {}
ScopedClock::~ScopedClock() {
    Active().store(previous_);
}

} // namespace win32

void WINAPI Sleep(DWORD dwMilliseconds) {
    win32::ActiveClock().SleepMs(dwMilliseconds);
}

ULONGLONG WINAPI GetTickCount64() {
    return win32::ActiveClock().NowMs();
}
