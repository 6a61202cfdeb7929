// The active clock and Sleep on it; the system's steady clock by default.
#include "win32/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Waitable.h"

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

bool SystemClockActive() {
    return Active().load() == &System();
}

Clock* InstallClock(Clock* clock) {
    Clock* previous = Active().exchange(clock != nullptr ? clock : &System());
    return previous == &System() ? nullptr : previous;
}

} // namespace win32

void WINAPI Sleep(DWORD dwMilliseconds) {
    win32::ActiveClock().SleepMs(dwMilliseconds);
}

ULONGLONG WINAPI GetTickCount64() {
    return win32::ActiveClock().NowMs();
}
