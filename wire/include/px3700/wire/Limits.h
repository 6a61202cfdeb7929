// The sizes and bounds of the line protocol: how long frames and replies may be,
// and how far a walk over the terminal's memories may go.
#pragma once

#include <cstddef>

namespace px3700::wire {

// Every frame, reply and command text is built or held in an area of this many
// bytes, its NUL included: a frame holds at most 79 characters.
constexpr std::size_t kBufferSize = 80;

// The shortest reply: head "L001", ':', the reply code, ',' and four checksum
// digits.
constexpr std::size_t kMinReply = 11;
// The longest reply, in characters before its CR.
constexpr std::size_t kMaxReply = 74;
// A reply's characters and its CR come within this many bytes; a reader that has
// taken this many bytes without a CR has a reply of the wrong length.
constexpr std::size_t kMaxReplyBytes = 75;

// The checksum closes every frame and reply as four characters ("%04d"); a
// negative checksum of four digits takes five.
constexpr std::size_t kChecksumDigits = 4;
constexpr std::size_t kMaxChecksumChars = 5;

// Index of the reply code in a reply ("L001:X,..."), and of the first character
// of its first data field (field 2).
constexpr std::size_t kCodeIndex = 5;
constexpr std::size_t kFirstDataIndex = 7;

// Terminal numbers a line addresses: the frame carries the number as three
// digits after the 'L' ("%03d"), so 0..999 are the numbers a head can name.
constexpr int kMinTerminal = 0;
constexpr int kMaxTerminal = 999;

// A terminal's card memory holds far fewer entries, and its personal-message
// memory far fewer messages: these only stop a terminal that never says "no
// more" from holding a walk for ever.
constexpr int kMaxCardWalk = 65536;
constexpr int kMaxMessages = 65536;

} // namespace px3700::wire
