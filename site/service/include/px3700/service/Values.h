// Numbers and texts as they go to a terminal: 32-bit decimals, Latin-1 bytes,
// and the length a command text may have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "px3700/wire/Limits.h"

namespace px3700::service {

// Bad input from the command line or from a file: the program ends with exit
// status 2, before anything goes on the line. what() names the option, or the
// file and line, and the bad value.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "FILE:LINE: what" for a fault in a file.
std::string At(const std::string& file, int line, const std::string& what);

// A decimal integer that fits 32 bits: an optional sign and digits, blanks
// around it allowed; nothing else.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// The terminal shows and stamps 8-bit Latin-1 texts; files and the screen hold
// UTF-8. Empty when the text is not UTF-8 or holds a character above U+00FF.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);
std::string Latin1ToUtf8(std::string_view latin1);

// Why a command text cannot be sent, or empty when it can: a line break, or
// more characters than fit the frame of any terminal (wire::CommandRoom).
std::string CommandProblem(std::string_view command);

// A command text as one of the protocol's formatters (px3700/wire/Commands.h)
// wrote it into an area of kBufferSize bytes: as much as the area held, and the
// length the whole text has, which may be more.
struct CommandText {
    std::string text;
    std::size_t length = 0;
};
template <class Formatter> CommandText Formatted(Formatter format) {
    char area[px3700::wire::kBufferSize];
    const std::size_t length = format(area);
    return {std::string(area, length < sizeof area ? length : sizeof area - 1), length};
}
// Why it cannot be sent (its whole length counts), or empty when it can.
std::string CommandProblem(const CommandText& command);

// Why a text cannot stand in one field of a command (a comma would split it, a
// line break would end the frame), or empty when it can.
std::string FieldProblem(std::string_view latin1);

} // namespace px3700::service
