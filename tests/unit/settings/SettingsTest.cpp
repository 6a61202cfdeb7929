// Terminal settings on a scripted line: the command texts, the reply codes, the
// refusal messages, and what a local error or a short reply does to a reading.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedLine.h"

namespace {

using px3700::testing::Framed;
using px3700::testing::OwnMessages;
using px3700::testing::Request;
using px3700::testing::ScriptedLine;
using Texts = std::vector<std::string>;

// The four checksum digits of a reply body.
std::string ChecksumDigits(const std::string& body) {
    // Kept as text with its leading zeros, because the checksum error message quotes the digits as
    // they are written.
    return Framed(body).substr(body.size(), 4);
}

// Meant for parameters declared char* that the method only reads. Writing through the pointer into
// a string literal would be undefined behaviour.
char* Text(const char* text) {
    return const_cast<char*>(text);
}

// Eight consecutive values, so Cab(100) holds 100 to 107. As no two are equal, a field that was
// overwritten, skipped or swapped shows up in ExpectCab.
CAB Cab(int first) {
    return CAB{first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7};
}

// Comparing one vector instead of eight fields prints both complete lists on a mismatch.
void ExpectCab(const CAB& cab, const std::vector<int>& items) {
    EXPECT_EQ((std::vector<int>{cab.Item1, cab.Item2, cab.Item3, cab.Item4, cab.Item5, cab.Item6,
                                cab.Item7, cab.Item8}),
              items);
}

// --- Command texts --------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::function<void(TPx3700&)> call;
    // The bare command, without address, closing comma and checksum; Request adds those for
    // terminal 1. It stays empty in the cases where nothing may be sent.
    std::string command;
};

TEST(SettingsCommand, EachMethodSendsItsTextFramedForTheTerminal) {
    // The negative, zero and largest int values check that numbers go out as plain decimals,
    // without padding or a sign for positives.
    CAB cab{1, -2, 3, 0, 5, 6, 7, 2147483647};
    POP pop{8, 7, 6, 5, 4, 3, 2, 1};
    RClock clock{31, 12, 99, 23, 59, 58};
    TSD tsd{1, 2, 3, 4, 5, 6, 7};
    // The lambdas refer to the records above and share them. Reading the band characters fills cab
    // from the reply "L001:X,", which leaves 411 in its fields, so the case that sends cab has to
    // come before the one that reads it.
    const std::vector<CommandCase> cases = {
        {"periods, empty texts",
         [](TPx3700& px) { px.ProgrammingPeriods(1, 1, 2, Text(""), Text(""), 3); }, "H,1,2,,,3"},
        {"periods, a comma inside a text goes in unchanged",
         [](TPx3700& px) { px.ProgrammingPeriods(1, -1, 0, Text("08:00,12"), Text("z"), 9); },
         "H,-1,0,08:00,12,z,9"},
        {"band characters", [&](TPx3700& px) { px.SetCharsOnBand(1, &cab); },
         "F,1,-2,3,0,5,6,7,2147483647"},
        {"band characters read", [&](TPx3700& px) { px.GetCharsOnBand(1, &cab); }, "F?"},
        {"operation parameters", [&](TPx3700& px) { px.ProgramOperationParameters(1, &pop); },
         "J,8,7,6,5,4,3,2,1"},
        {"clock", [&](TPx3700& px) { px.ResetClock(1, &clock); }, "K,31,12,99,23,59,58"},
        {"time, with its own trailing comma", [&](TPx3700& px) { px.SetTime(1, &tsd); },
         "V,1,2,3,4,5,6,7,"},
        {"prefix", [](TPx3700& px) { px.ReadingPrefixes(1, -4); }, "G?,-4"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line;
        // One accepting reply serves every method. The results are ignored here, since only the
        // frame on the line matters.
        line.Answer("L001:X,");
        c.call(line.px);
        EXPECT_EQ(line.Frames(), Texts{Request(c.command)});
    }
}

// The frame is spelled out to pin both commas, the command's own and the one from the framing. The
// nine commas give 396, the digits 1 to 7 give 364 and "L001:V" gives 365, together 1125.
TEST(SettingsCommand, SetTimeFrameHasTwoCommasBeforeTheChecksum) {
    ScriptedLine line;
    line.Answer("L001:X,");
    TSD tsd{1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(line.px.SetTime(1, &tsd));
    EXPECT_EQ(line.Frames(), Texts{"L001:V,1,2,3,4,5,6,7,,1125\r"});
}

// The terminal number is padded to three digits, so 42 becomes L042, and the reply is expected
// from the same address.
TEST(SettingsCommand, AddressesTheGivenTerminal) {
    ScriptedLine line;
    line.Answer("L042:X,9,");
    EXPECT_EQ(line.px.ReadingPrefixes(42, 3), 9);
    EXPECT_EQ(line.Frames(), Texts{Framed("L042:G?,3,")});
}

// A command that cannot go out in one frame is refused before anything is sent.
TEST(SettingsCommand, TooLongOrLineBreakIsNotSentAndGivesFalse) {
    // H,1,2,<a>,<b>,3 with 69 characters: one more than a frame holds.
    const std::string a(31, 'a'), b(29, 'b');
    // INT_MIN takes 11 characters, so the command has 1 + 8 * 12 = 97 characters and is well past
    // the 68 that fit.
    CAB widest{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    const std::vector<CommandCase> cases = {
        {"periods, texts too long",
         [&](TPx3700& px) {
             EXPECT_FALSE(px.ProgrammingPeriods(1, 1, 2, Text(a.c_str()), Text(b.c_str()), 3));
         },
         ""},
        {"periods, a CR in a text",
         [](TPx3700& px) {
             // A CR ends a frame, so one inside a text would cut the command short on the line.
             EXPECT_FALSE(px.ProgrammingPeriods(1, 1, 2, Text("a\rb"), Text(""), 3));
         },
         ""},
        {"periods, an LF in a text",
         [](TPx3700& px) { EXPECT_FALSE(px.ProgrammingPeriods(1, 1, 2, Text(""), Text("\n"), 3)); },
         ""},
        {"band characters wider than a buffer",
         [&](TPx3700& px) { EXPECT_FALSE(px.SetCharsOnBand(1, &widest)); }, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line;
        line.Answer("L001:X,"); // would make the method succeed if it were sent
        c.call(line.px);
        // The refusal happens before the port is used, and the caller learns of it through the
        // false result alone, without a message.
        EXPECT_TRUE(line.Frames().empty());
        EXPECT_EQ(OwnMessages(line), Texts{});
    }
}

TEST(SettingsCommand, LongestPeriodsTextThatFitsIsSent) {
    // H,1,2,<a>,<b>,3 with 68 characters in all.
    const std::string a(31, 'a'), b(28, 'b');
    // Six characters up to the first text, 31, a comma, 28 and ",3" make 68. Together with the 69
    // characters refused above, this fixes the limit from both sides.
    ScriptedLine line;
    line.Answer("L001:X,");
    EXPECT_TRUE(line.px.ProgrammingPeriods(1, 1, 2, Text(a.c_str()), Text(b.c_str()), 3));
    EXPECT_EQ(line.Frames(), Texts{Request("H,1,2," + a + "," + b + ",3")});
}

// --- Reply codes of the five setting methods ---------------------------------------

struct SettingMethod {
    const char* name;
    std::function<bool(TPx3700&)> call;
};

// The order of the list matters: the refusal test pairs its expected texts with these methods by
// index, so a new method needs an entry there at the same place.
std::vector<SettingMethod> SettingMethods() {
    // Static, because the returned lambdas pass the addresses of these records after this function
    // has ended. Static variables also need no capture.
    static CAB cab = Cab(1);
    static POP pop{1, 2, 3, 4, 5, 6, 7, 8};
    static RClock clock{1, 2, 3, 4, 5, 6};
    static TSD tsd{1, 2, 3, 4, 5, 6, 7};
    return {
        {"ProgrammingPeriods",
         [](TPx3700& px) { return px.ProgrammingPeriods(1, 1, 2, Text("a"), Text("b"), 3); }},
        {"SetCharsOnBand", [](TPx3700& px) { return px.SetCharsOnBand(1, &cab); }},
        {"ProgramOperationParameters",
         [](TPx3700& px) { return px.ProgramOperationParameters(1, &pop); }},
        {"ResetClock", [](TPx3700& px) { return px.ResetClock(1, &clock); }},
        {"SetTime", [](TPx3700& px) { return px.SetTime(1, &tsd); }},
    };
}

// Acceptance rests on the code letter alone: a data field after X changes nothing, and a small x
// is not accepted. Unlike a refusal with E, the other codes give false silently.
TEST(SettingsReply, OnlyXIsAcceptedAndOtherCodesRaiseNothingOfTheirOwn) {
    struct Case {
        const char* reply;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"L001:X,", true},      {"L001:X,0,", true}, {"L001:T,", false},
        {"L001:R,1,2,", false}, {"L001:x,", false},  {"L001:F,1,", false},
    };
    for (const SettingMethod& m : SettingMethods()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " on " + c.reply);
            ScriptedLine line;
            line.Answer(c.reply);
            EXPECT_EQ(m.call(line.px), c.accepted);
            // One frame per call: an unaccepted reply does not make the method send its command
            // again.
            EXPECT_EQ(line.Frames().size(), 1u);
            EXPECT_EQ(OwnMessages(line), Texts{});
        }
    }
}

// The caller gets the same false for a closed port, a silent terminal and a garbled reply, and
// none of the methods adds a message that would tell them apart.
TEST(SettingsReply, LocalErrorsGiveFalseWithoutMessageOfTheirOwn) {
    for (const SettingMethod& m : SettingMethods()) {
        SCOPED_TRACE(m.name);
        {
            ScriptedLine closed(false);
            EXPECT_FALSE(m.call(closed.px));
            EXPECT_EQ(closed.TakeMessages(), Texts{});
        }
        {
            ScriptedLine silent;
            silent.AnswerSilence();
            EXPECT_FALSE(m.call(silent.px));
            EXPECT_EQ(OwnMessages(silent), Texts{});
        }
        {
            // A good reply with a wrong checksum: its code is X, but it is not taken.
            ScriptedLine garbled;
            // The right sum for "L001:X," is 411, so these digits are off by one.
            garbled.AnswerRaw(px3700::testing::Bytes("L001:X,0412\r"));
            EXPECT_FALSE(m.call(garbled.px));
            EXPECT_EQ(OwnMessages(garbled), Texts{});
        }
    }
}

TEST(SettingsReply, RefusalRaisesEachMethodsOwnText) {
    const std::string refusal = Framed("L001:E,");
    // One entry per method, in the order of SettingMethods. The empty ones belong to
    // ProgramOperationParameters and SetTime, which report a refusal by their result only. Where
    // the reply is quoted it is the complete frame, "L001:E,0392\r".
    const std::vector<Texts> expected = {
        {"ERROR ProgrammingPeriods Arguments incorrect: " + refusal},
        {"ERROR SetCharsOnBand: " + refusal},
        {},
        {"ERROR ResetClock: Time incorrect"}, // field 2 is the checksum digits, not 0
        {},
    };
    const std::vector<SettingMethod> methods = SettingMethods();
    // Stops the test if the two lists differ in length, since the loop would otherwise index past
    // the end of expected.
    ASSERT_EQ(methods.size(), expected.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
        SCOPED_TRACE(methods[i].name);
        ScriptedLine line;
        line.Answer("L001:E,");
        EXPECT_FALSE(methods[i].call(line.px));
        EXPECT_EQ(OwnMessages(line), expected[i]);
    }
}

TEST(SettingsReply, ResetClockRefusalTellsDateFromTime) {
    struct Case {
        const char* reply;
        const char* text;
    };
    // Field 2 is read as a number and 0 means the date. An empty field and the word "date" also
    // convert to 0, while any other number, even a negative one, blames the time.
    const std::vector<Case> cases = {
        {"L001:E,0,", "ERROR ResetClock: Date incorrect"},
        {"L001:E,,", "ERROR ResetClock: Date incorrect"},
        {"L001:E,date,", "ERROR ResetClock: Date incorrect"},
        {"L001:E,1,", "ERROR ResetClock: Time incorrect"},
        {"L001:E,2,", "ERROR ResetClock: Time incorrect"},
        {"L001:E,-1,", "ERROR ResetClock: Time incorrect"},
    };
    RClock clock{1, 1, 24, 12, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedLine line;
        line.Answer(c.reply);
        EXPECT_FALSE(line.px.ResetClock(1, &clock));
        EXPECT_EQ(OwnMessages(line), Texts{c.text});
    }
}

// --- Reading the band characters ---------------------------------------------------

TEST(GetCharsOnBand, FillsTheRecordFromFieldsTwoToNine) {
    ScriptedLine line;
    // Field 1 is "L001:X", so the eight values are fields 2 to 9. The negative value and the zero
    // are data like the rest and must not be taken for an error.
    line.Answer("L001:X,10,-20,30,0,50,60,70,80,");
    CAB cab = Cab(100);
    EXPECT_TRUE(line.px.GetCharsOnBand(1, &cab));
    ExpectCab(cab, {10, -20, 30, 0, 50, 60, 70, 80});
    EXPECT_EQ(OwnMessages(line), Texts{"ReadCharsOnBand: 1"});
}

// The rule is looser than for the setting methods, which reject an F reply: here just E marks a
// refusal.
TEST(GetCharsOnBand, AnyCodeButERefusalIsTakenAsTheCharacters) {
    ScriptedLine line;
    line.Answer("L001:F,1,2,3,4,5,6,7,8,");
    CAB cab = Cab(100);
    EXPECT_TRUE(line.px.GetCharsOnBand(1, &cab));
    ExpectCab(cab, {1, 2, 3, 4, 5, 6, 7, 8});
}

// The reply lists the items in the same order as the "F" command. The ASSERT ends the test if the
// reading fails, because cab would then still hold 100 to 107.
TEST(GetCharsOnBand, ReadBackAndSentAgainGivesTheSameCommand) {
    ScriptedLine line;
    line.Answer("L001:X,1,2,3,4,5,6,7,8,");
    line.Answer("L001:X,");
    CAB cab = Cab(100);
    ASSERT_TRUE(line.px.GetCharsOnBand(1, &cab));
    EXPECT_TRUE(line.px.SetCharsOnBand(1, &cab));
    EXPECT_EQ(line.Frames().back(), Request("F,1,2,3,4,5,6,7,8"));
}

// The refusal carries eight usable fields on purpose: the code has to be checked before anything
// is copied into the record.
TEST(GetCharsOnBand, RefusalLeavesTheRecord) {
    ScriptedLine line;
    line.Answer("L001:E,1,2,3,4,5,6,7,8,");
    CAB cab = Cab(100);
    EXPECT_FALSE(line.px.GetCharsOnBand(1, &cab));
    ExpectCab(cab, {100, 101, 102, 103, 104, 105, 106, 107});
    EXPECT_EQ(OwnMessages(line),
              Texts{"ERROR ReadCharsOnBand: " + Framed("L001:E,1,2,3,4,5,6,7,8,")});
}

// Unlike the setting methods, this one reports local errors, with its own prefix before the text.
// Split at its commas, the checksum text would give 1 to 8 as fields 2 to 9, so the error must be
// recognised before the fields are read.
TEST(GetCharsOnBand, LocalErrorIsNotBandData) {
    struct Case {
        const char* name;
        bool open;
        px3700::testing::Reply reply;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"closed port", false, px3700::testing::Silence(), "ERROR: PX no abierto"},
        {"silent terminal", true, px3700::testing::Silence(), "ERROR: Respuesta fuera de tiempo"},
        {"short reply", true, px3700::testing::Bytes("L001:X\r"),
         "ERROR: Respuesta de longitud incorrecta"},
        // The checksum text quotes a reply whose fields would look like band data.
        {"wrong checksum", true, px3700::testing::Bytes("L001:X,1,2,3,4,5,6,7,8,0000\r"),
         "ERROR CHECKSUM: (" + ChecksumDigits("L001:X,1,2,3,4,5,6,7,8,") +
             ") - L001:X,1,2,3,4,5,6,7,8,0000\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line(c.open);
        // A reply is scripted only for an open port, as nothing is sent on a closed one.
        if (c.open)
            line.AnswerRaw(c.reply);
        CAB cab = Cab(100);
        EXPECT_FALSE(line.px.GetCharsOnBand(1, &cab));
        ExpectCab(cab, {100, 101, 102, 103, 104, 105, 106, 107});
        EXPECT_EQ(OwnMessages(line), Texts{"ERROR ReadCharsOnBand: " + c.text});
    }
}

// A field number past the end yields the last field. "L001:X,5,6,7,0705" ends at field 5, so items
// 4 to 8 all become 705 and the method still returns true.
TEST(GetCharsOnBand, ShortReplyFillsTheRestWithTheChecksumDigits) {
    const int checksum = std::stoi(ChecksumDigits("L001:X,5,6,7,"));
    ScriptedLine line;
    line.Answer("L001:X,5,6,7,");
    CAB cab = Cab(100);
    EXPECT_TRUE(line.px.GetCharsOnBand(1, &cab));
    ExpectCab(cab, {5, 6, 7, checksum, checksum, checksum, checksum, checksum});
    EXPECT_EQ(OwnMessages(line), Texts{"ReadCharsOnBand: 1"});
}

// --- Reading a prefix ----------------------------------------------------------------

TEST(ReadingPrefixes, AnswerGivesFieldTwo) {
    struct Case {
        const char* reply;
        int value;
    };
    // -1 read from the terminal is an answer: it raises the value, not the refusal.
    const std::vector<Case> cases = {
        {"L001:X,42,", 42}, {"L001:X,-1,", -1}, {"L001:G,7,8,", 7}, {"L001:X,0,", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedLine line;
        line.Answer(c.reply);
        EXPECT_EQ(line.px.ReadingPrefixes(1, 2), c.value);
        // For the reply -1 the result equals that of a refusal, so the raised text is what tells
        // the two apart.
        EXPECT_EQ(OwnMessages(line), Texts{"ReadingPrefixes: " + std::to_string(c.value)});
    }
}

// The 42 in the refusal must not come back as a prefix value. The message is a fixed text and does
// not quote the reply.
TEST(ReadingPrefixes, RefusalGivesMinusOneWhateverItsFields) {
    ScriptedLine line;
    line.Answer("L001:E,42,");
    EXPECT_EQ(line.px.ReadingPrefixes(1, 99), -1);
    EXPECT_EQ(OwnMessages(line), Texts{"ERROR ReadingPrefixes: NPR argument"});
}

// A local error returns the same -1 as a refusal but without the "NPR argument" text, which would
// wrongly blame the argument.
TEST(ReadingPrefixes, LocalErrorGivesMinusOneWithoutMessageOfItsOwn) {
    {
        ScriptedLine closed(false);
        EXPECT_EQ(closed.px.ReadingPrefixes(1, 2), -1);
        EXPECT_EQ(closed.TakeMessages(), Texts{});
    }
    {
        // The quoted reply says 42, but a garbled reply is no answer.
        ScriptedLine garbled;
        garbled.AnswerRaw(px3700::testing::Bytes("L001:X,42,0000\r"));
        EXPECT_EQ(garbled.px.ReadingPrefixes(1, 2), -1);
        EXPECT_EQ(OwnMessages(garbled), Texts{});
    }
}

// The checksum stands in field 2 when there is no data, and 0411 is read as the number 411. The
// result looks like a normal value and is also raised as one.
TEST(ReadingPrefixes, ReplyWithoutDataFieldGivesTheChecksumDigits) {
    ScriptedLine line;
    line.Answer("L001:X,"); // L001:X,0411
    EXPECT_EQ(line.px.ReadingPrefixes(1, 2), 411);
    EXPECT_EQ(OwnMessages(line), Texts{"ReadingPrefixes: 411"});
}

} // namespace
