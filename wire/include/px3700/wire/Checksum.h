// The checksum that closes every frame and every reply.
#pragma once

#include <string_view>

namespace px3700::wire {

// The checksum of text: the sum of its bytes, each taken as a signed 8-bit value
// (0x80..0xFF count as their value minus 256), summed in 32-bit signed arithmetic
// that wraps, then the remainder of a truncating division by 10000, which keeps
// the sign of the sum. Result: -9999 to 9999. Every byte of the view counts, a NUL
// included (callers holding C strings pass the text up to its NUL).
// No errors; pure, thread safe.
int Checksum(std::string_view text) noexcept;

} // namespace px3700::wire
