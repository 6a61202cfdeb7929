// The clock behind Sleep: the one seam through which a test library makes pauses
// and time-outs take no wall time. The runtime holds only the interface and the
// system clock; px3700_testing (px3700/testing/VirtualClock.h) brings a virtual one.
#pragma once

#include <cstdint>

#include "win32/windows.h"

namespace win32 {

// A source of monotonic milliseconds that can also pause the caller.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary fixed point; never goes back.
    virtual std::uint64_t NowMs() = 0;
    // Pauses the calling thread for ms milliseconds (of this clock's time).
    virtual void SleepMs(DWORD ms) = 0;
};

// The clock that Sleep and the test devices use now: the system's steady clock
// unless one was installed. Thread safety: may be called from any thread.
Clock& ActiveClock();

// Makes clock the active one and returns the one it replaces; null restores the
// system clock. The caller keeps clock alive while it is installed. Thread safety:
// the swap is atomic, but a thread already sleeping on the old clock goes on
// sleeping there.
Clock* InstallClock(Clock* clock);

} // namespace win32
