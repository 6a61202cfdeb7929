// Reading, adding and deleting card-memory entries on a scripted terminal.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "CardsTestSupport.h"

namespace {

using px3700::testing::Body;
using px3700::testing::Framed;
using px3700::testing::OwnMessages;
using px3700::testing::Request;
using px3700::testing::ScriptedLine;
using px3700::testing::Texts;

// Lists the fields in the order in which they travel in a command or reply, so that one comparison
// covers the whole record and a failure shows which position differs.
std::vector<int> Values(const TCard& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}

// A record that no reply below holds, to show that a read left it alone.
constexpr TCard kUntouched{-101, -102, -103, -104, -105, -106, -107, -108, -109, -110, -111, -112};

// Builds the third message of a successful read. The arguments stand for bits 3, 2, 1 and 0 of
// FLG, in that order: 9 is binary 1001 and gives SI, NO, NO, SI.
std::string FlagDump(const char* external, const char* internal, const char* leftToRight,
                     const char* rightToLeft) {
    // The last label has no colon, unlike the other three; the comparison is exact, so the
    // difference matters.
    return std::string("EXTERNAL READER:   ") + external + "\nINTERNAL READER:   " + internal +
           "\nFROM LEFT TO RIGHT:   " + leftToRight + "\nFROM RIGHT TO LEFT   " + rightToLeft +
           "\n";
}

// --- ReadCardMemory -----------------------------------------------------------

TEST(ReadCardMemory, NoCardReplyLeavesTheRecordAndSaysNothing) {
    // Answer takes a reply without its checksum and CR, which are added for it; AnswerRaw further
    // down takes the reply as it is to arrive. In "L001:X,1," index 7, counted from 0, is the '1'
    // after the first comma, and with code X this means that there is no card.
    ScriptedLine line;
    line.Answer("L001:X,1,");
    TCard card = kUntouched;
    EXPECT_FALSE(line.px.ReadCardMemory(1, &card));
    EXPECT_EQ(line.Frames(), Texts{"L001:A?,0451\r"});
    EXPECT_EQ(Values(card), Values(kUntouched));
    EXPECT_EQ(OwnMessages(line), Texts{});
}

TEST(ReadCardMemory, EntryFillsTheRecordInFieldOrderAndReportsIt) {
    ScriptedLine line;
    // '0' at index 7: an entry, whose FLG reads 9.
    line.Answer(
        Body('X', {"09", "2", "-3", "4", "5", "6", "7", "8", "9", "10", "11", "-2147483648"}));
    // Starting from values that the reply does not contain shows that each of the twelve fields
    // was really written.
    TCard card = kUntouched;
    EXPECT_TRUE(line.px.ReadCardMemory(1, &card));
    // INT_MIN in the last field shows that the full range of an int survives the reading.
    EXPECT_EQ(Values(card), (std::vector<int>{9, 2, -3, 4, 5, 6, 7, 8, 9, 10, 11, INT_MIN}));
    EXPECT_EQ(OwnMessages(line),
              (Texts{"FLG: 9\nTYP: 2\nCDA: -3\nPIN: 4\nGIS: 5\nMES: 6\nANS: 7\nORS: 8\nMIS: "
                     "9\nSES: 10\nREV: 11\nCRD: -2147483648\n",
                     "CARD_FLAG\n--------\n", FlagDump("SI", "NO", "NO", "SI")}));
}

// A '1' at index 7 means "no card" only together with code X. Under code Q the same digit is read
// as FLG 1 and the call succeeds.
TEST(ReadCardMemory, NoCardNeedsReplyCodeX) {
    ScriptedLine line;
    line.Answer(Body('Q', {"1", "2"}));
    TCard card = kUntouched;
    EXPECT_TRUE(line.px.ReadCardMemory(1, &card));
    EXPECT_EQ(card.FLG, 1);
    EXPECT_EQ(card.TYP, 2);
}

// The reply is "L001:X,0,5,0600\r". Once the sent fields run out, the checksum digits are taken as
// the next value and repeated to the end, so the ten fields from CDA on all become 600. The call
// still returns true, so its result does not prove that the entry was complete.
TEST(ReadCardMemory, ShortEntryFillsTheRestWithTheChecksumDigits) {
    ScriptedLine line;
    const std::string reply = Framed(Body('X', {"0", "5"}));
    line.AnswerRaw(px3700::testing::Bytes(reply));
    TCard card = kUntouched;
    EXPECT_TRUE(line.px.ReadCardMemory(1, &card));
    // The four digits in front of the closing CR; stoi reads them as decimal, so a leading zero
    // does not count.
    const int checksum = std::stoi(reply.substr(reply.size() - 5, 4));
    EXPECT_EQ(Values(card),
              (std::vector<int>{0, 5, checksum, checksum, checksum, checksum, checksum, checksum,
                                checksum, checksum, checksum, checksum}));
}

struct FlagCase {
    const char* flg; // as the terminal writes it (index 7 must not read '1')
    std::string dump;
};

// GoogleTest finds this overload through the type's namespace and uses it to name the case in a
// failure, instead of printing its raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << "FLG " << c.flg;
}

class FlagDumps : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagDumps, ShowTheFourLowBitsFromBit3Down) {
    ScriptedLine line;
    line.Answer(Body('X', {GetParam().flg, "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    TCard card{};
    ASSERT_TRUE(line.px.ReadCardMemory(1, &card));
    const Texts own = OwnMessages(line);
    // This must stop the test on failure, since own[2] below would otherwise be read out of
    // bounds.
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[2], GetParam().dump);
}

// "016" needs its leading zero, as "16" would put '1' at index 7 and read as no card. It is taken
// as decimal 16, where only bit 4 is set, hence four times NO; as octal it would be 14 and give
// three times SI. -1 has every bit set.
INSTANTIATE_TEST_SUITE_P(Flg, FlagDumps,
                         ::testing::Values(FlagCase{"9", FlagDump("SI", "NO", "NO", "SI")},
                                           FlagCase{"016", FlagDump("NO", "NO", "NO", "NO")},
                                           FlagCase{"-1", FlagDump("SI", "SI", "SI", "SI")},
                                           FlagCase{"6", FlagDump("NO", "SI", "SI", "NO")}));

// A refusal or a local error holds no entry: the record stays, one message.
struct NotAnEntryCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // False leaves the port closed, so the call fails with a local error.
    bool open;
    px3700::testing::Reply reply;
    std::string message;
};

void PrintTo(const NotAnEntryCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAnEntry : public ::testing::TestWithParam<NotAnEntryCase> {};

// The message holds the reply or the local error's text behind a fixed prefix. In the checksum
// case 0690 is the sum of the bytes up to and including the last comma, set against the 0000 that
// was received.
TEST_P(NotAnEntry, LeavesTheRecordAndReportsTheReply) {
    ScriptedLine line(GetParam().open);
    line.AnswerRaw(GetParam().reply);
    TCard card = kUntouched;
    EXPECT_FALSE(line.px.ReadCardMemory(1, &card));
    EXPECT_EQ(Values(card), Values(kUntouched));
    EXPECT_EQ(OwnMessages(line), Texts{GetParam().message});
}

// A refusal with twelve fields and '0' at index 7 looks like an entry in everything but its code,
// so only the E can keep it out of the record.
const std::string kRefusal =
    Framed(Body('E', {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));

INSTANTIATE_TEST_SUITE_P(
    Replies, NotAnEntry,
    ::testing::Values(NotAnEntryCase{"refusal_with_fields", true, px3700::testing::Bytes(kRefusal),
                                     "ERROR READ_CARD_MEMORY: " + kRefusal + "\n"},
                      NotAnEntryCase{"timeout", true, px3700::testing::Silence(),
                                     "ERROR READ_CARD_MEMORY: ERROR: Respuesta fuera de tiempo\n"},
                      NotAnEntryCase{
                          "bad_checksum", true, px3700::testing::Bytes("L001:X,0,1,2,0000\r"),
                          "ERROR READ_CARD_MEMORY: ERROR CHECKSUM: (0690) - L001:X,0,1,2,0000\r\n"},
                      NotAnEntryCase{"port_closed", false, px3700::testing::Silence(),
                                     "ERROR READ_CARD_MEMORY: ERROR: PX no abierto\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// --- EnterCardMemory ----------------------------------------------------------

TEST(EnterCardMemory, SendsTheTwelveValuesAndReturnsFieldTwo) {
    // The fields of a reply are counted from its code: X is the first and 37 the second.
    ScriptedLine line;
    line.Answer("L001:X,37,");
    TCard card{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(line.px.EnterCardMemory(1, &card), 37);
    // The frame is written out in full to pin the checksum as well: the bytes from L to the last
    // comma add up to 1687.
    EXPECT_EQ(line.Frames(), Texts{"L001:A,1,2,3,4,5,6,7,8,9,10,11,12,1687\r"});
    EXPECT_EQ(OwnMessages(line), Texts{});
}

TEST(EnterCardMemory, WritesNegativeValuesWithTheirSign) {
    ScriptedLine line;
    line.Answer("L001:X,1,");
    TCard card{-1, 2, -30, 4, 5, 6, 7, 8, 9, 10, 11, -12};
    line.px.EnterCardMemory(1, &card);
    EXPECT_EQ(line.Frames(), Texts{Request("A,-1,2,-30,4,5,6,7,8,9,10,11,-12")});
}

// A record that was read can be sent back as it is, which a caller needs to change one field and
// keep the others. The frame at index 1 is the second one, after the read's own "A?".
TEST(EnterCardMemory, ReadAndWrittenBackSendsTheValuesRead) {
    ScriptedLine line;
    line.Answer(Body('X', {"0", "2", "-3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
    line.Answer("L001:X,1,");
    TCard card{};
    ASSERT_TRUE(line.px.ReadCardMemory(1, &card));
    line.px.EnterCardMemory(1, &card);
    EXPECT_EQ(line.Frames().at(1), Request("A,0,2,-3,4,5,6,7,8,9,10,11,12"));
}

struct AddReplyCase {
    const char* name;
    std::string body;
    int result;
    Texts messages; // with the reply's frame appended to each
};

void PrintTo(const AddReplyCase& c, std::ostream* os) {
    *os << c.body;
}

class AddReplies : public ::testing::TestWithParam<AddReplyCase> {};

// For code E the character at index 7 alone decides: '6' gives -6, '8' gives -8 and anything else
// 0, so "60" counts as 6. In the empty refusal that place is taken by the first checksum digit,
// the '0' of 0392, and the result is 0. Code Q gives 0 without a message.
TEST_P(AddReplies, RefusalsSelectTheResultByIndex7) {
    ScriptedLine line;
    line.Answer(GetParam().body);
    TCard card{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(line.px.EnterCardMemory(1, &card), GetParam().result);
    Texts expected;
    // The reply follows the text with its checksum and CR, and no line feed is added after it.
    for (const std::string& text : GetParam().messages)
        expected.push_back(text + Framed(GetParam().body));
    EXPECT_EQ(OwnMessages(line), expected);
}

// The last case shows that -8 is ambiguous: an accepted reply hands its second field on unchanged,
// so only the message tells it from a refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, AddReplies,
    ::testing::Values(
        AddReplyCase{"full", "L001:E,6,", -6, {"ERROR EnterCardMemory Memory full: "}},
        AddReplyCase{"below_minimum",
                     "L001:E,8,",
                     -8,
                     {"ERROR EnterCardMemory Card code below acceptable minimum: "}},
        AddReplyCase{"unknown", "L001:E,7,", 0, {"ERROR EnterCardMemory (SIN IDENTIFICAR): "}},
        AddReplyCase{
            "only_index_7_counts", "L001:E,60,", -6, {"ERROR EnterCardMemory Memory full: "}},
        AddReplyCase{"empty_refusal", "L001:E,", 0, {"ERROR EnterCardMemory (SIN IDENTIFICAR): "}},
        AddReplyCase{"other_code", "L001:Q,6,", 0, {}},
        AddReplyCase{"accepted_negative", "L001:X,-8,", -8, {}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Unlike ReadCardMemory, which reports a closed port and a silence, this call returns 0 and says
// nothing of its own.
TEST(EnterCardMemory, LocalErrorsGiveZeroWithoutAMessage) {
    ScriptedLine closed(false);
    TCard card{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(closed.px.EnterCardMemory(1, &card), 0);
    EXPECT_EQ(OwnMessages(closed), Texts{});

    ScriptedLine silent;
    silent.AnswerSilence();
    EXPECT_EQ(silent.px.EnterCardMemory(1, &card), 0);
    // The command went out once and was not repeated after the silence.
    EXPECT_EQ(silent.Frames().size(), 1u);
    EXPECT_EQ(OwnMessages(silent), Texts{});
}

// A command text holds at most 68 characters with a three-digit terminal number.
TEST(EnterCardMemory, EntryTooLongForACommandIsNotSent) {
    ScriptedLine line;
    line.Answer("L001:X,1,");
    // "A," and 11 commas and 55 digits: 68 characters, sent.
    TCard fits{10000, 10000, 10000, 10000, 10000, 10000, 10000, 1000, 1000, 1000, 1000, 1000};
    EXPECT_EQ(line.px.EnterCardMemory(1, &fits), 1);
    EXPECT_EQ(
        line.Frames(),
        Texts{Request("A,10000,10000,10000,10000,10000,10000,10000,1000,1000,1000,1000,1000")});
    // Takes away what the accepted command left, so that the loop below counts only the messages
    // of the refused ones.
    line.TakeMessages();

    // The first entry has one digit more than the one that fits: 56 digits, 11 commas and "A,"
    // make 69 characters.
    struct {
        int terminal;
        TCard card;
    } const tooLong[] = {
        {1, {10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 1000, 1000, 1000, 1000}},
        {1000, fits}, // the same 68 characters behind a four-digit terminal number
        {1,
         {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
          INT_MIN, INT_MIN}}, // 145 characters, more than the command buffer
    };
    for (const auto& entry : tooLong) {
        // The table is const and the call takes a pointer to a record it could change, so it gets
        // a copy.
        TCard card = entry.card;
        EXPECT_EQ(line.px.EnterCardMemory(entry.terminal, &card), 0);
        const Texts own = OwnMessages(line);
        ASSERT_EQ(own.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(own[0].rfind("ERROR EnterCardMemory", 0), 0u) << own[0];
    }
    // Still just the frame of the entry that fitted: the other three were refused before anything
    // was sent.
    EXPECT_EQ(line.Frames().size(), 1u);
}

// --- DeleteCardMemory, DeleteAllCardMemory --------------------------------------

TEST(DeleteCardMemory, SendsBothNumbersAndReturnsFieldTwo) {
    // The command carries a 0 in front of the two numbers. Negative numbers pass in both
    // directions, so a result below zero such as -3 is what the terminal answered and no error
    // code.
    ScriptedLine line;
    line.Answer("L001:X,4,");
    EXPECT_EQ(line.px.DeleteCardMemory(1, 5, 9), 4);
    line.Answer("L001:X,-3,");
    EXPECT_EQ(line.px.DeleteCardMemory(1, -1, 0), -3);
    EXPECT_EQ(line.Frames(), (Texts{"L001:D,0,5,9,0681\r", Request("D,0,-1,0")}));
    EXPECT_EQ(OwnMessages(line), Texts{});
}

// The frame is the same as that of DeleteCardMemory(1, 7, 7): the one number given fills both
// places.
TEST(DeleteAllCardMemory, SendsTheNumberTwice) {
    ScriptedLine line;
    line.Answer("L001:X,12,");
    EXPECT_EQ(line.px.DeleteAllCardMemory(1, 7), 12);
    EXPECT_EQ(line.Frames(), Texts{Request("D,0,7,7")});
}

// A refusal, an unexpected code, a silence and a closed port all give 0 without a message, so a
// caller cannot tell them apart by the result.
TEST(DeleteCardMemory, AnythingButAcceptanceGivesZeroWithoutAMessage) {
    ScriptedLine line;
    line.Answer("L001:E,4,");
    EXPECT_EQ(line.px.DeleteCardMemory(1, 5, 9), 0);
    line.Answer("L001:E,4,");
    EXPECT_EQ(line.px.DeleteAllCardMemory(1, 7), 0);
    line.Answer("L001:Q,4,");
    EXPECT_EQ(line.px.DeleteCardMemory(1, 5, 9), 0);
    line.AnswerSilence();
    EXPECT_EQ(line.px.DeleteAllCardMemory(1, 7), 0);
    // Four calls and four frames: neither the refusals nor the silence led to a second attempt.
    EXPECT_EQ(line.Frames().size(), 4u);
    EXPECT_EQ(OwnMessages(line), Texts{});

    ScriptedLine closed(false);
    EXPECT_EQ(closed.px.DeleteCardMemory(1, 5, 9), 0);
    EXPECT_EQ(OwnMessages(closed), Texts{});
}

} // namespace
