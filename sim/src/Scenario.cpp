/*
 * Reads a JSON scenario into a Line and writes a Line back as JSON of the same shape. Reading goes
 * from LoadScenario through ReadTerminal to the readers of single records, and each passes on a
 * Place so that an error names the path of the value at fault. Unknown keys, wrong types and
 * numbers out of range throw ScenarioError, so the caller gets a complete Line or none. Texts are
 * Latin-1 bytes inside the Line and UTF-8 in the JSON, converted at the border. The scenariojson
 * functions give the same readers and writers to callers that have a name but no path.
 */
#include "px3700/sim/Scenario.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BoundedFile.h"
#include "JsonDepth.h"
#include "ScenarioJson.h"
#include "px3700/sim/Frame.h"

namespace px3700::sim {

namespace {

using Json = nlohmann::ordered_json;

// Where in the file a value sits, for messages: terminals[0].cards[2].CDA.
class Place {
public:
    Place(const std::string& file, std::string path) : file_(file), path_(std::move(path)) {}
    // The root has an empty path and adds no dot: Key("terminals"), Index(0) and Key("clock") make
    // terminals[0].clock.
    Place Key(const std::string& key) const {
        return Place(file_, path_.empty() ? key : path_ + "." + key);
    }
    Place Index(std::size_t i) const { return Place(file_, path_ + "[" + std::to_string(i) + "]"); }
    [[noreturn]] void Fail(const std::string& what) const {
        throw ScenarioError(file_ + ": " + (path_.empty() ? "" : path_ + ": ") + what);
    }

private:
    // A reference, not a copy: the file name must outlive each Place made from it, including those
    // that Key and Index derive.
    const std::string& file_;
    std::string path_;
};

// Keeps messages short: a longer value is cut to 37 characters and three dots, 40 in all.
std::string Shown(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// Refuses an unknown key rather than skipping it, so a misspelt name does not quietly leave a
// default in force. It is also the object test the readers rely on before they look up keys. Keys
// that are missing are the caller's affair.
void OnlyKeys(const Json& object, const Place& at, std::initializer_list<const char*> keys) {
    if (!object.is_object())
        at.Fail("expected an object, got " + Shown(object));
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* k : keys)
            known = known || item.key() == k;
        if (!known)
            at.Fail("unknown key \"" + item.key() + "\"");
    }
}

// Both limits are allowed values. A number written with a fraction or exponent, such as 5.0, is
// not an integer to the parser and is refused.
std::int64_t Integer(const Json& value, const Place& at, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer())
        at.Fail("expected an integer, got " + Shown(value));
    // A plain cast would turn an unsigned value above the signed range negative. Such a value is
    // held at the largest signed one instead: 18446744073709551615 becomes 9223372036854775807,
    // which fails a smaller upper limit, and the message shows the held value.
    const std::int64_t n =
        value.is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  value.get<std::uint64_t>(),
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            : value.get<std::int64_t>();
    if (n < low || n > high)
        at.Fail("expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                ", got " + std::to_string(n));
    return n;
}

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The range test comes first, so the cast loses nothing.
std::int32_t Int32(const Json& value, const Place& at) {
    return static_cast<std::int32_t>(Integer(value, at, kMin32, kMax32));
}

bool Boolean(const Json& value, const Place& at) {
    if (!value.is_boolean())
        at.Fail("expected true or false, got " + Shown(value));
    return value.get<bool>();
}

// Hands its argument back so that the test can stand inside a loop's condition, where it runs
// before the first element is touched. An empty array passes; null does not.
const Json& Array(const Json& value, const Place& at) {
    if (!value.is_array())
        at.Fail("expected an array, got " + Shown(value));
    return value;
}

// UTF-8 from the file to the Latin-1 bytes of the line.
std::string Latin1(const std::string& utf8, const Place& at) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        unsigned code = b;
        if (b >= 0x80) {
            // nlohmann has checked the UTF-8; only two-byte sequences reach U+00FF.
            if ((b & 0xE0) != 0xC0 || i + 1 >= utf8.size())
                at.Fail("the character at byte " + std::to_string(i) +
                        " is beyond U+00FF and has no Latin-1 byte");
            // Joins five bits of the first byte with six of the second: C3 A9 gives (3 << 6) |
            // 0x29 = 0xE9.
            code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            ++i;
            // Two bytes can encode up to U+07FF, so the upper part of that range is still to be
            // refused. The index already stands on the second byte, hence i - 1 to name the first.
            if (code > 0xFF)
                at.Fail("the character at byte " + std::to_string(i - 1) +
                        " is beyond U+00FF and has no Latin-1 byte");
        }
        // A CR inside a text would end the frame early on the line, and IsValidReply would refuse
        // the reply.
        if (code == '\r' || code == '\n' || code == 0)
            at.Fail("a text may hold no CR, LF or NUL");
        out += static_cast<char>(code);
    }
    return out;
}

// The reverse of Latin1: 0xE9 becomes C3 A9. Every text is passed through here before it goes into
// the JSON, because dump throws on bytes that are not valid UTF-8.
std::string Utf8(const std::string& latin1) {
    std::string out;
    for (char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// A text, or an integer written as its decimal text.
std::string Text(const Json& value, const Place& at) {
    // Lets a file say 5 as well as "5". Leading zeros need the quoted form, since JSON allows none
    // in a number; fractions and booleans are refused.
    if (value.is_number_integer())
        return std::to_string(Integer(value, at, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()));
    if (!value.is_string())
        at.Fail("expected a text, got " + Shown(value));
    return Latin1(value.get<std::string>(), at);
}

// Needs its own test because Fits would not notice: with an extra comma the frame can still have a
// good length and checksum.
void NoComma(const std::string& text, const Place& at) {
    if (text.find(',') != std::string::npos)
        at.Fail("a comma would split the field in the reply");
}

// The reply this state makes must be one a host accepts.
void Fits(int terminal, char code, const std::vector<std::string>& fields, const Place& at) {
    // Builds the real frame and measures that, so the limit holds for head, commas and checksum
    // together. The CR is taken off the count.
    const std::string frame = FrameReply(terminal, code, fields);
    if (frame.size() - 1 > kMaxReply)
        at.Fail("its reply would take " + std::to_string(frame.size() - 1) +
                " characters; a reply holds at most 74");
    // The frame has just been given its own checksum, so it can still fail through the width: many
    // letters above 0x7F can bring the sum to -1000 or below, which takes five characters.
    if (!IsValidReply(frame))
        at.Fail("its reply's checksum would not take four characters");
}

// Sets the integer members of a record by their names in the file. A name and its member are
// linked only by having the same index in the two arrays, so both must be changed together.
// Members the object does not name keep the value they had on entry.
template <class T, std::size_t N>
void Fill(T& record, const Json& object, const Place& at, const std::array<const char*, N>& names,
          const std::array<std::int32_t T::*, N>& members) {
    if (!object.is_object())
        at.Fail("expected an object, got " + Shown(object));
    for (const auto& item : object.items()) {
        bool known = false;
        for (std::size_t i = 0; i < N; ++i)
            if (item.key() == names[i]) {
                record.*members[i] = Int32(item.value(), at.Key(item.key()));
                known = true;
            }
        if (!known)
            at.Fail("unknown key \"" + item.key() + "\"");
    }
}

// These tables drive both reading and writing, which keeps the two in step. Their order is also
// the order in which the keys are saved.
const std::array<const char*, 10> kMemoryNames = {"FMC", "LFN", "CMN", "CMX", "NBN",
                                                  "NMP", "NFA", "RMS", "MCA", "MCR"};
const std::array<std::int32_t MemoryConfig::*, 10> kMemoryMembers = {
    &MemoryConfig::FMC, &MemoryConfig::LFN, &MemoryConfig::CMN, &MemoryConfig::CMX,
    &MemoryConfig::NBN, &MemoryConfig::NMP, &MemoryConfig::NFA, &MemoryConfig::RMS,
    &MemoryConfig::MCA, &MemoryConfig::MCR};
const std::array<const char*, 7> kClockNames = {"day",    "month",  "year",   "hour",
                                                "minute", "second", "weekday"};
const std::array<std::int32_t Clock::*, 7> kClockMembers = {
    &Clock::day,    &Clock::month,  &Clock::year,   &Clock::hour,
    &Clock::minute, &Clock::second, &Clock::weekday};
const std::array<const char*, 3> kMessageNames = {"TPM", "CDM", "MSU"};
const std::array<std::int32_t PersonalMessage::*, 3> kMessageMembers = {
    &PersonalMessage::TPM, &PersonalMessage::CDM, &PersonalMessage::MSU};
// Transit members are texts, so they cannot go through Fill; ReadTerminal walks this table itself.
const std::array<const char*, 7> kTransitNames = {"FGT", "TPT", "CDT", "O", "DTT", "CTT", "ETT"};
const std::array<std::string Transit::*, 7> kTransitMembers = {
    &Transit::FGT, &Transit::TPT, &Transit::CDT, &Transit::O,
    &Transit::DTT, &Transit::CTT, &Transit::ETT};

CardRead ReadCard(const Json& j, const Place& at) {
    // Must come first: contains is false for anything but an object, so a bare number would
    // otherwise pass as a card with nothing set.
    OnlyKeys(j, at, {"FGA", "TPA", "CDA", "refusesVerdict"});
    CardRead c;
    if (j.contains("FGA"))
        c.FGA = Int32(j["FGA"], at.Key("FGA"));
    if (j.contains("TPA"))
        c.TPA = Int32(j["TPA"], at.Key("TPA"));
    if (j.contains("CDA"))
        c.CDA = Int32(j["CDA"], at.Key("CDA"));
    if (j.contains("refusesVerdict"))
        c.refusesVerdict = Boolean(j["refusesVerdict"], at.Key("refusesVerdict"));
    return c;
}

// Checks each setting's range whatever the kind is. A setting the kind does not use is accepted
// here but not written by WriteFault: a silence with a keep of 5 loads, and is saved without the
// keep.
Fault ReadFault(const Json& j, const Place& at) {
    OnlyKeys(j, at,
             {"kind", "after", "remaining", "keep", "length", "noise", "pieces", "pauseMs",
              "delayMs", "head", "fields"});
    if (!j.contains("kind"))
        at.Fail("a fault needs a \"kind\"");
    if (!j["kind"].is_string())
        at.Key("kind").Fail("expected a text, got " + Shown(j["kind"]));
    const auto kind = FaultKindNamed(j["kind"].get<std::string>());
    if (!kind)
        at.Key("kind").Fail(
            "unknown fault " + Shown(j["kind"]) +
            " (silence, cut-short, no-cr, too-long, bad-checksum, noise, split, late, "
            "wrong-head, short-record)");
    Fault f;
    f.kind = *kind;
    if (j.contains("after"))
        f.after = static_cast<int>(Integer(j["after"], at.Key("after"), 0, kMax32));
    if (j.contains("remaining")) {
        // -1 stands for a fault that is never used up, since TakeFault counts down only values
        // above 0. For the same reason a 0 would never run out, so it is refused.
        f.remaining = static_cast<int>(Integer(j["remaining"], at.Key("remaining"), -1, kMax32));
        if (f.remaining == 0)
            at.Key("remaining").Fail("0 replies would spoil nothing; leave the fault out");
    }
    if (j.contains("keep"))
        f.keep = static_cast<std::size_t>(Integer(j["keep"], at.Key("keep"), 0, 74));
    // Starts at 75, one above the longest reply a host accepts, so the spoiled frame is too long
    // in every case.
    if (j.contains("length"))
        f.length = static_cast<std::size_t>(Integer(j["length"], at.Key("length"), 75, 1000));
    if (j.contains("noise")) {
        if (!j["noise"].is_string())
            at.Key("noise").Fail("expected a text, got " + Shown(j["noise"]));
        f.noise = Latin1(j["noise"].get<std::string>(), at.Key("noise"));
    }
    // Only a first limit: Spoil brings the number down again to the reply's own length, so that no
    // piece is empty.
    if (j.contains("pieces"))
        f.pieces = static_cast<int>(Integer(j["pieces"], at.Key("pieces"), 1, 80));
    if (j.contains("pauseMs"))
        f.pause = std::chrono::milliseconds(Integer(j["pauseMs"], at.Key("pauseMs"), 0, 3600000));
    if (j.contains("delayMs"))
        f.delay = std::chrono::milliseconds(Integer(j["delayMs"], at.Key("delayMs"), 0, 3600000));
    // A negative number is refused; leaving the key out is the way to ask for the terminal's own
    // number plus one.
    if (j.contains("head"))
        f.head = static_cast<int>(Integer(j["head"], at.Key("head"), 0, 999));
    if (j.contains("fields"))
        f.fields = static_cast<std::size_t>(Integer(j["fields"], at.Key("fields"), 0, 12));
    return f;
}

// The count must match exactly: a short list is not padded, nor a long one cut.
template <std::size_t N> std::array<std::int32_t, N> ReadValues(const Json& j, const Place& at) {
    Array(j, at);
    if (j.size() != N)
        at.Fail("expected " + std::to_string(N) + " integers, got " + std::to_string(j.size()));
    std::array<std::int32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = Int32(j[i], at.Index(i));
    return out;
}

// The order of the steps matters, not that of the keys in the file. The number is needed by the
// Fits checks, the card capacity and the cards must be in place before they are compared, and each
// position is checked against a list already read. Moving a position ahead of its list would hold
// it against an empty one.
Terminal ReadTerminal(const Json& j, const Place& at) {
    OnlyKeys(j, at,
             {"number", "alarm", "cardReads", "transits", "awaitingPassage", "passageBlocked",
              "cardCapacity", "cards", "readPosition", "memoryConfig", "bandChars",
              "operationParameters", "periods", "clock", "prefixes", "personalMessages",
              "messagePosition", "systemMessages", "fault"});
    if (!j.contains("number"))
        at.Fail("a terminal needs a \"number\"");
    // The limit of 999 keeps the number to the three digits of a reply's head.
    Terminal t(static_cast<int>(Integer(j["number"], at.Key("number"), 0, 999)));

    if (j.contains("alarm"))
        t.alarm = Boolean(j["alarm"], at.Key("alarm"));
    if (j.contains("cardReads")) {
        const Place p = at.Key("cardReads");
        for (std::size_t i = 0; i < Array(j["cardReads"], p).size(); ++i)
            t.cardReads.push_back(ReadCard(j["cardReads"][i], p.Index(i)));
    }
    if (j.contains("transits")) {
        const Place p = at.Key("transits");
        for (std::size_t i = 0; i < Array(j["transits"], p).size(); ++i) {
            const Json& item = j["transits"][i];
            const Place pi = p.Index(i);
            if (!item.is_object())
                pi.Fail("expected an object, got " + Shown(item));
            Transit tr;
            for (const auto& field : item.items()) {
                bool known = false;
                for (std::size_t k = 0; k < kTransitNames.size(); ++k)
                    if (field.key() == kTransitNames[k]) {
                        tr.*kTransitMembers[k] = Text(field.value(), pi.Key(field.key()));
                        NoComma(tr.*kTransitMembers[k], pi.Key(field.key()));
                        known = true;
                    }
                if (!known)
                    pi.Fail("unknown key \"" + field.key() + "\"");
            }
            // Runs once the whole record is filled, since the limit is on all its fields together:
            // each may be short enough and the reply still too long.
            Fits(t.number, 'T', tr.Fields(), pi);
            t.transits.push_back(tr);
        }
    }
    if (j.contains("awaitingPassage")) {
        const Json& a = j["awaitingPassage"];
        const Place p = at.Key("awaitingPassage");
        OnlyKeys(a, p, {"FGA", "TPA", "CDA", "TPR", "PNR", "message"});
        Verdict v;
        // Not a key of the file: a card that awaits passage is one that was admitted.
        v.admitted = true;
        // The card's keys stand beside those of the verdict in one object. They are copied out
        // because ReadCard would refuse TPR, PNR and message as unknown; with the same Place its
        // messages still give the right path.
        Json card = Json::object();
        for (const char* k : {"FGA", "TPA", "CDA"})
            if (a.contains(k))
                card[k] = a[k];
        v.card = ReadCard(card, p);
        if (a.contains("TPR"))
            v.TPR = Int32(a["TPR"], p.Key("TPR"));
        if (a.contains("PNR"))
            v.PNR = Int32(a["PNR"], p.Key("PNR"));
        if (a.contains("message"))
            v.message = Text(a["message"], p.Key("message"));
        t.awaitingPassage = v;
    }
    if (j.contains("passageBlocked"))
        t.passageBlocked = Boolean(j["passageBlocked"], at.Key("passageBlocked"));

    // Read before the cards, whose number is held against it.
    if (j.contains("cardCapacity"))
        t.cardCapacity = static_cast<std::size_t>(
            Integer(j["cardCapacity"], at.Key("cardCapacity"), 0, 1000000));
    if (j.contains("memoryConfig")) {
        const Place p = at.Key("memoryConfig");
        Fill(t.memory, j["memoryConfig"], p, kMemoryNames, kMemoryMembers);
        // Tested after Fill, on the value in force, so either flag alone passes and only the two
        // together are refused.
        if ((t.memory.FMC & kFmcLongCodes) != 0 && (t.memory.FMC & kFmcMiniMemory) != 0)
            p.Key("FMC").Fail("the flags 0x01 and 0x10 may not be set together");
    }
    if (j.contains("cards")) {
        const Place p = at.Key("cards");
        for (std::size_t i = 0; i < Array(j["cards"], p).size(); ++i) {
            const Json& item = j["cards"][i];
            const Place pi = p.Index(i);
            if (!item.is_object())
                pi.Fail("expected an object, got " + Shown(item));
            // Zeroed first, so a field left out is 0. Two entries without a card code therefore
            // both have code 0, and the second is refused below.
            CardEntry e{};
            for (const auto& field : item.items()) {
                bool known = false;
                for (std::size_t k = 0; k < kCardFieldNames.size(); ++k)
                    if (field.key() == kCardFieldNames[k]) {
                        e[k] = Int32(field.value(), pi.Key(field.key()));
                        known = true;
                    }
                if (!known)
                    pi.Fail("unknown key \"" + field.key() + "\"");
            }
            // A card's fields go out as decimal text, up to 11 characters for one such as
            // -2147483648, so an entry of valid numbers can still be too long for a reply.
            std::vector<std::string> texts;
            for (std::int32_t v : e)
                texts.push_back(std::to_string(v));
            Fits(t.number, kEntryCode, texts, pi);
            // Compares with the entries already taken, so the message points at the second of two
            // equal ones.
            for (const CardEntry& other : t.cards)
                if (other[kCardCode] == e[kCardCode])
                    pi.Key("CDA").Fail("card code " + std::to_string(e[kCardCode]) +
                                       " is already in the card memory");
            t.cards.push_back(e);
        }
        // A full memory is allowed; only one entry more than the capacity is refused.
        if (t.cards.size() > t.cardCapacity)
            p.Fail(std::to_string(t.cards.size()) + " entries exceed the card capacity of " +
                   std::to_string(t.cardCapacity));
    }
    if (j.contains("readPosition"))
        t.readPosition =
            static_cast<std::size_t>(Integer(j["readPosition"], at.Key("readPosition"), 0,
                                             static_cast<std::int64_t>(t.cards.size())));

    if (j.contains("bandChars"))
        t.bandChars = ReadValues<8>(j["bandChars"], at.Key("bandChars"));
    if (j.contains("operationParameters"))
        t.operationParameters =
            ReadValues<8>(j["operationParameters"], at.Key("operationParameters"));
    if (j.contains("periods")) {
        const Place p = at.Key("periods");
        for (std::size_t i = 0; i < Array(j["periods"], p).size(); ++i) {
            const Json& item = j["periods"][i];
            const Place pi = p.Index(i);
            OnlyKeys(item, pi, {"NumA", "NumB", "TextA", "TextB", "NumC"});
            Period per;
            if (!item.contains("NumA"))
                pi.Fail("a period needs \"NumA\"");
            per.NumA = Int32(item["NumA"], pi.Key("NumA"));
            if (item.contains("NumB"))
                per.NumB = Int32(item["NumB"], pi.Key("NumB"));
            if (item.contains("TextA"))
                per.TextA = Text(item["TextA"], pi.Key("TextA"));
            if (item.contains("TextB"))
                per.TextB = Text(item["TextB"], pi.Key("TextB"));
            if (item.contains("NumC"))
                per.NumC = Int32(item["NumC"], pi.Key("NumC"));
            // Tested before the assignment below, which would replace the earlier period without a
            // word.
            if (t.periods.count(per.NumA) != 0)
                pi.Key("NumA").Fail("period " + std::to_string(per.NumA) + " is given twice");
            t.periods[per.NumA] = per;
        }
    }
    if (j.contains("clock")) {
        const Place p = at.Key("clock");
        Fill(t.clock, j["clock"], p, kClockNames, kClockMembers);
        // The date is judged as a whole after filling: a day of 31 may be in range and still wrong
        // for the month, whether that month was given or left at its default.
        if (!IsValidDate(t.clock.day, t.clock.month, t.clock.year))
            p.Fail("not a date");
        if (!IsValidTime(t.clock.hour, t.clock.minute, t.clock.second))
            p.Fail("not a time");
        // The weekday is taken as given, not worked out from the date.
        if (t.clock.weekday < 1 || t.clock.weekday > 7)
            p.Key("weekday").Fail("expected a day of the week from 1 to 7");
    }
    if (j.contains("prefixes")) {
        const Json& pre = j["prefixes"];
        const Place p = at.Key("prefixes");
        if (!pre.is_object())
            p.Fail("expected an object of NPR: prefix, got " + Shown(pre));
        for (const auto& item : pre.items()) {
            // JSON keys are always texts, so the number has to be parsed out of the key.
            const auto npr = ParseNumber(item.key());
            // ParseNumber skips leading blanks, hence the separate test for a space at the start.
            if (!npr || item.key().empty() || item.key()[0] == ' ')
                p.Fail("key \"" + item.key() + "\" is not a prefix number");
            t.prefixes[*npr] = Int32(item.value(), p.Key(item.key()));
        }
    }
    if (j.contains("personalMessages")) {
        const Place p = at.Key("personalMessages");
        for (std::size_t i = 0; i < Array(j["personalMessages"], p).size(); ++i) {
            PersonalMessage m;
            Fill(m, j["personalMessages"][i], p.Index(i), kMessageNames, kMessageMembers);
            t.personalMessages.push_back(m);
        }
    }
    if (j.contains("messagePosition"))
        t.messagePosition =
            static_cast<std::size_t>(Integer(j["messagePosition"], at.Key("messagePosition"), 0,
                                             static_cast<std::int64_t>(t.personalMessages.size())));
    if (j.contains("systemMessages")) {
        const Place p = at.Key("systemMessages");
        for (std::size_t i = 0; i < Array(j["systemMessages"], p).size(); ++i) {
            const Json& item = j["systemMessages"][i];
            // Takes a text only; an integer is not turned into one here as it is by Text.
            if (!item.is_string())
                p.Index(i).Fail("expected a text, got " + Shown(item));
            std::string text = Latin1(item.get<std::string>(), p.Index(i));
            // Checked before the text is moved into the list, while it can still be read.
            Fits(t.number, 'X', {text}, p.Index(i));
            t.systemMessages.push_back(std::move(text));
        }
    }
    if (j.contains("fault"))
        t.fault = ReadFault(j["fault"], at.Key("fault"));
    return t;
}

// Writes after and remaining only when they differ from 0 and -1, then just the settings that
// Spoil uses for this kind, so the saved fault shows nothing without effect.
Json WriteFault(const Fault& f) {
    Json j;
    j["kind"] = Name(f.kind);
    if (f.after != 0)
        j["after"] = f.after;
    if (f.remaining != -1)
        j["remaining"] = f.remaining;
    switch (f.kind) {
    case FaultKind::CutShort:
        j["keep"] = f.keep;
        break;
    case FaultKind::TooLong:
        j["length"] = f.length;
        break;
    case FaultKind::Noise:
        j["noise"] = Utf8(f.noise);
        break;
    case FaultKind::Split:
        j["pieces"] = f.pieces;
        j["pauseMs"] = f.pause.count();
        break;
    case FaultKind::Late:
        j["delayMs"] = f.delay.count();
        break;
    case FaultKind::WrongHead:
        // A negative head stands for the terminal's own number plus one. It must be left out,
        // because ReadFault accepts only 0 to 999.
        if (f.head >= 0)
            j["head"] = f.head;
        break;
    case FaultKind::ShortRecord:
        j["fields"] = f.fields;
        break;
    // The kinds left over have no settings of their own.
    default:
        break;
    }
    return j;
}

// Writes values even where they are defaults; only refusesVerdict, awaitingPassage and fault are
// left out when not set. Each key written must also be in the list ReadTerminal accepts, or a
// saved scenario is refused when it is loaded.
Json WriteTerminal(const Terminal& t) {
    Json j;
    j["number"] = t.number;
    j["alarm"] = t.alarm;
    // Set before the loop so that a terminal without card reads is saved with [] rather than
    // without the key.
    j["cardReads"] = Json::array();
    for (const CardRead& c : t.cardReads) {
        Json r{{"FGA", c.FGA}, {"TPA", c.TPA}, {"CDA", c.CDA}};
        if (c.refusesVerdict)
            r["refusesVerdict"] = true;
        j["cardReads"].push_back(r);
    }
    j["transits"] = Json::array();
    for (const Transit& tr : t.transits) {
        Json r = Json::object();
        for (std::size_t k = 0; k < kTransitNames.size(); ++k)
            r[kTransitNames[k]] = Utf8(tr.*kTransitMembers[k]);
        j["transits"].push_back(r);
    }
    if (t.awaitingPassage) {
        const Verdict& v = *t.awaitingPassage;
        // The card's fields are laid flat beside the verdict's, as ReadTerminal expects them. The
        // admitted flag is not written, since reading sets it.
        j["awaitingPassage"] = {{"FGA", v.card.FGA}, {"TPA", v.card.TPA},
                                {"CDA", v.card.CDA}, {"TPR", v.TPR},
                                {"PNR", v.PNR},      {"message", Utf8(v.message)}};
    }
    j["passageBlocked"] = t.passageBlocked;
    j["cardCapacity"] = t.cardCapacity;
    j["cards"] = Json::array();
    for (const CardEntry& e : t.cards) {
        Json r = Json::object();
        for (std::size_t k = 0; k < e.size(); ++k)
            r[kCardFieldNames[k]] = e[k];
        j["cards"].push_back(r);
    }
    j["readPosition"] = t.readPosition;
    Json mem = Json::object();
    for (std::size_t k = 0; k < kMemoryNames.size(); ++k)
        mem[kMemoryNames[k]] = t.memory.*kMemoryMembers[k];
    j["memoryConfig"] = mem;
    j["bandChars"] = t.bandChars;
    j["operationParameters"] = t.operationParameters;
    j["periods"] = Json::array();
    for (const auto& item : t.periods) {
        const Period& p = item.second;
        // A braced list made only of name and value pairs becomes a JSON object, so each period is
        // one object and not a list of lists. The map's key is not written apart, as ReadTerminal
        // takes it from NumA.
        j["periods"].push_back({{"NumA", p.NumA},
                                {"NumB", p.NumB},
                                {"TextA", Utf8(p.TextA)},
                                {"TextB", Utf8(p.TextB)},
                                {"NumC", p.NumC}});
    }
    Json clock = Json::object();
    for (std::size_t k = 0; k < kClockNames.size(); ++k)
        clock[kClockNames[k]] = t.clock.*kClockMembers[k];
    j["clock"] = clock;
    // Starts as an object because an unset value would be saved as null, which ReadTerminal
    // refuses. The numbers become texts, as JSON keys must be.
    Json prefixes = Json::object();
    for (const auto& item : t.prefixes)
        prefixes[std::to_string(item.first)] = item.second;
    j["prefixes"] = prefixes;
    j["personalMessages"] = Json::array();
    for (const PersonalMessage& m : t.personalMessages)
        j["personalMessages"].push_back({{"TPM", m.TPM}, {"CDM", m.CDM}, {"MSU", m.MSU}});
    j["messagePosition"] = t.messagePosition;
    j["systemMessages"] = Json::array();
    for (const std::string& s : t.systemMessages)
        j["systemMessages"].push_back(Utf8(s));
    if (t.fault)
        j["fault"] = WriteFault(*t.fault);
    return j;
}

Json WriteLineJson(const Line& line) {
    Json root;
    // A baud of 0 gives no time per byte, and the key is left out.
    if (line.baud != 0)
        root["baud"] = line.baud;
    if (line.fault)
        root["fault"] = WriteFault(*line.fault);
    root["terminals"] = Json::array();
    for (const auto& item : line.terminals)
        root["terminals"].push_back(WriteTerminal(item.second));
    return root;
}

} // namespace

namespace scenariojson {

std::int64_t Integer(const Json& value, const std::string& name, std::int64_t low,
                     std::int64_t high) {
    // The name takes the file's place in messages and the path is empty, so an error reads as the
    // name, a colon and the complaint. The Place refers to the name only during this call.
    return px3700::sim::Integer(value, Place(name, ""), low, high);
}

void OnlyKeys(const Json& object, const std::string& name,
              std::initializer_list<const char*> keys) {
    px3700::sim::OnlyKeys(object, Place(name, ""), keys);
}

Fault ReadFault(const Json& object, const std::string& name) {
    return px3700::sim::ReadFault(object, Place(name, ""));
}

std::string Utf8(const std::string& latin1) {
    // The full name is needed: a plain Utf8 would find this function itself and call it without
    // end.
    return px3700::sim::Utf8(latin1);
}

std::string Latin1(const std::string& utf8, const std::string& name) {
    return px3700::sim::Latin1(utf8, Place(name, ""));
}

Json WriteFault(const Fault& fault) {
    return px3700::sim::WriteFault(fault);
}

Json WriteTerminal(const Terminal& terminal) {
    return px3700::sim::WriteTerminal(terminal);
}

Json WriteLine(const Line& line) {
    return WriteLineJson(line);
}

} // namespace scenariojson

// The name serves only to begin the error messages. The Line is built locally and returned at the
// end, so an error halfway leaves nothing behind.
Line LoadScenario(const std::string& json, const std::string& name) {
    // Too deep a file is refused before it is parsed: printing or walking the
    // parsed value would recurse once per level.
    if (const auto at = px3700::files::TooDeepAt(json))
        throw ScenarioError(name + ": not valid JSON: nested deeper than " +
                            std::to_string(px3700::files::kMaxJsonDepth) + " levels at byte " +
                            std::to_string(*at + 1));
    Json root;
    try {
        // Only the parse stands in the try: the readers below test a value's type before they
        // convert it and throw ScenarioError themselves.
        root = Json::parse(json);
    } catch (const Json::exception& e) {
        // A syntax error, and also a number out of range such as 1E400.
        throw ScenarioError(name + ": not valid JSON: " + e.what());
    }
    const Place top(name, "");
    // Also refuses a root that is no object, such as a bare array, before its keys are looked up.
    OnlyKeys(root, top, {"terminals", "fault", "baud"});
    Line line;
    if (root.contains("baud"))
        line.baud = static_cast<int>(Integer(root["baud"], top.Key("baud"), 0, 4000000));
    if (root.contains("fault"))
        line.fault = ReadFault(root["fault"], top.Key("fault"));
    if (!root.contains("terminals"))
        top.Fail("a scenario needs \"terminals\"");
    const Place p = top.Key("terminals");
    for (std::size_t i = 0; i < Array(root["terminals"], p).size(); ++i) {
        Terminal t = ReadTerminal(root["terminals"][i], p.Index(i));
        // Looked up first because emplace would keep the earlier terminal and drop this one in
        // silence. The message points at the number of the later one.
        if (line.Find(t.number) != nullptr)
            p.Index(i).Key("number").Fail("terminal " + std::to_string(t.number) +
                                          " is already on the line");
        line.terminals.emplace(t.number, std::move(t));
    }
    return line;
}

// Turns a file error into a ScenarioError, so that callers have one type to catch for a missing
// file and for bad content. The path is also the name in later messages.
Line LoadScenarioFile(const std::string& path) {
    std::string text;
    try {
        text = px3700::files::ReadBoundedFile(path);
    } catch (const px3700::files::FileError& e) {
        throw ScenarioError(e.what());
    }
    return LoadScenario(text, path);
}

std::string SaveScenario(const Line& line) {
    return WriteLineJson(line).dump(2) + "\n";
}

void SaveScenarioFile(const Line& line, const std::string& path) {
    // Made before any file is opened, so a failure to produce the text touches nothing on disk.
    const std::string text = SaveScenario(line);
    // Beside the target, hence normally on the same file system, which rename needs. The target
    // keeps its old content until the new text is complete.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw ScenarioError(path + ": cannot be written");
        out << text;
        // Forces buffered text out before the test below; a failure in the stream's destructor, on
        // a full disk for instance, would go unreported.
        out.flush();
        if (!out)
            throw ScenarioError(path + ": cannot be written");
    }
    // The block above has closed the stream, so the file is whole before it takes the real name.
    // On POSIX systems rename replaces an existing target in one step, so a reader finds the old
    // scenario or the new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Keeps a failed save from leaving its temporary file behind.
        std::remove(temporary.c_str());
        throw ScenarioError(path + ": cannot be written");
    }
}

} // namespace px3700::sim
