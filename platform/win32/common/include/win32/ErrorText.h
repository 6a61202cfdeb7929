// A readable text for a Win32 error code, the same call on Windows and on the
// stand-in, so that a host's message carrying the code reads alike on both.
#pragma once

#include <string>

#include "win32/windows.h"

namespace win32 {

// The system's text for code (FormatMessageA from the system's table), without its
// trailing line break, e.g. ErrorText(ERROR_FILE_NOT_FOUND) is "The system cannot
// find the file specified."; "Unknown error <code>" when the system has no text.
// Windows words a text in the user's language; the stand-in in English as Windows
// does. Thread safety: may be called from any thread; it leaves GetLastError() as
// it was.
std::string ErrorText(DWORD code);

} // namespace win32
