// Reading a terminal's reply: validation into a closed set of outcomes, the reply
// code, the fields and the numbers in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "px3700/wire/Limits.h"

namespace px3700::wire {

// What a reply's bytes are worth, in the order they are checked.
enum class ReplyStatus {
    ok,           // a terminal's reply: right length, no NUL, matching checksum
    bad_length,   // fewer than kMinReply or more than kMaxReply characters before the CR
    nul_inside,   // a NUL among the characters, past which the checksum would not reach
    bad_checksum, // the last four characters are not the "%04d" of the checksum of the rest
};

// A short neutral description of s; never null, static storage.
const char* ToText(ReplyStatus s) noexcept;

// Validates the characters of a reply that came before its CR (without the CR;
// kMaxReplyBytes characters without a CR are passed as they are and give
// bad_length). The checksum test compares the text "%04d" of ReplyChecksum(reply)
// with the last four characters: a computed checksum of five characters never
// matches. The head is not looked at. Pure, thread safe.
ReplyStatus ValidateReply(std::string_view reply) noexcept;

// The checksum computed over a reply's characters before its last four (reply
// without its CR); for a reply of fewer than four characters, over all of them.
int ReplyChecksum(std::string_view reply) noexcept;

// The letters a terminal puts at kCodeIndex.
namespace codes {
constexpr char kAccepted = 'X';    // the terminal carried the command out
constexpr char kRefused = 'E';     // the terminal refused it; field 2 says why
constexpr char kAlarm = 'A';       // poll: an alarm
constexpr char kCardRequest = 'H'; // poll: a card read waits for a verdict
constexpr char kNothing = 'R';     // poll: nothing to report
constexpr char kTransit = 'T';     // poll: a transit waits to be downloaded
constexpr char kEntry = 'M';       // "A?": a card-memory entry
constexpr char kMessage = 'P';     // "Y?": a personal message delivered
} // namespace codes

// The reply code: the character at kCodeIndex, or '\0' when text is shorter.
char ReplyCode(std::string_view text) noexcept;
// The first character of field 2 (kFirstDataIndex), or '\0' when text is shorter:
// the reason of a refusal, the '1' of the no-card reply.
char FirstDataChar(std::string_view text) noexcept;

// Field n (from 1) of a text as a reply buffer holds it (with its CR): the text
// between the (n-1)-th and the n-th comma (field 1 from the start). Past the last
// comma the rest of the text counts as one field without its final character (the
// CR of a received reply), so every field number past the last gives the checksum
// digits. n below 1, an empty text, or a text ending in a comma with fewer than n
// commas give the empty field. No trimming. The result views text, an empty
// field included (its data() lies within text, never null for a non-empty text).
std::string_view Field(std::string_view text, int n) noexcept;

// The value that the C library's atol reads from text, in the "C" locale: leading
// white space skipped, an optional sign, decimal digits up to the first other
// character; 0 without digits. Saturates at the range of long, as glibc's does.
long ParseLong(std::string_view text) noexcept;

// A number read from a field with 64-bit arithmetic that saturates, and whether it
// lies in the 32-bit signed range (what fits an int on the terminal's side).
struct Number {
    std::int64_t value = 0; // atol's reading, saturated to the 64-bit range
    bool fits32 = true;     // value within -2147483648..2147483647
};
// The checked reading of text (as ParseLong reads it). Pure, thread safe.
Number ParseNumber(std::string_view text) noexcept;

// How many data fields a reply holds: its fields between the head (field 1) and
// the checksum after the last comma. "L001:X,0411" holds none, "L001:X,,0455"
// one (empty). text with or without its CR. Pure, thread safe.
int DataFieldCount(std::string_view text) noexcept;

// ParseLong(Field(text, n)): how every number of a reply is read.
long FieldValue(std::string_view text, int n) noexcept;
// ParseNumber(Field(text, n)).
Number FieldNumber(std::string_view text, int n) noexcept;

} // namespace px3700::wire
