// Building a request frame and its fit limit.
#include "px3700/wire/Frame.h"

#include "TextWriter.h"
#include "px3700/wire/Checksum.h"

namespace px3700::wire {

// "%03d" of the terminal number, "%04d" of the checksum.
constexpr std::size_t kTerminalDigits = 3;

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
    frame.Put('L');
    frame.PutInt(terminal, kTerminalDigits);
    frame.Put(':');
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

bool CommandFits(int terminal, std::string_view command) noexcept {
    char frame[kBufferSize];
    std::size_t length = 0;
    return BuildFrame(terminal, command, frame, length) == FrameError::ok;
}

} // namespace px3700::wire
