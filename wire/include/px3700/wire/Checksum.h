// The checksum that closes every frame and every reply.
#pragma once

#include <cstddef>
#include <string_view>

#include "px3700/wire/Limits.h"

namespace px3700::wire {

// The checksum of text: the sum of its bytes, each taken as a signed 8-bit value
// (0x80..0xFF count as their value minus 256), summed in 32-bit signed arithmetic
// that wraps, then the remainder of a truncating division by 10000, which keeps
// the sign of the sum. Result: -9999 to 9999. Every byte of the view counts, a NUL
// included (callers holding C strings pass the text up to its NUL).
// No errors; pure, thread safe.
int Checksum(std::string_view text) noexcept;

// A checksum as frames and replies write it, "%04d": four digits with leading
// zeros, or a minus sign and at least three digits (-5 gives "-005", -1234 gives
// "-1234"). Writes the text and a NUL into out; returns its length (4 or 5).
std::size_t ChecksumText(int checksum, char (&out)[kMaxChecksumChars + 1]) noexcept;

} // namespace px3700::wire
