// The records that travel in commands and replies, and the parsers that take them
// out of a reply: card entries, the memory configuration, band characters,
// settings, personal messages, transits and card requests; with the bits and the
// refusal reasons the terminal uses in them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "px3700/wire/Reply.h"

namespace px3700::wire {

// A card-memory entry, in the order of the terminal's fields (fields 2..13 of the
// reply to "A?" and of the add command).
struct Card {
    int FLG, TYP, CDA, PIN, GIS, MES, ANS, ORS, MIS, SES, REV, CRD;
};
// The memory configuration, fields 2..13 of the reply to "E?". MAC and NCR are
// the terminal's own: read, never written.
struct MemoryConfig {
    int FMC, MAC, LFN, NCR, CMN, CMX, NBN, NMP, NFA, RMS, MCA, MCR;
};
// Band characters: fields 2..9, the same places for "F" and the reply to "F?".
struct Band {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7, Item8;
};
// Operation parameters ("J").
struct Parameters {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7, Item8;
};
// A date and a time for the terminal's clock ("K").
struct ClockSetting {
    int Item1, Item2, Item3, Item4, Item5, Item6;
};
// The time ("V").
struct TimeSetting {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7;
};
// The dump of a personal message: fields 2..4 of the reply to "Y?".
struct PersonalMessage {
    int TPM, CDM, MSU;
};

static_assert(sizeof(int) == 4, "the records are sequences of 32-bit integers");
static_assert(sizeof(Card) == 12 * 4 && sizeof(MemoryConfig) == 12 * 4 && sizeof(Band) == 8 * 4 &&
                  sizeof(Parameters) == 8 * 4 && sizeof(ClockSetting) == 6 * 4 &&
                  sizeof(TimeSetting) == 7 * 4,
              "the records are plain sequences of integers");

// How many data fields each record takes in its reply. A reply with fewer was
// cut or spoiled: the fields it lacks would read as the checksum digits (what
// Field gives past the last comma), so it holds no record (DataFieldCount).
constexpr int kCardFieldCount = 12;           // "A?"
constexpr int kMemoryConfigFieldCount = 12;   // "E?"
constexpr int kBandFieldCount = 8;            // "F?"
constexpr int kPersonalMessageFieldCount = 3; // "Y?"
constexpr int kCardRequestFieldCount = 3;     // 'H' to "I": FGA, TPA, CDA
constexpr int kPrefixFieldCount = 1;          // "G?": the prefix
static_assert(sizeof(Card) == kCardFieldCount * sizeof(int) &&
                  sizeof(MemoryConfig) == kMemoryConfigFieldCount * sizeof(int) &&
                  sizeof(Band) == kBandFieldCount * sizeof(int) &&
                  sizeof(PersonalMessage) == kPersonalMessageFieldCount * sizeof(int),
              "a record has one value per field of its reply");

// FMC flags that may not be set together.
constexpr int kFmcLongCodes = 0x01;
constexpr int kFmcMiniMemory = 0x10;

// FLG bits of a card entry: which reader, which way the band is swiped.
constexpr int kFlgExternalReader = 0x08;
constexpr int kFlgInternalReader = 0x04;
constexpr int kFlgLeftToRight = 0x02;
constexpr int kFlgRightToLeft = 0x01;

// Bit 3 of FGA, in a card request, picks the direction of the passage.
constexpr int kDirectionBit = 0x08;
// The passage direction for a card request's FGA: 1 when the bit is set, else 2.
constexpr int PassageDirection(std::int64_t FGA) noexcept {
    return (FGA & kDirectionBit) != 0 ? 1 : 2;
}

// First characters of field 2 (FirstDataChar) that carry a meaning.
namespace reasons {
constexpr char kNoCard = '1';       // code 'X' to "A?": no entry at the read position
constexpr char kMemoryFull = '6';   // code 'E' to a card add: the card memory is full
constexpr char kBelowMinimum = '8'; // code 'E' to a card add: card code below the minimum
} // namespace reasons

// Whether a reply to "A?" is the no-card reply: code 'X', '1' at kFirstDataIndex.
bool IsNoCard(std::string_view reply) noexcept;

// The parsers read every value with FieldValue (atol) and keep its low 32 bits as
// an int, whatever the reply code: deciding whether the reply holds a record is
// the caller's part. reply is the text as a reply buffer holds it (with its CR).
Card ParseCard(std::string_view reply) noexcept;                       // fields 2..13
MemoryConfig ParseMemoryConfig(std::string_view reply) noexcept;       // fields 2..13
Band ParseBand(std::string_view reply) noexcept;                       // fields 2..9
PersonalMessage ParsePersonalMessage(std::string_view reply) noexcept; // fields 2..4

// A transit, as the terminal sent it in a 'T' poll reply: fields 2..8, texts
// without conversion, named as below.
constexpr int kTransitFieldCount = 7; // a 'T' reply to "I" with fewer holds no transit
constexpr int kFirstTransitField = 2;
constexpr std::array<const char*, kTransitFieldCount> kTransitFieldNames = {
    "FGT", "TPT", "CDT", "O", "DTT", "CTT", "ETT"};
// The terminal's clock when the transit happened, as its places among the
// seven: DTT the date as ddmmyy (year 20yy), CTT the time as hhmmss.
constexpr std::size_t kTransitDateField = 4;
constexpr std::size_t kTransitTimeField = 5;
using TransitFields = std::array<std::string_view, kTransitFieldCount>;
// The seven texts, each a view into reply.
TransitFields ParseTransit(std::string_view reply) noexcept;

// A card read waiting for a verdict, in an 'H' poll reply: FGA, TPA, CDA in
// fields 2..4, each read with the checked reader.
struct CardRequest {
    Number FGA, TPA, CDA;
    // Whether all three lie in the 32-bit signed range.
    bool fits32() const noexcept { return FGA.fits32 && TPA.fits32 && CDA.fits32; }
};
CardRequest ParseCardRequest(std::string_view reply) noexcept;

} // namespace px3700::wire
