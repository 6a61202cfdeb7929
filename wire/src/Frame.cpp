// Building a request frame and its fit limit; the head that names a terminal.
#include "px3700/wire/Frame.h"

#include "TextWriter.h"
#include "px3700/wire/Checksum.h"

namespace px3700::wire {

// "%03d" of the terminal number.
constexpr std::size_t kTerminalDigits = 3;

namespace {

void PutHead(detail::TextWriter& out, int terminal) {
    out.Put(kHeadLetter);
    out.PutInt(terminal, kTerminalDigits);
    out.Put(kHeadEnd);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// How many characters after the 'L' are a head's number: an optional minus sign
// right after the 'L', then digits.
std::size_t NumberLength(std::string_view text) {
    std::size_t i = 1;
    if (i < text.size() && text[i] == '-')
        ++i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i - 1;
}

} // namespace

const char* ToText(FrameError e) noexcept {
    switch (e) {
    case FrameError::ok:
        return "ok";
    case FrameError::too_long:
        return "command too long for a frame";
    case FrameError::line_break:
        return "command holds a line break";
    case FrameError::nul_inside:
        return "command holds a NUL";
    }
    return "unknown frame error";
}

FrameError BuildFrame(int terminal, std::string_view command, char (&out)[kBufferSize],
                      std::size_t& length) noexcept {
    // One pass: a line break anywhere wins over a NUL.
    bool nul = false;
    for (char c : command) {
        if (c == '\r' || c == '\n')
            return FrameError::line_break;
        nul = nul || c == '\0';
    }
    if (nul)
        return FrameError::nul_inside;

    detail::TextWriter frame(out, sizeof out);
    PutHead(frame, terminal);
    frame.Put(command);
    frame.Put(',');
    // The checksummed part must fit with its NUL before it can be summed.
    const std::size_t part = frame.length();
    if (part >= sizeof out)
        return FrameError::too_long;
    frame.PutInt(Checksum(std::string_view(out, part)), kChecksumDigits);
    frame.Put('\r');
    length = frame.Finish();
    return length < sizeof out ? FrameError::ok : FrameError::too_long;
}

std::size_t CommandRoom(std::string_view command) noexcept {
    bool negative = false;
    for (char c : command)
        negative = negative || static_cast<unsigned char>(c) >= 0x80;
    // The head of a terminal in range, the comma, the checksum, the CR, the NUL.
    const std::size_t head = 1 + kTerminalDigits + 1;
    const std::size_t checksum = negative ? kMaxChecksumChars : kChecksumDigits;
    return kBufferSize - head - 1 - checksum - 1 - 1;
}

std::size_t HeadLength(std::string_view text) noexcept {
    if (text.empty() || text[0] != kHeadLetter)
        return 0;
    const std::size_t number = NumberLength(text);
    const bool digits = number > 0 && IsDigit(text[number]); // not a sign alone
    if (!digits || number < kTerminalDigits || number + 1 >= text.size() ||
        text[number + 1] != kHeadEnd)
        return 0;
    return number + 2;
}

bool IsHeadOf(std::string_view text, int terminal) noexcept {
    char head[kMaxHead + 1];
    detail::TextWriter writer(head, sizeof head);
    PutHead(writer, terminal);
    const std::size_t length = writer.Finish();
    return text.substr(0, length) == std::string_view(head, length);
}

bool MayBeginHead(std::string_view text) noexcept {
    if (text.empty())
        return true;
    if (text[0] != kHeadLetter)
        return false;
    return NumberLength(text) + 1 == text.size() || HeadLength(text) > 0;
}

bool CommandFits(int terminal, std::string_view command) noexcept {
    char frame[kBufferSize];
    std::size_t length = 0;
    return BuildFrame(terminal, command, frame, length) == FrameError::ok;
}

} // namespace px3700::wire
