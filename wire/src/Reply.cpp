// Validating a reply, its reply code, its fields and the numbers in them.
#include "px3700/wire/Reply.h"

#include <algorithm>
#include <climits>

#include "px3700/wire/Checksum.h"

namespace px3700::wire {

const char* ToText(ReplyStatus s) noexcept {
    switch (s) {
    case ReplyStatus::ok:
        return "ok";
    case ReplyStatus::bad_length:
        return "reply of the wrong length";
    case ReplyStatus::nul_inside:
        return "reply holds a NUL";
    case ReplyStatus::bad_checksum:
        return "reply checksum does not match";
    }
    return "unknown reply status";
}

int ReplyChecksum(std::string_view reply) noexcept {
    const std::size_t covered =
        reply.size() >= kChecksumDigits ? reply.size() - kChecksumDigits : reply.size();
    return Checksum(reply.substr(0, covered));
}

ReplyStatus ValidateReply(std::string_view reply) noexcept {
    if (reply.size() < kMinReply || reply.size() > kMaxReply)
        return ReplyStatus::bad_length;
    if (reply.find('\0') != std::string_view::npos)
        return ReplyStatus::nul_inside;
    // Compared as the text "%04d" makes: five characters (a negative checksum of
    // four digits) never match four.
    char computed[kMaxChecksumChars + 1];
    const std::size_t length = ChecksumText(ReplyChecksum(reply), computed);
    if (length != kChecksumDigits ||
        std::string_view(computed, length) != reply.substr(reply.size() - kChecksumDigits))
        return ReplyStatus::bad_checksum;
    return ReplyStatus::ok;
}

char ReplyCode(std::string_view text) noexcept {
    return text.size() > kCodeIndex ? text[kCodeIndex] : '\0';
}

char FirstDataChar(std::string_view text) noexcept {
    return text.size() > kFirstDataIndex ? text[kFirstDataIndex] : '\0';
}

std::string_view Field(std::string_view text, int n) noexcept {
    std::size_t start = 0;
    std::size_t p = 0;
    int commas = 0;
    while (p < text.size() && commas < n) {
        if (text[p] == ',' && ++commas < n)
            start = p + 1;
        ++p;
    }
    // Leaves out the n-th comma, or the text's final character.
    // An empty field still views text, so that its data is never null.
    if (p <= start)
        return text.substr(std::min(start, text.size()), 0);
    return text.substr(start, p - start - 1);
}

int DataFieldCount(std::string_view text) noexcept {
    const auto commas = std::count(text.begin(), text.end(), ',');
    return commas > 1 ? static_cast<int>(commas - 1) : 0;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atol's reading of text in 64-bit arithmetic, saturated at the 64-bit range.
std::int64_t ReadSaturated(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The magnitude of the lowest value, one more than the highest.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX) + 1;
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    if (negative)
        return magnitude >= kLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return magnitude >= kLimit ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

} // namespace

long ParseLong(std::string_view text) noexcept {
    const std::int64_t value = ReadSaturated(text);
    if (value > LONG_MAX)
        return LONG_MAX;
    if (value < LONG_MIN)
        return LONG_MIN;
    return static_cast<long>(value);
}

Number ParseNumber(std::string_view text) noexcept {
    Number n;
    n.value = ReadSaturated(text);
    n.fits32 = n.value >= INT32_MIN && n.value <= INT32_MAX;
    return n;
}

long FieldValue(std::string_view text, int n) noexcept {
    return ParseLong(Field(text, n));
}

Number FieldNumber(std::string_view text, int n) noexcept {
    return ParseNumber(Field(text, n));
}

} // namespace px3700::wire
