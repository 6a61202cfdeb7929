// The seams between the stand-in's handle kinds: the serial handle table, the
// events and the active clock, for the wait functions (Events.cpp).
#pragma once

#include "win32/SerialDevice.h"
#include "win32/windows.h"

namespace win32 {

// The device behind a live serial handle, or null. Thread safety: any thread.
SerialDevice* SerialDeviceOf(HANDLE handle);

// Closes h if it is a live event; false when it is none.
bool CloseEvent(HANDLE h);

// Whether the system's clock is the active one (no test clock installed).
bool SystemClockActive();

} // namespace win32
