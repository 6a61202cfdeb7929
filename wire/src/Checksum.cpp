// The checksum of frames and replies.
#include "px3700/wire/Checksum.h"

#include <cstdint>

#include "TextWriter.h"

namespace px3700::wire {

// The checksum's divisor: four decimal digits.
constexpr std::int32_t kChecksumModulus = 10000;

int Checksum(std::string_view text) noexcept {
    // A 32-bit signed sum of signed bytes, wrapping as the terminal's does.
    std::uint32_t sum = 0;
    for (char c : text)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return static_cast<std::int32_t>(sum) % kChecksumModulus;
}

std::size_t ChecksumText(int checksum, char (&out)[kMaxChecksumChars + 1]) noexcept {
    detail::TextWriter text(out, sizeof out);
    text.PutInt(checksum, kChecksumDigits);
    return text.Finish();
}

} // namespace px3700::wire
