// The walk over a terminal's card memory: the frames it sends and what it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardsTestSupport.h"

namespace {

using px3700::testing::Body;
using px3700::testing::Framed;
using px3700::testing::OwnMessages;
using px3700::testing::ScriptedLine;
using px3700::testing::Texts;

const std::string kFirst = "L001:O?,0465\r";
const std::string kRead = "L001:A?,0451\r";
const std::string kNext = "L001:N?,0464\r";

const std::string kNoCard = "L001:X,1,";
const std::string kAccepted = "L001:X,";

// An entry whose twelve values are base .. base + 11 (base below 10, so that
// index 7 never reads '1'), and the three texts that report it.
std::string Entry(int base) {
    std::vector<std::string> fields;
    for (int k = 0; k < 12; ++k)
        fields.push_back(std::to_string(base + k));
    return Body('X', fields);
}

Texts Reported(int base) {
    const char* labels[] = {"FLG", "TYP", "CDA", "PIN", "GIS", "MES",
                            "ANS", "ORS", "MIS", "SES", "REV", "CRD"};
    std::string dump;
    for (int k = 0; k < 12; ++k)
        dump += std::string(labels[k]) + ": " + std::to_string(base + k) + "\n";
    auto bit = [base](int value) { return (base & value) != 0 ? "SI" : "NO"; };
    return {dump, "CARD_FLAG\n--------\n",
            std::string("EXTERNAL READER:   ") + bit(8) + "\nINTERNAL READER:   " + bit(4) +
                "\nFROM LEFT TO RIGHT:   " + bit(2) + "\nFROM RIGHT TO LEFT   " + bit(1) + "\n"};
}

Texts Joined(std::initializer_list<Texts> parts) {
    Texts all;
    for (const Texts& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ReadEntireCardMemory, EmptyMemorySendsFirstAndOneRead) {
    ScriptedLine line;
    line.Answer(kAccepted);
    line.Answer(kNoCard);
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead}));
    EXPECT_EQ(OwnMessages(line), Texts{});
}

TEST(ReadEntireCardMemory, TwoEntriesAreReadAndReportedInTurn) {
    ScriptedLine line;
    for (const std::string& body : {kAccepted, Entry(2), kAccepted, Entry(5), kAccepted, kNoCard})
        line.Answer(body);
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead, kNext, kRead, kNext, kRead}));
    EXPECT_EQ(OwnMessages(line), Joined({Reported(2), Reported(5)}));
}

TEST(ReadEntireCardMemory, RefusedFirstStillReadsTheEntries) {
    ScriptedLine line;
    for (const std::string& body : {std::string("L001:E,1,"), Entry(3), kAccepted, kNoCard})
        line.Answer(body);
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead, kNext, kRead}));
    EXPECT_EQ(OwnMessages(line), Reported(3));
}

TEST(ReadEntireCardMemory, LocalErrorOnFirstEndsTheWalk) {
    ScriptedLine line;
    line.AnswerSilence();
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), Texts{kFirst});
    EXPECT_EQ(OwnMessages(line), Texts{"ERROR FIRST_CARD: ERROR: Respuesta fuera de tiempo\n"});

    ScriptedLine closed(false);
    closed.px.ReadEntireCardMemory(1);
    EXPECT_EQ(closed.Frames(), Texts{});
    EXPECT_EQ(OwnMessages(closed), Texts{"ERROR FIRST_CARD: ERROR: PX no abierto\n"});
}

TEST(ReadEntireCardMemory, LocalErrorOnAReadEndsTheWalk) {
    ScriptedLine line;
    line.Answer(kAccepted);
    line.Answer(Entry(4));
    line.Answer(kAccepted);
    line.AnswerSilence();
    line.Answer(Entry(6)); // never asked for
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead, kNext, kRead}));
    EXPECT_EQ(
        OwnMessages(line),
        Joined({Reported(4), {"ERROR READ_CARD_MEMORY: ERROR: Respuesta fuera de tiempo\n"}}));
}

TEST(ReadEntireCardMemory, RefusedReadEndsTheWalk) {
    ScriptedLine line;
    const std::string refusal = "L001:E,0,1,2,3,4,5,6,7,8,9,10,11,";
    line.Answer(kAccepted);
    line.Answer(refusal);
    line.Answer(Entry(6)); // never asked for
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead}));
    EXPECT_EQ(OwnMessages(line), Texts{"ERROR READ_CARD_MEMORY: " + Framed(refusal) + "\n"});
}

TEST(ReadEntireCardMemory, FailedNextLeavesTheDecisionToTheNextRead) {
    ScriptedLine line;
    line.Answer(kAccepted);
    line.Answer(Entry(4));
    line.AnswerSilence(); // "N?" times out
    line.Answer(Entry(7));
    line.Answer("L001:E,");
    line.Answer(kNoCard);
    line.px.ReadEntireCardMemory(1);
    EXPECT_EQ(line.Frames(), (Texts{kFirst, kRead, kNext, kRead, kNext, kRead}));
    EXPECT_EQ(OwnMessages(line), Joined({Reported(4), Reported(7)}));
}

// A terminal that never gives the no-card reply: the walk gives up by itself.
TEST(ReadEntireCardMemory, EndlessMemoryStopsAfter65536Entries) {
    ScriptedLine line;
    const std::string entry = Framed(Body('X', {"0"}));
    const std::string accepted = Framed(kAccepted);
    line.port->SetResponder([&](const std::string& written) {
        return px3700::testing::Bytes(written == kRead ? entry : accepted);
    });
    // Keep only what is not an exchange or an entry report.
    int dumps = 0;
    Texts others;
    line.px.OnVerboseMessage = [&](AnsiString msg) {
        const std::string& text = msg.str();
        if (text.rfind("FLG: ", 0) == 0)
            ++dumps;
        else if (!px3700::testing::IsExchangeReport(text) && text != "CARD_FLAG\n--------\n" &&
                 text.rfind("EXTERNAL READER:", 0) != 0)
            others.push_back(text);
        return true;
    };
    line.px.ReadEntireCardMemory(1);

    int first = 0, reads = 0, nexts = 0;
    for (const std::string& frame : line.Frames()) {
        first += frame == kFirst;
        reads += frame == kRead;
        nexts += frame == kNext;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(reads, 65536);
    EXPECT_EQ(nexts, 65535);
    EXPECT_EQ(dumps, 65536);
    EXPECT_EQ(others, Texts{"ReadEntireCardMemory: stopped after 65536 entries\n"});
}

} // namespace
