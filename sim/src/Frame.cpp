/*
 * Builds and checks the frames of the line: L and a terminal number, a colon, comma-separated text
 * and a decimal checksum. The checksum covers everything up to and with the last comma, so
 * builders add that comma before they sum and checkers sum through it. ParseRequest takes a frame
 * without its CR, while IsValidReply wants the CR in place. Bad input is answered with a reason,
 * false or an empty optional, not with an exception.
 */
#include "px3700/sim/Frame.h"

#include <cstdio>

namespace px3700::sim {

// Bytes count as signed, so those from 0x80 up subtract: 0xE9 adds -23. The remainder keeps the
// sign, which gives a result from -9999 to 9999.
int Checksum(std::string_view text) {
    // Unsigned arithmetic wraps where a 32-bit signed sum would.
    std::uint32_t sum = 0;
    for (char c : text)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return static_cast<std::int32_t>(sum) % 10000;
}

// The sign counts towards the width: 57 gives 0057, -57 gives -057, but -1234 takes five
// characters.
std::string ChecksumText(int checksum) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", checksum);
    return digits;
}

// Terminal 1 and command X give "L001:X,", whose characters sum to 411, so the frame is
// L001:X,0411 and a CR.
std::string FrameRequest(int terminal, std::string_view command) {
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    std::string frame = head;
    frame.append(command);
    frame += ',';
    frame += ChecksumText(Checksum(frame));
    frame += kCR;
    return frame;
}

// Fields go in as they are; a comma inside one would be read back as two fields.
std::string FrameReply(int terminal, char code, const std::vector<std::string>& fields) {
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:%c", terminal, code);
    std::string frame = head;
    for (const std::string& field : fields) {
        frame += ',';
        frame += field;
    }
    frame += ',';
    frame += ChecksumText(Checksum(frame));
    frame += kCR;
    return frame;
}

bool IsValidReply(std::string_view frame) {
    if (frame.empty() || frame.back() != kCR)
        return false;
    const std::string_view body = frame.substr(0, frame.size() - 1);
    if (body.find(kCR) != std::string_view::npos)
        return false;
    if (body.size() < kMinFrame || body.size() > kMaxReply)
        return false;
    // The checksum is taken to be exactly four characters, so a sum of -1000 or below never
    // matches.
    const std::string_view summed = body.substr(0, body.size() - 4);
    return ChecksumText(Checksum(summed)) == body.substr(body.size() - 4);
}

const char* Describe(Rejection why) {
    switch (why) {
    case Rejection::None:
        return "accepted";
    case Rejection::Length:
        return "wrong length";
    case Rejection::Checksum:
        return "wrong checksum";
    case Rejection::Head:
        return "malformed head";
    }
    return "?";
}

namespace {

std::optional<Request> Refuse(Rejection reason, Rejection* why) {
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Tests length, then checksum, then head; the first to fail is the reason reported.
std::optional<Request> ParseRequest(std::string_view frame, Rejection* why) {
    if (frame.size() < kMinFrame || frame.size() > kMaxRequest)
        return Refuse(Rejection::Length, why);
    // The checksum is what follows the last comma; a negative one may take five
    // characters, so its width is not fixed.
    const std::size_t lastComma = frame.rfind(',');
    if (lastComma == std::string_view::npos)
        return Refuse(Rejection::Checksum, why);
    const std::string_view summed = frame.substr(0, lastComma + 1);
    if (ChecksumText(Checksum(summed)) != frame.substr(lastComma + 1))
        return Refuse(Rejection::Checksum, why);

    if (frame[0] != 'L')
        return Refuse(Rejection::Head, why);
    std::size_t colon = 1;
    long number = 0;
    // Takes at most nine digits, so the number fits an int; a tenth digit then stands where the
    // colon is expected and the head is refused.
    while (colon < lastComma && IsDigit(frame[colon]) && colon <= 9) {
        number = number * 10 + (frame[colon] - '0');
        ++colon;
    }
    // Fewer than three digits leave colon below 4: "L07:" is refused, "L0007:" is terminal 7.
    if (colon < 4 || colon >= lastComma || frame[colon] != ':')
        return Refuse(Rejection::Head, why);

    if (why != nullptr)
        *why = Rejection::None;
    Request request;
    request.terminal = static_cast<int>(number);
    // The command keeps any commas of its own and may be empty, as in "L001:,".
    request.command = std::string(frame.substr(colon + 1, lastComma - colon - 1));
    return request;
}

// Never returns an empty list: empty text is one empty field, and "a,,b," gives four fields, the
// second and last empty.
std::vector<std::string> SplitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Allows leading blanks and one sign; a sign alone, or anything after the digits, gives nullopt.
std::optional<std::int32_t> ParseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Tested at each digit so that value cannot overflow. 2147483648 passes here because its
        // negative is a valid 32-bit number; the positive one is refused below.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The backslash is escaped too, so a real CR and the two characters \r come out differently.
std::string Printable(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace px3700::sim
