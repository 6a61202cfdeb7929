// Text that came from outside (a terminal's fields, a file, the store) as it
// may go into a line for a person: on a terminal or in a log, a control
// character or an escape sequence ("\x1B[2J") would act on what shows it, and
// a NUL, CR or LF would cut or split the line.
#pragma once

#include <string>
#include <string_view>

namespace px3700::service {

// `text` (UTF-8) with each control character, U+0000 to U+001F and U+007F to
// U+009F, written as the trace writes bytes: "\r", "\n", else "\xHH" with
// its code; a byte that is not part of UTF-8 as "\xHH" too; a backslash as
// "\\", so that what is shown tells what was there. Every other character is
// kept as it is.
//
// Thread safety: none needed (a pure function).
std::string ShownText(std::string_view text);

} // namespace px3700::service
