// One terminal's state and how it answers a command text.
//
// Reply codes: 'X' done, 'E' refused (field 2 holds the reason, see Refusal),
// 'A', 'H', 'R', 'T' answer the poll, 'M' carries a card-memory entry and 'P'
// a personal message. Data that a read returns comes with 'X' otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "px3700/sim/Fault.h"

namespace px3700::sim {

// What a terminal puts in field 2 of a refusal.
enum class Refusal : int {
    Date = 0,         // an impossible date ("K", "V")
    Time = 1,         // an impossible time ("K", "V")
    MemoryFull = 6,   // no room for one more card-memory entry
    BelowMinimum = 8, // a card code below the memory configuration's CMN
    Other = 9,        // anything else: unknown command, wrong arguments, nothing to act on
};

constexpr char kEntryCode = 'M';           // an entry read with "A?"
constexpr char kPersonalMessageCode = 'P'; // a message delivered by "Y?"

// A terminal's answer before it is framed.
struct Reply {
    char code = 'X';
    std::vector<std::string> fields;

    bool operator==(const Reply& o) const { return code == o.code && fields == o.fields; }
};

// One record of the transit log.
struct Transit {
    std::string FGT, TPT, CDT, O, DTT, CTT, ETT;

    std::vector<std::string> Fields() const { return {FGT, TPT, CDT, O, DTT, CTT, ETT}; }
    bool operator==(const Transit& o) const { return Fields() == o.Fields(); }
};

// A card read that waits for the host's on-line decision.
struct CardRead {
    std::int32_t FGA = 0, TPA = 0, CDA = 0;
    bool refusesVerdict = false; // the terminal turns the verdict down ('E')

    bool operator==(const CardRead& o) const {
        return FGA == o.FGA && TPA == o.TPA && CDA == o.CDA && refusesVerdict == o.refusesVerdict;
    }
};

// A verdict the terminal took.
struct Verdict {
    bool admitted = false;
    CardRead card;
    std::int32_t TPR = 0, PNR = 0;
    std::string message;

    bool operator==(const Verdict& o) const {
        return admitted == o.admitted && card == o.card && TPR == o.TPR && PNR == o.PNR &&
               message == o.message;
    }
};

// A card-memory entry: FLG TYP CDA PIN GIS MES ANS ORS MIS SES REV CRD.
using CardEntry = std::array<std::int32_t, 12>;
constexpr std::size_t kCardCode = 2; // CDA
extern const std::array<const char*, 12> kCardFieldNames;

// The memory configuration the host writes. MAC and NCR, which the terminal
// reports besides, are the card capacity and the number of entries.
struct MemoryConfig {
    std::int32_t FMC = 0, LFN = 0, CMN = 0, CMX = 0, NBN = 0, NMP = 0, NFA = 0, RMS = 0, MCA = 0,
                 MCR = 0;
    bool operator==(const MemoryConfig& o) const;
};
constexpr std::int32_t kFmcLongCodes = 0x01;
constexpr std::int32_t kFmcMiniMemory = 0x10;

// What a change of the memory configuration wiped, as the reply reports it.
enum class Affected : int {
    Nothing = 0,
    Transits = 1,
    PersonalMessages = 2, // and the transits
    Periods = 3,          // and the above
    CardMemory = 4,       // and everything above
};

struct Period {
    std::int32_t NumA = 0, NumB = 0;
    std::string TextA, TextB;
    std::int32_t NumC = 0;
    bool operator==(const Period& o) const {
        return NumA == o.NumA && NumB == o.NumB && TextA == o.TextA && TextB == o.TextB &&
               NumC == o.NumC;
    }
};

// The terminal's clock. It stands still between settings, so that what it
// stamps on a transit is known in advance.
struct Clock {
    std::int32_t day = 1, month = 1, year = 2000, hour = 0, minute = 0, second = 0;
    std::int32_t weekday = 1; // 1 to 7, set by "V"
    bool operator==(const Clock& o) const;
};

struct PersonalMessage {
    std::int32_t TPM = 0, CDM = 0, MSU = 0;
    bool operator==(const PersonalMessage& o) const {
        return TPM == o.TPM && CDM == o.CDM && MSU == o.MSU;
    }
};

class Terminal {
public:
    explicit Terminal(int terminalNumber = 1) : number(terminalNumber) {}

    // Carries a command text out and says what to answer.
    Reply Handle(std::string_view command);

    int number;

    // The poll: an alarm is reported once, then a card read, then a transit.
    bool alarm = false;
    std::deque<CardRead> cardReads;
    std::deque<Transit> transits;           // until acknowledged with "U"
    std::optional<Verdict> awaitingPassage; // admitted, the passage not yet opened
    bool passageBlocked = false;            // "P" is refused
    std::vector<Verdict> verdicts;          // every verdict taken, oldest first

    std::vector<CardEntry> cards;
    std::size_t readPosition = 0;
    std::size_t cardCapacity = 1000;
    MemoryConfig memory;

    std::array<std::int32_t, 8> bandChars{};
    std::array<std::int32_t, 8> operationParameters{};
    std::map<std::int32_t, Period> periods; // by NumA
    Clock clock;
    std::map<std::int32_t, std::int32_t> prefixes; // NPR -> prefix

    std::vector<PersonalMessage> personalMessages;
    std::size_t messagePosition = 0;
    std::vector<std::string> systemMessages; // "X?" numbers them from 1

    std::optional<Fault> fault;

private:
    Reply Poll();
    Reply Acknowledge();
    Reply Admit(std::string_view command);
    Reply RefuseCard(std::string_view command);
    Reply OpenPassage(const std::vector<std::string>& f);
    Reply ReadEntry();
    Reply AddEntry(const std::vector<std::string>& f);
    Reply DeleteEntries(const std::vector<std::string>& f);
    Reply ReadMemoryConfig() const;
    Reply WriteMemoryConfig(const std::vector<std::string>& f);
    Reply ProgramPeriod(const std::vector<std::string>& f);
    Reply SetClock(const std::vector<std::string>& f, bool withWeekday);
    Reply ReadPrefix(const std::vector<std::string>& f) const;
    Reply ReadPersonalMessage() const;
    Reply ReadSystemMessage(const std::vector<std::string>& f) const;
};

// The refusal reply for a reason.
Reply Refused(Refusal why);

// Whether a day, month and year (0 to 99 stand for 2000 to 2099) make a date,
// and an hour, minute and second a time.
bool IsValidDate(std::int32_t day, std::int32_t month, std::int32_t year);
bool IsValidTime(std::int32_t hour, std::int32_t minute, std::int32_t second);

// Day and month and year as DDMMYY, and the time as HHMMSS: how a transit
// stamps them.
std::string DateStamp(const Clock& clock);
std::string TimeStamp(const Clock& clock);

} // namespace px3700::sim
