// The Win32 rule for the total time-out of a read, as a table of cases shared by
// the stand-in's test (on the virtual clock) and the Windows build's test (timed
// on the real API under wine), so that both are held to the same figures.
#pragma once

#include <cstdint>
#include <ostream>

#include "win32/windows.h"

namespace px3700::testing {

struct ReadTimeoutCase {
    const char* name;
    COMMTIMEOUTS timeouts;
    DWORD bytes;           // asked for; none arrive
    std::uint64_t waitsMs; // ReadTotalTimeoutMultiplier * bytes + ReadTotalTimeoutConstant
    bool longWait;         // too long to time on every run of the real API
};

inline void PrintTo(const ReadTimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The component's own settings first: one empty one-byte read waits 5000 x 1 + 1000 ms.
inline const ReadTimeoutCase kReadTimeoutCases[] = {
    {"one_byte", {MAXDWORD, 5000, 1000, 10, 1000}, 1, 6000, false},
    {"three_bytes", {MAXDWORD, 5000, 1000, 10, 1000}, 3, 16000, true},
    {"constant_only", {MAXDWORD, 0, 250, 0, 0}, 8, 250, false},
    {"return_at_once", {MAXDWORD, 0, 0, 0, 0}, 1, 0, false},
};

} // namespace px3700::testing
