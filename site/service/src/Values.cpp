/*
 * Converts typed text into numbers and Latin-1, and tells why a text cannot go into a frame. The
 * conversions that can fail return an empty optional, while the Problem functions return a
 * sentence, or an empty string when nothing is wrong. FieldProblem expects Latin-1, so UTF-8 input
 * goes through Utf8ToLatin1 first.
 */
#include "px3700/service/Values.h"

#include <limits>

#include "px3700/wire/Frame.h"

namespace px3700::service {

namespace wire = px3700::wire;

std::string At(const std::string& file, int line, const std::string& what) {
    return file + ":" + std::to_string(line) + ": " + what;
}

// Accepts blanks around the number, one sign and leading zeros: " +0042 " gives 42. A sign alone,
// or a blank after the sign, gives nothing.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    // Leading zeros are gone by now, so ten digits are enough for every 32-bit value, and the sum
    // below stays far within 64 bits.
    if (text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The sign is applied before the range check, so that -2147483648 is accepted while 2147483648
    // is not.
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Two-byte sequences C2 80 to C3 BF are U+0080 to U+00FF; anything else
        // is either above Latin-1 or not UTF-8.
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // For C3 A9 the lead byte gives C0 and the second byte 29, together E9.
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

// Cannot fail on its input, as each Latin-1 byte is a code point of its own: E9 becomes C3 A9. The
// result may be twice as long.
std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string CommandProblem(std::string_view command) {
    return CommandProblem(CommandText{std::string(command), command.size()});
}

// Compares the length the command carries, not the size of its text, with the room for that text.
// A length equal to the limit still fits.
std::string CommandProblem(const CommandText& command) {
    for (char c : command.text)
        if (c == '\r' || c == '\n')
            return "a command text cannot hold a line break";
    const std::size_t limit = wire::CommandRoom(command.text);
    if (command.length > limit)
        return "the command text would be " + std::to_string(command.length) +
               " characters, at most " + std::to_string(limit) + " fit a frame";
    return {};
}

// The first offending character from the left decides the answer; an empty text passes.
std::string FieldProblem(std::string_view latin1) {
    for (char c : latin1) {
        if (c == ',')
            return "a comma would split the text into two fields";
        if (c == '\r' || c == '\n')
            return "a line break would end the frame";
        if (c == '\0')
            return "a NUL would end the text";
    }
    return {};
}

} // namespace px3700::service
