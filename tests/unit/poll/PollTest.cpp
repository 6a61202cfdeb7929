// One poll for every state a terminal can report, and for a poll that fails.
#include <cstring>

#include <gtest/gtest.h>

#include "PollRecorder.h"

namespace {

using px3700::testing::Body;
using px3700::testing::CardCall;
using px3700::testing::Decision;
using px3700::testing::Framed;
using px3700::testing::OwnTexts;
using px3700::testing::PollRecorder;
using px3700::testing::ScriptedLine;
using px3700::testing::TransitCall;
using Strings = std::vector<std::string>;

// Compared character by character, so the spelling must stay the same as in the text the component
// reports.
constexpr char kReplyError[] = "ERROR: SimpleInterrogration ERROR de RESPUESTA\n";
// The checksum is written out, not computed: the bytes of "L001:I," add up to 396.
constexpr char kPoll[] = "L001:I,0396\r";
constexpr char kAck[] = "L001:U,0408\r";

// A card read on the direction-1 side (FGA 9), and its report.
const std::string kCardRequest = "L001:H,9,2,1234,";
// Built from kCardRequest when the program starts. Constants of one file are initialised in the
// order they are written, so this line has to stay below it.
const std::string kCardReport = "ProcesaTarjeta: " + Framed(kCardRequest);
// The two zeros and the empty text are the cleared decision; the final 1 says that just the poll
// had gone out when the handler was asked.
const CardCall kCardCall{1, 9, 2, 1234, 0, 0, "", 1};

const std::string kTransit = "L001:T,01,3,000123456,1,240131,0815,0,";
// FGT has no colon and O has two blanks after its own; the comparison is exact, so these
// differences count.
const std::string kTransitDump =
    "\nFGT 01\nTPT: 3\nCDT: 000123456\nO:  1\nDTT: 240131\nCTT: 0815\nETT: 0\n";
// The 1 fixes the order: the event comes after the poll and before the acknowledgement, which
// would make it 2.
const TransitCall kTransitCall{{"01", "3", "000123456", "1", "240131", "0815", "0"}, 1};

// The 5 and 3 must not appear in the refusal frame, which carries the message alone.
const Decision kRefuse{Decision::Refuse, 5, 3, "abc"};
const Decision kAdmit{Decision::Admit, 5, 3, "abc"};

// The cases fill this struct by position, so a member added or moved here shifts the values of
// each case below. An empty pair of braces for the decision means NoHandler.
struct PollCase {
    const char* name;
    bool open;
    // Ready-made replies instead of bodies, so that a case can send a wrong checksum.
    std::vector<px3700::testing::Reply> answers;
    Decision decision;
    bool transitHandler;
    // What must happen:
    Strings frames;
    Strings texts; // the poll's own, in order
    std::vector<CardCall> cards;
    std::vector<TransitCall> transits;
    // What the caller's buffer holds at the end: the poll's own reply for a card, but the reply to
    // the acknowledgement for a transit.
    std::string returned;
    std::vector<DWORD> sleeps;
};

std::ostream& operator<<(std::ostream& os, const PollCase& c) {
    return os << c.name;
}

// The error cases use kAdmit on purpose: if such a reply were taken for a card request, the
// recorder would note a call and an admission would go out. In BadChecksum the bytes of "L001:T,"
// add up to 407 while the reply claims 0000, and the error text quotes the computed sum. FGA 9
// contains the value 8, hence passage 1 in the admitted case.
const std::vector<PollCase> kCases = {
    {"Alarm",
     true,
     {Body("L001:A,")},
     {},
     true,
     {kPoll},
     {"Alarm\n"},
     {},
     {},
     Framed("L001:A,"),
     {}},
    {"CardRefused",
     true,
     {Body(kCardRequest), Body("L001:X,")},
     kRefuse,
     true,
     {kPoll, "L001:C, 0,abc,0852\r"},
     {"Information to Request\n", kCardReport},
     {kCardCall},
     {},
     Framed(kCardRequest),
     {}},
    {"CardWithoutHandler",
     true,
     {Body(kCardRequest), Body("L001:X,")},
     {},
     true,
     {kPoll, "L001:C, 0,,0558\r"},
     {"Information to Request\n", kCardReport},
     {},
     {},
     Framed(kCardRequest),
     {}},
    {"CardAdmittedAndAccepted",
     true,
     {Body(kCardRequest), Body("L001:X,"), Body("L001:X,")},
     kAdmit,
     true,
     {kPoll, "L001:R, 5, 3,abc,0999\r", "L001:P,1,0496\r"},
     {"Information to Request\n", kCardReport},
     {kCardCall},
     {},
     Framed(kCardRequest),
     {1000}},
    {"CardAdmittedButRefusedByTerminal",
     true,
     {Body(kCardRequest), Body("L001:E,")},
     kAdmit,
     true,
     {kPoll, "L001:R, 5, 3,abc,0999\r"},
     {"Information to Request\n", kCardReport},
     {kCardCall},
     {},
     Framed(kCardRequest),
     {}},
    {"NothingToReport",
     true,
     {Body("L001:R,")},
     {},
     true,
     {kPoll},
     {"No information to communicate\n"},
     {},
     {},
     Framed("L001:R,"),
     {}},
    {"Transit",
     true,
     {Body(kTransit), Body("L001:X,")},
     {},
     true,
     {kPoll, kAck},
     {"Transit to download\n", kTransitDump},
     {},
     {kTransitCall},
     Framed("L001:X,"),
     {}},
    {"TransitWithoutHandler",
     true,
     {Body(kTransit), Body("L001:X,")},
     {},
     false,
     {kPoll, kAck},
     {"Transit to download\n", kTransitDump},
     {},
     {},
     Framed("L001:X,"),
     {}},
    {"TransitWhoseAcknowledgementIsRefused",
     true,
     {Body(kTransit), Body("L001:E,")},
     {},
     true,
     {kPoll, kAck},
     {"Transit to download\n", kTransitDump},
     {},
     {kTransitCall},
     Framed("L001:E,"),
     {}},
    {"Executed",
     true,
     {Body("L001:X,")},
     kAdmit,
     true,
     {kPoll},
     {kReplyError},
     {},
     {},
     Framed("L001:X,"),
     {}},
    {"Refused",
     true,
     {Body("L001:E,")},
     kAdmit,
     true,
     {kPoll},
     {kReplyError},
     {},
     {},
     Framed("L001:E,"),
     {}},
    {"LowerCaseCode",
     true,
     {Body("L001:t,1,2,3,4,5,6,7,")},
     kAdmit,
     true,
     {kPoll},
     {kReplyError},
     {},
     {},
     Framed("L001:t,1,2,3,4,5,6,7,"),
     {}},
    // A corrupted reply is a local error even though its code looks like a transit.
    {"BadChecksum",
     true,
     {px3700::testing::Bytes("L001:T,0000\r")},
     kAdmit,
     true,
     {kPoll},
     {kReplyError},
     {},
     {},
     "ERROR CHECKSUM: (0407) - L001:T,0000\r",
     {}},
    {"PortNotOpen", false, {}, kAdmit, true, {}, {kReplyError}, {}, {}, "ERROR: PX no abierto", {}},
};

class Poll : public ::testing::TestWithParam<PollCase> {};

// Compares all that a poll leaves behind, so that an extra frame, text, event or pause fails a
// case just as a missing one does.
TEST_P(Poll, SendsReportsRaisesAndReturnsExactly) {
    const PollCase& c = GetParam();
    ScriptedLine line(c.open);
    for (const px3700::testing::Reply& answer : c.answers)
        line.AnswerRaw(answer);
    // Comes after the answers and before the poll, since it installs the handlers that the poll
    // calls.
    PollRecorder recorder(line, c.decision, c.transitHandler);

    char reply[80];
    // None of the expected texts consists of question marks, so a buffer that was left untouched
    // cannot pass for a reply.
    std::memset(reply, '?', sizeof reply);
    char* returned = line.px.SimpleInterrogation(1, reply);

    EXPECT_EQ(returned, reply);
    EXPECT_STREQ(reply, c.returned.c_str());
    EXPECT_EQ(line.Frames(), c.frames);
    EXPECT_EQ(OwnTexts(line.TakeMessages()), c.texts);
    EXPECT_EQ(recorder.cards, c.cards);
    EXPECT_EQ(recorder.transits, c.transits);
    EXPECT_EQ(line.clock.Sleeps(), c.sleeps);
    // An answer still waiting means that an exchange the case expects did not read it.
    EXPECT_EQ(line.port->PendingInput(), "") << "a scripted reply was left unread";
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, Poll, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The messages of a poll, the exchange's included, come in the order of the work.
TEST(PollOrder, TransitIsReportedBetweenThePollAndItsAcknowledgement) {
    // Takes the messages without OwnTexts, because the exchange's reports are what shows the order
    // here. Each received reply keeps its CR, and the report adds a line feed.
    ScriptedLine line;
    line.AnswerRaw(Body(kTransit));
    line.Answer("L001:X,");
    char reply[80];
    line.px.SimpleInterrogation(1, reply);
    EXPECT_EQ(
        line.TakeMessages(),
        (Strings{"\nEnviado: " + std::string(kPoll) + "\n", "Recibido: " + Framed(kTransit) + "\n",
                 "Transit to download\n", kTransitDump, "\nEnviado: " + std::string(kAck) + "\n",
                 "Recibido: " + Framed("L001:X,") + "\n"}));
}

TEST(PollOrder, PollsTheTerminalItIsGiven) {
    // The R answer ends the matter, so the poll stays the single frame and its head can be
    // compared alone.
    ScriptedLine line;
    line.Answer("L123:R,");
    char reply[80];
    line.px.SimpleInterrogation(123, reply);
    EXPECT_EQ(line.Frames(), Strings{Framed("L123:I,")});
}

} // namespace
