/*
 * Plans, checks and words the changes made to a terminal's memory configuration, cards, clock and
 * system messages. The functions ending in Problem return an empty string when the value will do,
 * otherwise the sentence to show. A memory change goes from a field name to an index, then into a
 * plan laid over the values held. A clock change has to pass ClockProblem before ClockFrom fills
 * in the parts left out, because the date arithmetic counts on a real date.
 */
#include "px3700/service/TerminalChanges.h"

#include <cstdio>

#include "px3700/service/Failure.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/RecordNames.h"

namespace px3700::service {

namespace host = px3700::host;
namespace wire = px3700::wire;

namespace {

// MAC and NCR are the terminal's to report: never written.
constexpr std::size_t kMAC = 1, kNCR = 3;

// A year the terminal's clock shows with four digits.
constexpr int kFirstYear = 1000, kLastYear = 9999;

bool Leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table. February has 29 days in 2024 and
// 2000, but 28 in 1900.
int DaysIn(int month, int year) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap(year) ? 29 : kDays[month - 1];
}

} // namespace

const char* const kWritableMemoryNames = "FMC, LFN, CMN, CMX, NBN, NMP, NFA, RMS, MCA, MCR";

const char* const kMemorySubject = "memory configuration";
const char* const kBandSubject = "band characters";
const char* const kParametersSubject = "operation parameters";

// This order is the index that held values, changes and names share: kMAC and kNCR are positions
// in it, and MemoryFrom reads it back by position. Moving one field here means moving it in all of
// them.
std::array<int, 12> MemoryValues(const wire::MemoryConfig& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}

wire::MemoryConfig MemoryFrom(const std::array<int, 12>& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

// Empty both for an unknown name and for the two fields the terminal only reports, so a caller
// cannot tell the two cases apart by the result.
std::optional<std::size_t> WritableMemoryField(std::string_view name) {
    for (std::size_t i = 0; i < wire::kMemoryFields.size(); ++i)
        if (name == wire::kMemoryFields[i] && i != kMAC && i != kNCR)
            return i;
    return std::nullopt;
}

// Starts from the values held, so that a field without a change is written back as it was: with
// CMN held as 10 and only CMX changed, wanted still carries 10. Indexes 1 and 3 are copied like
// the others; keeping them empty is up to the caller, who gets its indexes from
// WritableMemoryField.
MemoryPlan PlanMemoryWrite(const std::array<int, 12>& held,
                           const std::array<std::optional<std::int32_t>, 12>& changes) {
    MemoryPlan plan;
    plan.held = held;
    plan.wanted = held;
    for (std::size_t i = 0; i < plan.wanted.size(); ++i)
        if (changes[i])
            plan.wanted[i] = *changes[i];
    plan.wipe = WipedBy(changes, &plan.held);
    return plan;
}

// A problem only when both bits are set: 17 (0x11) is refused, while 1 or 16 alone passes.
std::string MemoryFlagsProblem(std::int32_t FMC) {
    if ((FMC & wire::kFmcLongCodes) == 0 || (FMC & wire::kFmcMiniMemory) == 0)
        return {};
    return "FMC " + std::to_string(FMC) +
           ": long codes (0x01) and mini memory (0x10) cannot be set together";
}

// Each level includes the losses of the one below it. A value outside 0 to 3, a negative one too,
// is told as the widest loss.
const char* WipedByWrite(long affected) {
    switch (affected) {
    case 0:
        return "nothing was wiped";
    case 1:
        return "the transit memory was wiped";
    case 2:
        return "the transit and personal-message memories were wiped";
    case 3:
        return "the transit and personal-message memories and the periods were wiped";
    default:
        return "the card memory was wiped (with the transits, messages and periods)";
    }
}

CommandText AddCommand(const wire::Card& card) {
    return Formatted([&](auto& area) { return wire::commands::FormatCardAdd(area, card); });
}

// The number in the outcome is the count of entries on success, the negated reason for an
// explained refusal (reason 6 gives -6) and 0 for other failures. A refusal whose reason has no
// text falls through to the last return.
AddOutcome JudgeAdd(const host::Result<long>& held) {
    if (held)
        return {true, held.value(), "added (" + std::to_string(held.value()) + " entries held)"};
    // A refusal the terminal gives a reason for (6 memory full, 8 below the
    // minimum): the result is that reason, negated.
    if (const std::string reason = held.code() == host::Errc::refused
                                       ? RefusalReason(wire::commands::kCardAddName, held.error())
                                       : std::string();
        !reason.empty())
        return {false, -held.error().reason, "refused: " + reason};
    return {false, 0, std::string(Judgement(held.error())) + ": " + ErrorText(held.error())};
}

std::string NotInCardMemory(std::int32_t card) {
    return "card " + std::to_string(card) + " is not in the card memory; nothing was deleted";
}

// Equal bounds pass, as a range of one number.
std::string DeleteRangeProblem(std::int32_t first, std::int32_t last) {
    if (first <= last)
        return {};
    return "FIRST " + std::to_string(first) + " is above LAST " + std::to_string(last);
}

// The conversion comes first because FieldProblem looks at Latin-1 characters, one byte each.
std::string FieldTextProblem(std::string_view utf8) {
    const auto latin1 = Utf8ToLatin1(utf8);
    if (!latin1)
        return "not UTF-8 text of Latin-1 characters";
    return FieldProblem(*latin1);
}

// The parts are day, month, year, hour, minute, second and weekday, in that order. A part left out
// is not judged, and the first problem found is returned under that part's name.
std::string ClockProblem(const ClockParts& parts, const std::array<const char*, 7>& names) {
    const auto value = [&](std::size_t i) { return parts[i].value_or(0); };
    const auto named = [&](std::size_t i) { return std::string(names[i]) + ": "; };
    const int day = value(0), month = value(1), year = value(2);
    if (parts[2] && (year < kFirstYear || year > kLastYear))
        return named(2) + std::to_string(year) + " is not a year of four digits (for example 2025)";
    if (parts[1] && (month < 1 || month > 12))
        return named(1) + std::to_string(month) + " is no month (1 to 12)";
    // The length of a month depends on the year, so the day is judged only when all three are
    // given. The check above has by then kept the month within DaysIn's table. 29 February 2025 is
    // refused, as that month has 28 days.
    if (parts[0] && parts[1] && parts[2] && (day < 1 || day > DaysIn(month, year)))
        return named(0) + std::to_string(year) + "-" + std::to_string(month) + "-" +
               std::to_string(day) + " is no date: month " + std::to_string(month) + " of " +
               std::to_string(year) + " has " + std::to_string(DaysIn(month, year)) + " days";
    const struct {
        std::size_t index;
        int last;
    } kTime[] = {{3, 23}, {4, 59}, {5, 59}};
    for (const auto& t : kTime)
        if (parts[t.index] && (value(t.index) < 0 || value(t.index) > t.last))
            return named(t.index) + std::to_string(value(t.index)) + " is not from 0 to " +
                   std::to_string(t.last);
    if (parts[6] && (value(6) < 1 || value(6) > 7))
        return named(6) + std::to_string(value(6)) + " is no weekday (1 Monday to 7 Sunday)";
    return {};
}

// The weekday in v[6] is not shown. The buffer holds even six full-width negative numbers with
// their separators.
std::string ClockText(const std::array<std::int32_t, 7>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

std::string ClockSubject(bool withWeekday, const std::array<std::int32_t, 7>& v) {
    return std::string(withWeekday ? "clock set to " : "clock reset to ") + ClockText(v);
}

int Weekday(int day, int month, int year) {
    // Days from 1 March of year 0 (Gregorian), so that a leap day ends a year.
    const int y = month <= 2 ? year - 1 : year;
    // March becomes month 0, and January and February months 10 and 11 of the year before. (153 *
    // m + 2) / 5 then gives the days before month m: 0, 31, 61 and so on.
    const int m = month <= 2 ? month + 9 : month - 3;
    // For 1 January 2025, y is 2024 and m is 10, which makes 739557 days; (739557 + 2) % 7 is 2,
    // so the result is 3, a Wednesday.
    const long long days = 365LL * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 1;
    // Day 0 (1 March of year 0) was a Wednesday: 3.
    return static_cast<int>((days + 2) % 7) + 1;
}

// A weekday given is kept as it is, even if the date falls on another; only a missing one is
// worked out from the date.
std::array<std::int32_t, 7> ClockFrom(const ClockParts& parts) {
    std::array<std::int32_t, 7> v{};
    for (std::size_t i = 0; i < 6; ++i)
        v[i] = parts[i].value_or(0);
    v[6] = parts[6] ? *parts[6] : Weekday(v[0], v[1], v[2]);
    return v;
}

std::string PeriodSubject(int NumA) {
    return "period " + std::to_string(NumA);
}

std::string PrefixSubject(int NPR) {
    return "prefix " + std::to_string(NPR);
}

std::string SystemMessageSubject(int IDmsg) {
    return "system message " + std::to_string(IDmsg);
}

std::string SystemMessageNumberProblem(int IDmsg) {
    if (IDmsg >= 1)
        return {};
    return std::to_string(IDmsg) + " is no message number (they count from 1)";
}

// Takes what lies between the first and the last comma, so commas within the message survive:
// "1,a,b,0" gives "a,b". Fewer than two commas give an empty text, and so does an empty message.
std::string SystemMessageText(std::string_view reply) {
    const std::size_t first = reply.find(',');
    const std::size_t last = reply.rfind(',');
    if (first == std::string_view::npos || last <= first)
        return {};
    return std::string(reply.substr(first + 1, last - first - 1));
}

} // namespace px3700::service
