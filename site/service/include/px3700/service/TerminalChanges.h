// The rules a change of a terminal passes, the same for the program's commands
// and for the service's API: what a memory-configuration write is (the values
// held with the changes over them), whether it wipes memory and so needs a
// confirmation, the values that may not go together, and what the terminal's
// answers to the writes mean in words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "px3700/host/Result.h"
#include "px3700/service/MemoryImpact.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Records.h"

namespace px3700::service {

// --- Memory configuration ----------------------------------------------------

// The twelve values in record order (FMC..MCR), and back.
std::array<int, 12> MemoryValues(const px3700::wire::MemoryConfig& m);
px3700::wire::MemoryConfig MemoryFrom(const std::array<int, 12>& v);

// The record index of a value a write may change (FMC, LFN, CMN, CMX, NBN, NMP,
// NFA, RMS, MCA, MCR); none for MAC and NCR (the terminal's to report, never
// written) and for any other name.
std::optional<std::size_t> WritableMemoryField(std::string_view name);
// The names WritableMemoryField takes, for a message: "FMC, LFN, ..., MCR".
extern const char* const kWritableMemoryNames;

// A write of the memory configuration, planned against what the terminal holds:
// a value not changed keeps what the terminal holds; a value equal to the held
// one changes nothing and wipes nothing.
struct MemoryPlan {
    std::array<int, 12> held{};
    std::array<int, 12> wanted{};
    Wipe wipe = Wipe::Nothing;

    // Nothing would change: the write is not sent.
    bool Unchanged() const { return wanted == held; }
    // The write wipes memory on the terminal: it goes out only when confirmed.
    bool NeedsConfirmation() const { return wipe != Wipe::Nothing; }
};
MemoryPlan PlanMemoryWrite(const std::array<int, 12>& held,
                           const std::array<std::optional<std::int32_t>, 12>& changes);

// Why an FMC cannot be written (long codes and mini memory together), or empty
// when it can: "FMC 17: long codes (0x01) and mini memory (0x10) cannot be set
// together".
std::string MemoryFlagsProblem(std::int32_t FMC);

// What the terminal's reply to a write says it wiped ("nothing was wiped", ...).
const char* WipedByWrite(long affected);

// What a memory-configuration write, the band characters and the operation
// parameters are called in a report.
extern const char* const kMemorySubject;
extern const char* const kBandSubject;
extern const char* const kParametersSubject;

// --- Card memory -------------------------------------------------------------

// The add command for an entry, as the terminal gets it.
CommandText AddCommand(const px3700::wire::Card& card);

// What became of a card add: added (the entries the terminal holds now), refused
// with the terminal's reason in words (result -6 memory full, -8 a code below
// the minimum), or another failure (result 0) in the program's words.
struct AddOutcome {
    bool added = false;
    long result = 0;
    std::string words; // "added (12 entries held)", "refused: memory full", ...
};
AddOutcome JudgeAdd(const px3700::host::Result<long>& held);

// A delete of one card that deleted nothing: "card 4711 is not in the card
// memory; nothing was deleted".
std::string NotInCardMemory(std::int32_t card);
// Why a range of card codes is no range, or empty: "FIRST 9 is above LAST 3".
std::string DeleteRangeProblem(std::int32_t first, std::int32_t last);

// --- Settings and messages -----------------------------------------------------

// A terminal's date and time in parts, in the order day, month, year, hour,
// minute, second, weekday (1 Monday to 7 Sunday); a part may be missing.
using ClockParts = std::array<std::optional<std::int32_t>, 7>;
// Why the parts given are no date and time (a year not of four digits, a month
// past 12, a day its month has not, an hour, minute or second out of range, a
// weekday not from 1 to 7), naming the part as `names` spell it: "--year: 25 is
// not a year of four digits (for example 2025)"; empty when they are one.
std::string ClockProblem(const ClockParts& parts, const std::array<const char*, 7>& names);
// The values a clock command sends: the parts (0 for one missing), the weekday
// of the date when it is not given.
std::array<std::int32_t, 7> ClockFrom(const ClockParts& parts);
// "31/12/2026 18:00:00", as the terminal's clock shows it.
std::string ClockText(const std::array<std::int32_t, 7>& v);
// What a clock setting `v` is called in a report: "clock set to 31/12/2026
// 18:00:00" (`withWeekday`, the command that sets the weekday too) or "clock
// reset to ...".
std::string ClockSubject(bool withWeekday, const std::array<std::int32_t, 7>& v);
// Monday 1 to Sunday 7 for a real date of the proleptic Gregorian calendar.
int Weekday(int day, int month, int year);

// Why a UTF-8 text cannot stand in one field of a command (not Latin-1, a
// comma, a line break), or empty when it can (then Utf8ToLatin1 gives it).
std::string FieldTextProblem(std::string_view utf8);

// What a period, a prefix and a system message are called in a report
// ("period 3", "prefix 9", "system message 2").
std::string PeriodSubject(int NumA);
std::string PrefixSubject(int NPR);
std::string SystemMessageSubject(int IDmsg);
// Why IDmsg is no message number (they count from 1), or empty.
std::string SystemMessageNumberProblem(int IDmsg);
// A system message's text: all of the reply between the head's comma and the
// checksum's (Latin-1, as the terminal sent it).
std::string SystemMessageText(std::string_view reply);

} // namespace px3700::service
