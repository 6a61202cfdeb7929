// The stand-in's translation of the system's reasons (errno) into Win32 error codes.
#pragma once

#include "win32/windows.h"

namespace win32 {

// The Win32 code that Windows gives for the same reason as the errno value e;
// ERROR_GEN_FAILURE for a reason with no counterpart. Thread safety: pure.
DWORD Win32ErrorFromErrno(int e);

// The Windows text of a Win32 code (without CR LF), or null when the stand-in has
// none. Thread safety: pure; the text is static.
const char* SystemMessage(DWORD code);

} // namespace win32
