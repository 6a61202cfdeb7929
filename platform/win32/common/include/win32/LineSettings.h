// The settings of a terminal line in a DCB, written once for the component and the
// host engine: both read the port's DCB, set these fields and write it back with
// SetCommState. The same on the stand-in and on the real Win32 API.
#pragma once

#include "win32/windows.h"

namespace win32 {

// Sets baud, 8 data bits, no parity bit, one stop bit, no flow control (neither
// CTS/DSR nor XON/XOFF), DTR and RTS on, binary mode, no error replacement and no
// NUL stripping. Leaves every other field of dcb as it was read. Thread safety:
// touches only dcb.
inline void SetLineSettings(DCB& dcb, DWORD baud) noexcept {
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fParity = 1; // parity checking on, as the line has always been set; NOPARITY decides
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

} // namespace win32
