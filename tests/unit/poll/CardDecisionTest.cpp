// The on-line decision for a card read, the pause and the passage it opens.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PollRecorder.h"

namespace {

using px3700::testing::CardCall;
using px3700::testing::Decision;
using px3700::testing::Framed;
using px3700::testing::OwnTexts;
using px3700::testing::PollRecorder;
using px3700::testing::ScriptedLine;
using Strings = std::vector<std::string>;

// A card request reply as ProcesaTarjeta receives it.
std::string Request(int terminal, const std::string& fields) {
    // Sixteen bytes fit the longest head exactly: L, eleven characters for -2147483648, the three
    // of ":H," and the NUL. %03d pads short numbers and lets long ones grow, so 1 gives "L001:H,"
    // and 1000 gives "L1000:H,".
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:H,", terminal);
    return Framed(head + fields);
}

// --- Direction ---------------------------------------------------------------

struct DirectionCase {
    // Goes out as the first field of the request; bit three is the value 8.
    int FGA;
    const char* passage;
};

class Direction : public ::testing::TestWithParam<DirectionCase> {};

// Admits a card and compares the second frame, the passage, with the table. 8, 9, 15 and 24
// contain the value 8 and must give direction 1; 0, 7 and 16 do not and must give direction 2. The
// pair 24 (16 + 8) and 16 shows that a higher bit has no say.
TEST_P(Direction, ComesFromBitThreeOfFGA) {
    const DirectionCase& c = GetParam();
    ScriptedLine line;
    // Two frames go out, so two answers are queued. The first X accepts the admission, without
    // which no passage would follow; the second answers the passage itself.
    line.Answer("L001:X,");
    line.Answer("L001:X,");
    // The constructor installs handlers on line.px that point back to the recorder, so it has to
    // exist before the call and stay alive until the call returns.
    PollRecorder recorder(line, Decision{Decision::Admit, 0, 0, ""});
    std::string request = Request(1, std::to_string(c.FGA) + ",0,0,");

    EXPECT_TRUE(line.px.ProcesaTarjeta(1, request.data()));
    const Strings frames = line.Frames();
    // Stops the test when the passage is absent, because frames[1] would then read past the end.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], c.passage);
}

// The checksums are spelled out instead of built with Framed, so an error in that helper cannot
// hide here. They are the decimal sum of the bytes before them: "L001:P,1," adds up to 496, and a
// 2 in place of the 1 makes it 497.
INSTANTIATE_TEST_SUITE_P(
    FGA, Direction,
    ::testing::Values(DirectionCase{8, "L001:P,1,0496\r"}, DirectionCase{9, "L001:P,1,0496\r"},
                      DirectionCase{15, "L001:P,1,0496\r"}, DirectionCase{24, "L001:P,1,0496\r"},
                      DirectionCase{0, "L001:P,2,0497\r"}, DirectionCase{7, "L001:P,2,0497\r"},
                      DirectionCase{16, "L001:P,2,0497\r"}),
    [](const auto& tested) { return "FGA" + std::to_string(tested.param.FGA); });

// --- The pause ----------------------------------------------------------------

TEST(Pause, OneSecondSeparatesTheAcceptedAdmissionFromTheOpening) {
    // FGA is 0 in this request, so the passage expected after the pause has direction 2.
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:X,");
    PollRecorder recorder(line, Decision{Decision::Admit, 5, 3, "abc"});
    std::string request = Request(1, "0,0,0,");

    line.px.ProcesaTarjeta(1, request.data());
    const auto written = line.port->Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].bytes, "L001:R, 5, 3,abc,0999\r");
    EXPECT_EQ(written[1].bytes, "L001:P,2,0497\r");
    // The distance in time puts the pause between the two writes. The list of sleeps alone would
    // look the same if the pause came after the opening.
    EXPECT_EQ(written[1].atMs - written[0].atMs, 1000u);
    EXPECT_EQ(line.clock.Sleeps(), std::vector<DWORD>{1000});
}

// No pause unless the terminal accepted an admission.
TEST(Pause, IsAbsentForEveryOtherDecision) {
    // The first case admits but has the terminal answer E; the other two never admit, and there an
    // accepted verdict must not start the pause either.
    const struct {
        Decision decision;
        const char* verdictReply;
    } cases[] = {
        {Decision{Decision::Admit, 5, 3, ""}, "L001:E,"},
        {Decision{Decision::Refuse, 0, 0, ""}, "L001:X,"},
        {Decision{Decision::NoHandler, 0, 0, ""}, "L001:X,"},
    };
    for (const auto& c : cases) {
        ScriptedLine line;
        // One answer is enough, as the verdict has to be the last frame in each of these cases.
        line.Answer(c.verdictReply);
        PollRecorder recorder(line, c.decision);
        std::string request = Request(1, "8,0,0,");
        line.px.ProcesaTarjeta(1, request.data());
        // The kind prints as its number: 0 for NoHandler, 1 for Refuse, 2 for Admit.
        EXPECT_EQ(line.Frames().size(), 1u) << "decision " << c.decision.kind;
        EXPECT_TRUE(line.clock.Sleeps().empty()) << "decision " << c.decision.kind;
        EXPECT_EQ(line.clock.NowMs(), 0u) << "decision " << c.decision.kind;
    }
}

// --- ProcesaTarjeta on its own -------------------------------------------------

TEST(ProcesaTarjeta, HandsTheRequestToTheHostWithAClearedDecision) {
    // The host refuses but still sets TPR and PNR to 7, so numbers leaking into the refusal would
    // show up in the frame.
    ScriptedLine line;
    line.Answer("L012:X,");
    PollRecorder recorder(line, Decision{Decision::Refuse, 7, 7, "no"});
    std::string request = Request(12, "31,4,987654,");

    EXPECT_TRUE(line.px.ProcesaTarjeta(12, request.data()));
    // The last five values of the call are CDA, then TPR, PNR and message as the handler found
    // them, cleared, then the frames sent before it. That count is 0 because no poll came first;
    // through SimpleInterrogation it is 1.
    EXPECT_EQ(recorder.cards, (std::vector<CardCall>{{12, 31, 4, 987654, 0, 0, "", 0}}));
    EXPECT_EQ(OwnTexts(line.TakeMessages()), Strings{"ProcesaTarjeta: " + request});
    // A refusal carries the message but neither TPR nor PNR.
    EXPECT_EQ(line.Frames(), Strings{Framed("L012:C, 0,no,")});
}

// The fields split at the commas into an empty text, "abc" and " -7x". atol gives 0 when it finds
// no digits, skips leading blanks and stops at the first character that is not a digit, hence 0, 0
// and -7.
TEST(ProcesaTarjeta, FieldsWithoutDigitsGiveWhatAtolGives) {
    ScriptedLine line;
    line.Answer("L001:X,");
    PollRecorder recorder(line, Decision{Decision::Refuse, 0, 0, ""});
    std::string request = Request(1, ",abc, -7x,");

    line.px.ProcesaTarjeta(1, request.data());
    ASSERT_EQ(recorder.cards.size(), 1u);
    EXPECT_EQ(recorder.cards[0].FGA, 0);
    EXPECT_EQ(recorder.cards[0].TPA, 0);
    EXPECT_EQ(recorder.cards[0].CDA, -7);
}

// The blank in front of each number is a fixed character and not padding to two places: 5 goes out
// as " 5" and -5 as " -5", where padding would give "-5" without the blank.
TEST(ProcesaTarjeta, SendsNegativeNumbersAsTheyAre) {
    ScriptedLine line;
    line.Answer("L001:E,");
    PollRecorder recorder(line, Decision{Decision::Admit, -5, 0, ""});
    std::string request = Request(1, "0,0,0,");
    EXPECT_FALSE(line.px.ProcesaTarjeta(1, request.data()));
    EXPECT_EQ(line.Frames(), Strings{Framed("L001:R, -5, 0,,")});
}

// The result tells whether the terminal accepted the verdict, so a refusal answered with E gives
// false, while one answered with X gives true.
TEST(ProcesaTarjeta, RefusedRefusalIsNotSentAgain) {
    ScriptedLine line;
    line.Answer("L001:E,");
    PollRecorder recorder(line, Decision{Decision::Refuse, 0, 0, "x"});
    std::string request = Request(1, "8,0,0,");
    EXPECT_FALSE(line.px.ProcesaTarjeta(1, request.data()));
    EXPECT_EQ(line.Frames(), Strings{Framed("L001:C, 0,x,")});
}

// Once the admission is accepted the result is settled. The E here answers the second frame, the
// passage, and must not turn it into false.
TEST(ProcesaTarjeta, ARefusedOpeningStillCountsTheAcceptedAdmission) {
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:E,");
    PollRecorder recorder(line, Decision{Decision::Admit, 1, 2, ""});
    std::string request = Request(1, "8,0,0,");
    EXPECT_TRUE(line.px.ProcesaTarjeta(1, request.data()));
    EXPECT_EQ(line.Frames(), (Strings{Framed("L001:R, 1, 2,,"), "L001:P,1,0496\r"}));
}

// The port is closed from the start, so the admission cannot be delivered; with no accepted
// admission there must be neither a pause nor a passage.
TEST(ProcesaTarjeta, FailsOnAClosedPortAndSendsNothing) {
    ScriptedLine line(false);
    PollRecorder recorder(line, Decision{Decision::Admit, 1, 2, ""});
    std::string request = Request(1, "8,0,0,");
    EXPECT_FALSE(line.px.ProcesaTarjeta(1, request.data()));
    EXPECT_TRUE(line.Frames().empty());
    EXPECT_TRUE(line.clock.Sleeps().empty());
}

// --- Values past 32 bits ---------------------------------------------------------

// A field that atol reads as a number outside the handler's int would reach the
// handler as another card: the request is refused without asking.
struct RangeCase {
    const char* name;
    std::string fields; // FGA, TPA, CDA
    // True when the handler must be called; false when a refusal with no message must go out in
    // its place.
    bool asked;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const RangeCase& c) {
    return os << c.name;
}

class CardRequestRange : public ::testing::TestWithParam<RangeCase> {};

// Both branches expect true, because the terminal accepts the verdict whether it came from the
// handler or from the range check. The handler would admit any card, so a request let through by
// mistake shows as an admission frame.
TEST_P(CardRequestRange, OnlyValuesThatFitAnIntReachTheHandler) {
    const RangeCase& c = GetParam();
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:X,");
    PollRecorder recorder(line, Decision{Decision::Admit, 5, 3, "ok"});
    std::string request = Request(1, c.fields);

    EXPECT_TRUE(line.px.ProcesaTarjeta(1, request.data()));
    if (c.asked) {
        EXPECT_EQ(recorder.cards.size(), 1u);
        // Only the verdict is compared here; the passage that follows an admission is covered by
        // the Direction cases.
        EXPECT_EQ(line.Frames().at(0), Framed("L001:R, 5, 3,ok,"));
        EXPECT_EQ(OwnTexts(line.TakeMessages()), Strings{"ProcesaTarjeta: " + request});
    } else {
        EXPECT_TRUE(recorder.cards.empty());
        EXPECT_EQ(line.Frames(), Strings{Framed("L001:C, 0,,")});
        // The request is reported first and the error second. The error text ends in an extra line
        // feed after the CR of the request, while the plain report does not.
        EXPECT_EQ(
            OwnTexts(line.TakeMessages()),
            (Strings{"ProcesaTarjeta: " + request, "ERROR ProcesaTarjeta: " + request + "\n"}));
        EXPECT_TRUE(line.clock.Sleeps().empty());
    }
}

// Each limit of a 32-bit int is paired with its neighbour one step outside, and each of the three
// fields has a case that is out of range. Minus signs are spelled out in the names because
// GoogleTest does not accept them there.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, CardRequestRange,
    ::testing::Values(RangeCase{"CDA_2147483647", "0,0,2147483647,", true},
                      RangeCase{"CDA_2147483648", "0,0,2147483648,", false},
                      RangeCase{"CDA_minus_2147483648", "0,0,-2147483648,", true},
                      RangeCase{"CDA_minus_2147483649", "0,0,-2147483649,", false},
                      RangeCase{"FGA_2147483648", "2147483648,0,0,", false},
                      RangeCase{"TPA_minus_2147483649", "0,-2147483649,0,", false},
                      RangeCase{"CDA_twenty_digits", "0,0,99999999999999999999,", false},
                      RangeCase{"blank_and_sign_before_the_digits", " +2147483647,0,0,", true},
                      RangeCase{"no_digits_read_as_0", ",abc,x1,", true}),
    [](const auto& tested) { return std::string(tested.param.name); });

// 4294972007 is 2^32 + 4711: read into a 32-bit int it would be card 4711.
TEST(CardRequestRange, ACardCodeThatWrapsToAnAllowedCardIsRefusedUnasked) {
    // Goes through SimpleInterrogation, so the check is shown to hold for a request that arrives
    // as the answer to a poll. The second answer is for the refusal.
    ScriptedLine line;
    line.Answer("L001:H,8,0,4294972007,");
    line.Answer("L001:X,");
    int asked = 0;
    // Set directly instead of through PollRecorder, so that the decision depends on the card: a
    // code wrapped to 4711 would be admitted.
    line.px.OnBuscaTarjeta = [&](int, int, int, int CDA, int*, int*, char*) {
        ++asked;
        return CDA == 4711; // the allow list
    };
    char reply[80];
    line.px.SimpleInterrogation(1, reply);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(line.Frames(), (Strings{"L001:I,0396\r", Framed("L001:C, 0,,")}));
    // The terminal's X to the refusal must not replace the request in reply. With a transit it is
    // different: there the answer to the acknowledgement is what the caller gets.
    EXPECT_EQ(std::string(reply), Framed("L001:H,8,0,4294972007,")) << "reply keeps the poll's";
}

// --- Messages too long for the verdict ----------------------------------------

struct MessageCase {
    const char* name;
    int terminal;
    Decision decision;
    // Starts after the terminal's head and stops before the closing comma; the test adds both and
    // the checksum.
    std::string expectedCommand; // the verdict as it must go out
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) {
    return os << c.name;
}

// The longest text that an 80-byte message buffer can hold together with its NUL.
const std::string k79(79, 'm');
// Each of these counts as -128. With 62 of them the sum is 558 - 62 * 128 = -7378, five characters
// instead of four, so 67 characters of command fit instead of 68.
const std::string kHigh79(79, '\x80'); // makes the checksum negative: one more character

// With terminal 1 and a four-digit checksum a frame holds 68 characters of command.
const std::vector<MessageCase> kMessages = {
    {"RefusalCutToFit", 1, {Decision::Refuse, 0, 0, k79}, "C, 0," + std::string(63, 'm')},
    {"AdmissionCutToFit", 1, {Decision::Admit, 5, 3, k79}, "R, 5, 3," + std::string(60, 'm')},
    {"LongTerminalNumberLeavesLessRoom",
     1000,
     {Decision::Refuse, 0, 0, k79},
     "C, 0," + std::string(62, 'm')},
    {"NegativeChecksumLeavesLessRoom",
     1,
     {Decision::Refuse, 0, 0, kHigh79},
     "C, 0," + std::string(62, '\x80')},
    {"MessageThatFitsGoesWhole",
     1,
     {Decision::Refuse, 0, 0, std::string(63, 'm')},
     "C, 0," + std::string(63, 'm')},
    {"LineBreakEndsTheMessage", 1, {Decision::Refuse, 0, 0, "ab\rcd"}, "C, 0,ab"},
};

class LongMessage : public ::testing::TestWithParam<MessageCase> {};

// The room follows from the frame limit of 79: take away 5 for "L001:", 1 for the closing comma, 4
// for the checksum and 1 for the CR, and 68 remain. "C, 0," uses 5 of them and leaves 63 for the
// message; "R, 5, 3," uses 8 and leaves 60. Terminal 1000 has a longer head and costs one more.
TEST_P(LongMessage, IsCutSoThatTheTerminalGetsAVerdict) {
    const MessageCase& c = GetParam();
    ScriptedLine line;
    // The answers name terminal 1 even when the case uses terminal 1000; what is compared is the
    // first frame, which is written before either answer is read.
    line.Answer("L001:X,");
    line.Answer("L001:X,");
    PollRecorder recorder(line, c.decision);
    std::string request = Request(c.terminal, "0,0,0,");

    line.px.ProcesaTarjeta(c.terminal, request.data());
    const Strings frames = line.Frames();
    ASSERT_FALSE(frames.empty()) << "no verdict went out";
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:", c.terminal);
    EXPECT_EQ(frames[0], Framed(head + c.expectedCommand + ","));
    // One byte less than the 80-byte buffer, which leaves space for the NUL.
    EXPECT_LE(frames[0].size(), 79u);
}

INSTANTIATE_TEST_SUITE_P(Verdict, LongMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A handler that fills all 80 bytes leaves no NUL: nothing past them is read.
TEST(LongMessageBuffer, FullWithoutNulIsStillCutAtTheBuffer) {
    ScriptedLine line;
    line.Answer("L001:X,");
    // Overwrites the cleared buffer completely and returns false, a refusal. The checksum of 63
    // times z is 558 + 63 * 122 = 8244, still four digits, so the cut falls at 63 as it does for
    // m.
    line.px.OnBuscaTarjeta = [](int, int, int, int, int*, int*, char* message) {
        std::memset(message, 'z', 80);
        return false;
    };
    std::string request = Request(1, "0,0,0,");
    EXPECT_TRUE(line.px.ProcesaTarjeta(1, request.data()));
    EXPECT_EQ(line.Frames(), Strings{Framed("L001:C, 0," + std::string(63, 'z') + ",")});
}

// --- PassageOpening on its own ---------------------------------------------------

TEST(PassageOpening, SendsAnyDirectionAndReportsAcceptance) {
    // The direction is sent as given, with no check of its range: 0 and -1 go out like 1 and 2.
    // For -1 the minus sign adds 45 to the sum, 496 + 45 = 541. The result depends on the answer
    // alone, X for true and E for false.
    const struct {
        int direction;
        const char* answer;
        const char* frame;
        bool accepted;
    } cases[] = {
        {1, "L001:X,", "L001:P,1,0496\r", true},
        {2, "L001:E,", "L001:P,2,0497\r", false},
        {0, "L001:X,", "L001:P,0,0495\r", true},
        {-1, "L001:X,", "L001:P,-1,0541\r", true},
    };
    for (const auto& c : cases) {
        ScriptedLine line;
        line.Answer(c.answer);
        EXPECT_EQ(line.px.PassageOpening(1, c.direction), c.accepted) << c.direction;
        EXPECT_EQ(line.Frames(), Strings{c.frame}) << c.direction;
        // An opening reports no text of its own, whether accepted or refused.
        EXPECT_TRUE(OwnTexts(line.TakeMessages()).empty()) << c.direction;
    }
}

TEST(PassageOpening, FailsOnAClosedPort) {
    ScriptedLine line(false);
    EXPECT_FALSE(line.px.PassageOpening(1, 1));
    EXPECT_TRUE(line.Frames().empty());
}

} // namespace
