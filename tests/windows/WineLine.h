// What the line tests of the Windows build share: the COM port they were given
// and a clock fine enough to time the real API.
#pragma once

#include <string>

namespace px3700::testing {

// The port named by --port=COMn on the command line (the test's main reads it),
// COM5 without one.
const std::string& TestPort();

// Milliseconds of wall time from QueryPerformanceCounter: Windows' tick (about
// 16 ms) is too coarse for GetTickCount.
double NowMs();

// How far past the expected time a loaded machine may make a wait of the real API
// end, and how early Windows may end one (a tick).
constexpr double kLateMarginMs = 1500.0;
constexpr double kEarlyMarginMs = 20.0;

} // namespace px3700::testing
