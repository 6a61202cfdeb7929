/*
 * Carries out the commands a host sends to one terminal and gives back a reply made of a code
 * letter and fields. Handle() picks the handler by the first field and mostly by the field count.
 * A card read waits in a queue that Poll() reports; Admit() or RefuseCard() takes it off,
 * OpenPassage() turns an admitted card into a transit, and Acknowledge() removes that transit.
 * Stored cards and personal messages are read through two cursors, readPosition and
 * messagePosition, which must be kept in step when their lists change. Nothing here locks; the
 * caller has to.
 */
#include "px3700/sim/Terminal.h"

#include <algorithm>
#include <cstdio>

#include "px3700/sim/Frame.h"

namespace px3700::sim {

const std::array<const char*, 12> kCardFieldNames = {"FLG", "TYP", "CDA", "PIN", "GIS", "MES",
                                                     "ANS", "ORS", "MIS", "SES", "REV", "CRD"};

// Compares field by field, so a field added to the struct has to be added here too, or a change in
// it goes unseen.
bool MemoryConfig::operator==(const MemoryConfig& o) const {
    return FMC == o.FMC && LFN == o.LFN && CMN == o.CMN && CMX == o.CMX && NBN == o.NBN &&
           NMP == o.NMP && NFA == o.NFA && RMS == o.RMS && MCA == o.MCA && MCR == o.MCR;
}

bool Clock::operator==(const Clock& o) const {
    return day == o.day && month == o.month && year == o.year && hour == o.hour &&
           minute == o.minute && second == o.second && weekday == o.weekday;
}

// The enum's number is what the host receives, so renumbering Refusal changes the protocol.
Reply Refused(Refusal why) {
    return {'E', {std::to_string(static_cast<int>(why))}};
}

// Years 0 to 99 count as 2000 to 2099, so 29 February of year 24 is valid, while 1900 is no leap
// year. The month is checked before it indexes kDays.
bool IsValidDate(std::int32_t day, std::int32_t month, std::int32_t year) {
    if (year >= 0 && year <= 99)
        year += 2000;
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

bool IsValidTime(std::int32_t hour, std::int32_t minute, std::int32_t second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Day, month and two-digit year: 5, 3 and 2024 give "050324", and so does a year held as 24.
std::string DateStamp(const Clock& clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d", clock.day, clock.month, clock.year % 100);
    return text;
}

std::string TimeStamp(const Clock& clock) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d", clock.hour, clock.minute, clock.second);
    return text;
}

namespace {

Reply Done() {
    return {'X', {}};
}

Reply Other() {
    return Refused(Refusal::Other);
}

// Fields from `first` on, all numbers; empty when one is not.
bool Numbers(const std::vector<std::string>& f, std::size_t first, std::size_t count,
             std::int32_t* out) {
    // Checked first so that no index below runs past the fields. On a later failure `out` may be
    // partly filled, so callers read into a local and store it only on success.
    if (f.size() < first + count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = ParseNumber(f[first + i]);
        if (!n)
            return false;
        out[i] = *n;
    }
    return true;
}

template <std::size_t N> std::vector<std::string> Texts(const std::array<std::int32_t, N>& values) {
    std::vector<std::string> out;
    for (std::int32_t v : values)
        out.push_back(std::to_string(v));
    return out;
}

// A verdict's number: what atol makes of it, blanks in front allowed.
std::optional<std::int32_t> VerdictNumber(const std::string& text) {
    return ParseNumber(text);
}

// The part of a command text after its first `commas` commas; empty when it
// holds fewer.
std::optional<std::string_view> After(std::string_view text, int commas) {
    // With 3 commas, "R, 2, 7,Hi, Bob" gives "Hi, Bob": later commas stay in the text. Nothing
    // after the last counted comma gives an empty view, not nullopt. The view points into the
    // caller's text.
    std::size_t at = 0;
    for (int i = 0; i < commas; ++i) {
        const std::size_t comma = text.find(',', at);
        if (comma == std::string_view::npos)
            return std::nullopt;
        at = comma + 1;
    }
    return text.substr(at);
}

} // namespace

Reply Terminal::Handle(std::string_view command) {
    // A NUL or LF would end up in a stored text (a period, a verdict's message)
    // that the terminal cannot show and its state file cannot hold.
    if (command.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos)
        return Other();
    // f[0] below relies on at least one field coming back, even for an empty command.
    const std::vector<std::string> f = SplitFields(command);
    const std::string& name = f[0];
    const std::size_t n = f.size();

    if (name == "I" && n == 1)
        return Poll();
    if (name == "U" && n == 1)
        return Acknowledge();
    // R and C get the raw command instead of the fields, as their message may hold commas.
    if (name == "R")
        return Admit(command);
    if (name == "C")
        return RefuseCard(command);
    if (name == "P")
        return OpenPassage(f);

    // A host walks the cards with O? to rewind, A? to read and N? to step. A? does not move, so it
    // can be repeated.
    if (name == "O?" && n == 1) {
        readPosition = 0;
        return Done();
    }
    if (name == "N?" && n == 1) {
        // May end one past the last entry, which is how ReadEntry() knows that the walk is over.
        if (readPosition < cards.size())
            ++readPosition;
        return Done();
    }
    if (name == "A?" && n == 1)
        return ReadEntry();
    if (name == "A")
        return AddEntry(f);
    if (name == "D")
        return DeleteEntries(f);

    if (name == "E?" && n == 1)
        return ReadMemoryConfig();
    if (name == "E")
        return WriteMemoryConfig(f);

    if (name == "H")
        return ProgramPeriod(f);
    if (name == "F" && n == 9) {
        // Read into a local first: one bad number leaves the stored values as they were. J does
        // the same.
        std::array<std::int32_t, 8> values{};
        if (!Numbers(f, 1, 8, values.data()))
            return Other();
        bandChars = values;
        return Done();
    }
    if (name == "F?" && n == 1)
        return {'X', Texts(bandChars)};
    if (name == "J" && n == 9) {
        std::array<std::int32_t, 8> values{};
        if (!Numbers(f, 1, 8, values.data()))
            return Other();
        operationParameters = values;
        return Done();
    }
    if (name == "K")
        return SetClock(f, false);
    if (name == "V")
        return SetClock(f, true);
    if (name == "G?")
        return ReadPrefix(f);

    if (name == "B?" && n == 1) {
        // Unlike O?, a rewind with nothing to read is refused.
        if (personalMessages.empty())
            return Other();
        messagePosition = 0;
        return Done();
    }
    if (name == "Y?" && n == 1)
        return ReadPersonalMessage();
    if (name == "D?" && n == 1) {
        if (messagePosition < personalMessages.size())
            ++messagePosition;
        return Done();
    }
    if (name == "X?")
        return ReadSystemMessage(f);
    return Other();
}

// The order is the priority: alarm, card read, transit, then 'R' for nothing waiting. The alarm is
// cleared by being reported; a card read or transit is reported again on each poll until a verdict
// or an acknowledgement removes it.
Reply Terminal::Poll() {
    if (alarm) {
        alarm = false;
        return {'A', {}};
    }
    if (!cardReads.empty()) {
        const CardRead& c = cardReads.front();
        return {'H', {std::to_string(c.FGA), std::to_string(c.TPA), std::to_string(c.CDA)}};
    }
    if (!transits.empty())
        return {'T', transits.front().Fields()};
    return {'R', {}};
}

// Drops the oldest transit, the one Poll() reports. With none waiting, the command is refused.
Reply Terminal::Acknowledge() {
    if (transits.empty())
        return Other();
    transits.pop_front();
    return Done();
}

// "R, <TPR>, <PNR>,<message>": the message is all that follows the third comma.
Reply Terminal::Admit(std::string_view command) {
    const auto message = After(command, 3);
    if (!message)
        return Other();
    // The head is cut off right behind the third comma, so f[1] and f[2] are there to read.
    const std::vector<std::string> f =
        SplitFields(command.substr(0, command.size() - message->size()));
    const auto tpr = VerdictNumber(f[1]);
    const auto pnr = VerdictNumber(f[2]);
    // Tested before the queue is touched, so a malformed verdict leaves the card waiting for a
    // proper one.
    if (!tpr || !pnr || cardReads.empty())
        return Other();
    const CardRead card = cardReads.front();
    // Taken off before refusesVerdict is looked at: a card that refuses its verdict is used up all
    // the same, and Poll() moves on to the next.
    cardReads.pop_front();
    if (card.refusesVerdict)
        return Other();
    Verdict v{true, card, *tpr, *pnr, std::string(*message)};
    verdicts.push_back(v);
    // Holds one admission only. A second one before a passage replaces the first, which then logs
    // no transit; its verdict stays in the list.
    awaitingPassage = v;
    return Done();
}

// "C, 0,<message>".
Reply Terminal::RefuseCard(std::string_view command) {
    const auto message = After(command, 2);
    if (!message)
        return Other();
    const std::vector<std::string> f =
        SplitFields(command.substr(0, command.size() - message->size()));
    // The number has to be readable, but its value is not used.
    if (!VerdictNumber(f[1]) || cardReads.empty())
        return Other();
    const CardRead card = cardReads.front();
    cardReads.pop_front();
    if (card.refusesVerdict)
        return Other();
    // awaitingPassage is left alone, so an earlier admission can still be followed by its passage.
    verdicts.push_back(Verdict{false, card, 0, 0, std::string(*message)});
    return Done();
}

// "P,<direction>": 1 or 2. A passage opened for an admitted card logs its transit.
Reply Terminal::OpenPassage(const std::vector<std::string>& f) {
    std::int32_t direction = 0;
    if (f.size() != 2 || !Numbers(f, 1, 1, &direction) || (direction != 1 && direction != 2) ||
        passageBlocked)
        return Other();
    // A refusal above leaves the admission in place for a later P. Without an admission the
    // passage still opens, but no transit is logged.
    if (awaitingPassage) {
        const Verdict& v = *awaitingPassage;
        // Stamped with the terminal's own clock, as SetClock() or the scenario left it.
        transits.push_back(Transit{std::to_string(v.card.FGA), std::to_string(v.card.TPA),
                                   std::to_string(v.card.CDA), std::to_string(direction),
                                   DateStamp(clock), TimeStamp(clock), std::to_string(v.TPR)});
        // One admission gives one transit; a second P logs nothing.
        awaitingPassage.reset();
    }
    return Done();
}

Reply Terminal::ReadEntry() {
    if (readPosition >= cards.size())
        return {'X', {"1"}}; // no entry at the read position
    return {kEntryCode, Texts(cards[readPosition])};
}

Reply Terminal::AddEntry(const std::vector<std::string>& f) {
    CardEntry entry{};
    // The name and the twelve values of an entry make 13 fields.
    if (f.size() != 13 || !Numbers(f, 1, 12, entry.data()))
        return Other();
    if (entry[kCardCode] < memory.CMN)
        return Refused(Refusal::BelowMinimum);
    // An entry that could not be read back whole is not taken.
    if (FrameReply(number, kEntryCode, Texts(entry)).size() - 1 > kMaxReply)
        return Other();
    // The card code is the key. A known code is overwritten in place, even when memory is full:
    // with room for two and codes 10 and 20 stored, 20 is replaced but 30 is refused. Either way
    // the reply is the number of entries held.
    const auto same = std::find_if(cards.begin(), cards.end(), [&](const CardEntry& e) {
        return e[kCardCode] == entry[kCardCode];
    });
    if (same != cards.end()) {
        *same = entry;
    } else {
        if (cards.size() >= cardCapacity)
            return Refused(Refusal::MemoryFull);
        cards.push_back(entry);
    }
    return {'X', {std::to_string(cards.size())}};
}

// "D,0,<first>,<last>": the entries whose card code lies from first to last.
Reply Terminal::DeleteEntries(const std::vector<std::string>& f) {
    std::int32_t range[3] = {};
    if (f.size() != 4 || !Numbers(f, 1, 3, range) || range[0] != 0 || range[1] > range[2])
        return Other();
    // Kept entries are counted up to the old read position. With codes 10, 20, 30, 40 and position
    // 2, deleting 10 to 20 gives position 0, still on 30. Deleting 20 to 30 takes the current
    // entry itself, and position 1 is then the next one kept, 40.
    std::vector<CardEntry> kept;
    std::size_t position = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::int32_t code = cards[i][kCardCode];
        if (code >= range[1] && code <= range[2])
            continue;
        if (i < readPosition)
            ++position; // the read position stays on the same entry
        kept.push_back(cards[i]);
    }
    const std::size_t deleted = cards.size() - kept.size();
    cards.swap(kept);
    readPosition = std::min(position, cards.size());
    return {'X', {std::to_string(deleted)}};
}

// The second and fourth values are the capacity and the number of cards held. They are state, not
// settings, which is why the E command has to leave those two places empty.
Reply Terminal::ReadMemoryConfig() const {
    const MemoryConfig& m = memory;
    return {'X',
            {std::to_string(m.FMC), std::to_string(cardCapacity), std::to_string(m.LFN),
             std::to_string(cards.size()), std::to_string(m.CMN), std::to_string(m.CMX),
             std::to_string(m.NBN), std::to_string(m.NMP), std::to_string(m.NFA),
             std::to_string(m.RMS), std::to_string(m.MCA), std::to_string(m.MCR)}};
}

// "E,FMC,,LFN,,CMN,CMX,NBN,NMP,NFA,RMS,MCA,MCR". What changed decides what is
// wiped: the card layout (FMC, LFN, CMN, CMX, NBN) wipes everything, NFA the
// periods, personal messages and transits, NMP the personal messages and
// transits, RMS the transits; MCA and MCR wipe nothing.
Reply Terminal::WriteMemoryConfig(const std::vector<std::string>& f) {
    if (f.size() != 13 || !f[2].empty() || !f[4].empty())
        return Other();
    std::int32_t v[13] = {};
    // v is indexed by field number, so its places 2 and 4 stay unused.
    for (std::size_t i : {1, 3, 5, 6, 7, 8, 9, 10, 11, 12}) {
        const auto value = ParseNumber(f[i]);
        if (!value)
            return Other();
        v[i] = *value;
    }
    MemoryConfig next;
    next.FMC = v[1];
    next.LFN = v[3];
    next.CMN = v[5];
    next.CMX = v[6];
    next.NBN = v[7];
    next.NMP = v[8];
    next.NFA = v[9];
    next.RMS = v[10];
    next.MCA = v[11];
    next.MCR = v[12];
    // Everything is judged before anything is wiped, so a refused command changes nothing. A CMX
    // of 0 sets no upper limit: CMN 100 passes with CMX 0 but not with CMX 50.
    const bool bothFlags = (next.FMC & kFmcLongCodes) != 0 && (next.FMC & kFmcMiniMemory) != 0;
    if (bothFlags || (next.CMX != 0 && next.CMN > next.CMX))
        return Other();

    const MemoryConfig& m = memory;
    // Tested from the widest wipe to the narrowest, and the first match decides: when both NMP and
    // RMS change, the answer is PersonalMessages, which covers the transits too.
    Affected affected = Affected::Nothing;
    if (next.FMC != m.FMC || next.LFN != m.LFN || next.CMN != m.CMN || next.CMX != m.CMX ||
        next.NBN != m.NBN)
        affected = Affected::CardMemory;
    else if (next.NFA != m.NFA)
        affected = Affected::Periods;
    else if (next.NMP != m.NMP)
        affected = Affected::PersonalMessages;
    else if (next.RMS != m.RMS)
        affected = Affected::Transits;

    // The wipes add up through the enum's numeric order, Transits lowest and CardMemory highest.
    // The same number goes to the host, so neither order nor values can be changed freely.
    const int level = static_cast<int>(affected);
    if (level >= static_cast<int>(Affected::Transits))
        transits.clear();
    if (level >= static_cast<int>(Affected::PersonalMessages)) {
        personalMessages.clear();
        // The cursor goes back with its list, or it would point past the end and skip messages
        // stored later.
        messagePosition = 0;
    }
    if (level >= static_cast<int>(Affected::Periods))
        periods.clear();
    if (level >= static_cast<int>(Affected::CardMemory)) {
        cards.clear();
        readPosition = 0;
    }
    // m refers to memory, so this has to follow the comparisons.
    memory = next;
    return {'X', {std::to_string(level)}};
}

// "H,<NumA>,<NumB>,<TextA>,<TextB>,<NumC>"; a text with a comma in it makes
// more fields and is refused.
Reply Terminal::ProgramPeriod(const std::vector<std::string>& f) {
    if (f.size() != 6)
        return Other();
    Period p;
    std::int32_t c = 0;
    if (!Numbers(f, 1, 1, &p.NumA) || !Numbers(f, 2, 1, &p.NumB) || !Numbers(f, 5, 1, &c))
        return Other();
    p.TextA = f[3];
    p.TextB = f[4];
    p.NumC = c;
    // Keyed by NumA: programming the same number again replaces the whole period.
    periods[p.NumA] = p;
    return Done();
}

// "K,<day>,<month>,<year>,<hour>,<minute>,<second>"; "V," the same and the day
// of the week (1 to 7), with a comma after it. The date is judged first.
Reply Terminal::SetClock(const std::vector<std::string>& f, bool withWeekday) {
    // K makes 7 fields. V makes 9: the name, seven values and the empty field behind its last
    // comma.
    const std::size_t values = withWeekday ? 7 : 6;
    const std::size_t expected = 1 + values + (withWeekday ? 1 : 0);
    std::int32_t v[7] = {};
    if (f.size() != expected || (withWeekday && !f.back().empty()) || !Numbers(f, 1, values, v))
        return Other();
    // A weekday out of range is reported as a date error too.
    if (!IsValidDate(v[0], v[1], v[2]) || (withWeekday && (v[6] < 1 || v[6] > 7)))
        return Refused(Refusal::Date);
    if (!IsValidTime(v[3], v[4], v[5]))
        return Refused(Refusal::Time);
    // Reached only once every value has passed, so the clock is never half set. The year is kept
    // as sent, two digits or four, and K leaves the weekday as it was.
    clock.day = v[0];
    clock.month = v[1];
    clock.year = v[2];
    clock.hour = v[3];
    clock.minute = v[4];
    clock.second = v[5];
    if (withWeekday)
        clock.weekday = v[6];
    return Done();
}

Reply Terminal::ReadPrefix(const std::vector<std::string>& f) const {
    std::int32_t npr = 0;
    if (f.size() != 2 || !Numbers(f, 1, 1, &npr))
        return Other();
    // Looked up without inserting; an unknown number is refused.
    const auto it = prefixes.find(npr);
    if (it == prefixes.end())
        return Other();
    return {'X', {std::to_string(it->second)}};
}

Reply Terminal::ReadPersonalMessage() const {
    // The end is an 'X' without fields, where ReadEntry() answers 'X' with "1". Reading does not
    // move on; D? does.
    if (messagePosition >= personalMessages.size())
        return Done(); // none left
    const PersonalMessage& m = personalMessages[messagePosition];
    return {kPersonalMessageCode,
            {std::to_string(m.TPM), std::to_string(m.CDM), std::to_string(m.MSU)}};
}

// "X?,<number>," with numbers from 1.
Reply Terminal::ReadSystemMessage(const std::vector<std::string>& f) const {
    std::int32_t id = 0;
    if (f.size() != 3 || !f[2].empty() || !Numbers(f, 1, 1, &id))
        return Other();
    // The sign is tested before the cast, which would turn a negative number into a huge one.
    // Number 1 is index 0, and the last valid number equals the list's size.
    if (id < 1 || static_cast<std::size_t>(id) > systemMessages.size())
        return Other();
    return {'X', {systemMessages[static_cast<std::size_t>(id) - 1]}};
}

} // namespace px3700::sim
