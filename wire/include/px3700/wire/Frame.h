// Building the request frame of a command for one terminal:
// "L%03d:%s," followed by its checksum written "%04d" and a CR; and the head
// that begins every frame and every reply, and names the terminal.
#pragma once

#include <cstddef>
#include <string_view>

#include "px3700/wire/Limits.h"

namespace px3700::wire {

// Why a command cannot go on the line.
enum class FrameError {
    ok,         // the frame was built
    too_long,   // the frame and its NUL would not fit kBufferSize bytes
    line_break, // the command holds a CR or LF, which would end the frame early
    nul_inside, // the command holds a NUL, which a terminal would never see
};

// A short neutral description of e ("ok", "command too long for a frame", ...);
// never null, static storage.
const char* ToText(FrameError e) noexcept;

// Builds the frame of command for terminal into out: "L", the terminal number
// with at least three digits ("%03d", so -1 gives "L-01"), ':', the command, ',',
// the checksum of all that with "%04d", and a CR, then a NUL (not part of the
// frame). The fit is the frame's real length: a terminal number of four digits or
// a negative checksum (five characters) leaves less room for the command; with
// terminals 0..999 and a four-character checksum a command of 68 characters fits.
// Result ok: out holds the frame and its NUL, length its characters (CR included,
// NUL excluded). Any other result: nothing was built, out and length are left in
// an unspecified state (never written past kBufferSize). Checked in this order:
// line_break, nul_inside, too_long. Pure, thread safe.
FrameError BuildFrame(int terminal, std::string_view command, char (&out)[kBufferSize],
                      std::size_t& length) noexcept;

// Whether BuildFrame would build the frame of command for terminal.
bool CommandFits(int terminal, std::string_view command) noexcept;

// The most characters a command like `command` may have so that its frame fits
// for every terminal from kMinTerminal to kMaxTerminal, whatever the checksum:
// for a check made before the terminal is known (a file of cards for a site).
// A byte above 0x7F counts negative in the sum, which may then take a minus
// sign; without one the checksum has kChecksumDigits. 68, or 67 with such a
// byte. Pure, thread safe.
std::size_t CommandRoom(std::string_view command) noexcept;

// The head: 'L', the terminal number with at least three digits ("%03d"), ':'.
// A terminal answers with the head of the request it answers, so the head of a
// reply says which terminal sent it.
constexpr char kHeadLetter = 'L';
constexpr char kHeadEnd = ':';
// The longest head: 'L', a minus sign and the ten digits of the lowest int, ':'.
constexpr std::size_t kMaxHead = 13;

// The length of the head text begins with ("L001:" 5, "L1000:" 6, "L-01:" 5):
// 'L', an optional minus sign, digits (three characters of sign and digits at
// least, as "%03d" writes them), ':'. 0 when text does not begin with a head.
// Pure, thread safe.
std::size_t HeadLength(std::string_view text) noexcept;

// Whether text begins with the head of terminal, exactly as BuildFrame writes it
// ("L012:" for 12, never "L12:" or "L0012:"). Pure, thread safe.
bool IsHeadOf(std::string_view text, int terminal) noexcept;

// Whether text could be the beginning of a head: it begins with one, or it is
// 'L' and then only what a head holds before its colon (a minus sign right after
// the 'L', digits). The empty text could. Pure, thread safe.
bool MayBeginHead(std::string_view text) noexcept;

} // namespace px3700::wire
