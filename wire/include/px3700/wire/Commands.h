// The command text of every operation, as it goes into a frame (without the head,
// the checksum and the CR that BuildFrame adds).
//
// Formatters write into a caller's area of kBufferSize bytes: at most 79
// characters and a NUL. Each returns the length the whole text has, so a result
// >= kBufferSize means the text was cut (a cut text is refused by BuildFrame as
// too long, so it never goes out). Numbers are plain signed decimals ("%d");
// texts go in as they stand, a comma in them makes more fields. No allocation,
// thread safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"

namespace px3700::wire::commands {

// Fixed command texts.
constexpr char kPoll[] = "I";           // what the terminal has to report
constexpr char kAcknowledge[] = "U";    // the transit last downloaded is stored
constexpr char kCardRead[] = "A?";      // the entry at the read position
constexpr char kCardFirst[] = "O?";     // the read position to the first entry
constexpr char kCardNext[] = "N?";      // the read position to the next entry
constexpr char kMemoryRead[] = "E?";    // the memory configuration
constexpr char kBandRead[] = "F?";      // the band characters
constexpr char kMessagesStart[] = "B?"; // to the first personal message
constexpr char kMessageRead[] = "Y?";   // the current personal message
constexpr char kMessageNext[] = "D?";   // to the next personal message

// The names of the commands with arguments: the text before their first comma,
// as a refusal or a trace names them.
constexpr char kAdmitName[] = "R";
constexpr char kRefuseName[] = "C";
constexpr char kPassageName[] = "P";
constexpr char kCardAddName[] = "A";
constexpr char kCardDeleteName[] = "D";
constexpr char kMemoryWriteName[] = "E";
constexpr char kPeriodsName[] = "H";
constexpr char kBandWriteName[] = "F";
constexpr char kParametersName[] = "J";
constexpr char kClockName[] = "K";
constexpr char kTimeName[] = "V";
constexpr char kPrefixReadName[] = "G?";
constexpr char kSystemMessageName[] = "X?";

// "R, %d, %d,%s": admit a card, with TPR, PNR and a message ("R, 5, 3,abc").
std::size_t FormatAdmit(char (&out)[kBufferSize], int TPR, int PNR,
                        std::string_view message) noexcept;
// "C, 0,%s": refuse a card, with a message ("C, 0," when it is empty).
std::size_t FormatRefuse(char (&out)[kBufferSize], std::string_view message) noexcept;
// "P,%d": open the passage in direction 1 or 2.
std::size_t FormatPassage(char (&out)[kBufferSize], int direction) noexcept;

// The verdict for terminal with as much of message as lets its frame fit: the
// message is cut from its end (a CR or LF in it goes with the cut) until the
// command fits a frame, or is empty. out holds the command; the result is the
// number of message characters kept.
std::size_t FitAdmit(char (&out)[kBufferSize], int terminal, int TPR, int PNR,
                     std::string_view message) noexcept;
std::size_t FitRefuse(char (&out)[kBufferSize], int terminal, std::string_view message) noexcept;

// "A,%d,...": add a card entry, its twelve values in record order.
std::size_t FormatCardAdd(char (&out)[kBufferSize], const Card& card) noexcept;
// "D,0,%d,%d": delete the entries first..second.
std::size_t FormatCardDelete(char (&out)[kBufferSize], int first, int second) noexcept;

// "E,%d,,%d,,...": write the memory configuration; MAC and NCR leave their places
// empty.
std::size_t FormatMemoryWrite(char (&out)[kBufferSize], const MemoryConfig& mem) noexcept;

// "H,%d,%d,%s,%s,%d": the periods.
std::size_t FormatPeriods(char (&out)[kBufferSize], int NumA, int NumB, std::string_view TextA,
                          std::string_view TextB, int NumC) noexcept;
// "F,%d,...": the eight band characters.
std::size_t FormatBandWrite(char (&out)[kBufferSize], const Band& band) noexcept;
// "J,%d,...": the eight operation parameters.
std::size_t FormatParameters(char (&out)[kBufferSize], const Parameters& pop) noexcept;
// "K,%d,...": set the clock, six values.
std::size_t FormatClock(char (&out)[kBufferSize], const ClockSetting& clock) noexcept;
// "V,%d,...,%d,": the time, seven values and a trailing comma (an empty last
// field, as the terminal expects).
std::size_t FormatTime(char (&out)[kBufferSize], const TimeSetting& tsd) noexcept;
// "G?,%d": read prefix NPR.
std::size_t FormatPrefixRead(char (&out)[kBufferSize], int NPR) noexcept;
// "X?,%d,": read system message IDmsg; the command ends in a comma of its own.
std::size_t FormatSystemMessage(char (&out)[kBufferSize], int IDmsg) noexcept;

// The reply codes (wire::codes) a terminal answers command with: 'X' done and
// 'E' refused for every command; a poll besides 'A', 'H', 'R' and 'T'; "A?" 'M'
// (an entry); "Y?" 'P' (a message). Looked up by the command's name, its text
// before the first comma ("R, 5, 3,abc" is "R"); empty for a name no terminal
// knows. A reply with another code holds no data, whatever its fields.
// Pure, thread safe; the result has static storage.
std::string_view ReplyCodes(std::string_view command) noexcept;
// Whether code is among ReplyCodes(command); never for '\0'.
bool CanAnswer(std::string_view command, char code) noexcept;

} // namespace px3700::wire::commands
