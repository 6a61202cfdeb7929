// ErrorText over FormatMessageA: one source for Windows and the stand-in.
#include "win32/ErrorText.h"

namespace win32 {

std::string ErrorText(DWORD code) {
    const DWORD saved = GetLastError();
    // Long enough for every system text in any language Windows ships.
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    SetLastError(saved);
    if (length == 0)
        return "Unknown error " + std::to_string(code);
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    return std::string(text, length);
}

} // namespace win32
