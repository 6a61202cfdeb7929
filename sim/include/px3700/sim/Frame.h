// Frames on the line, as a terminal sees them: the checksum, building a reply,
// taking a request apart, and numbers as the terminal reads them.
//
// A request is "L" + terminal number (three digits or more) + ":" + command
// text + "," + checksum + CR. A reply has the same head, the reply code right
// after the colon, each data field behind a comma, then a comma and the
// checksum: 11 to 74 characters before the CR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px3700::sim {

constexpr std::size_t kMinFrame = 11;   // "L001:X," and four digits
constexpr std::size_t kMaxReply = 74;   // characters before the CR
constexpr std::size_t kMaxRequest = 78; // an 80-byte frame area: CR and NUL besides
constexpr char kCR = '\r';

// The sum of the bytes as signed 8-bit values, in a 32-bit signed integer, and
// the remainder of a truncating division by 10000 (it keeps the sign).
int Checksum(std::string_view text);
// The checksum as it goes on the line: "%04d" (a negative one takes a minus sign).
std::string ChecksumText(int checksum);

// The whole request frame for a command text, CR included.
std::string FrameRequest(int terminal, std::string_view command);

// The whole reply frame: head, reply code, fields, checksum, CR.
std::string FrameReply(int terminal, char code, const std::vector<std::string>& fields);

// Whether a host would accept these bytes as one reply: a CR only at the end,
// 11 to 74 characters before it, and its last four characters the checksum of
// the ones before them.
bool IsValidReply(std::string_view frame);

// A request that passed the terminal's checks.
struct Request {
    int terminal = 0;
    std::string command; // between the colon and the comma before the checksum
};

// Why a frame got no further than the line.
enum class Rejection { None, Length, Checksum, Head };
const char* Describe(Rejection why);

// Takes a request apart; `frame` is what came before the CR. A frame of the
// wrong length, with a wrong checksum or a malformed head is refused.
std::optional<Request> ParseRequest(std::string_view frame, Rejection* why = nullptr);

// The comma-separated pieces of a command text, the command name first.
std::vector<std::string> SplitFields(std::string_view text);

// A number as the terminal reads it: blanks, an optional sign, decimal digits
// and nothing else; empty when that is not what the text holds or it does not
// fit 32 bits.
std::optional<std::int32_t> ParseNumber(std::string_view text);

// Bytes as a person reads them in a log: CR as \r, LF as \n, a backslash
// doubled, and any other byte outside printable ASCII as \xHH.
std::string Printable(std::string_view bytes);

} // namespace px3700::sim
