// Personal and system messages on a scripted line: the frames, the dump, the walk
// over all personal messages and how it ends, and the system-message buffer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedLine.h"

namespace {

using px3700::testing::Framed;
using px3700::testing::OwnMessages;
using px3700::testing::ScriptedLine;
using Texts = std::vector<std::string>;

// The frames the walk sends to terminal 1, with the checksum written out instead of computed by a
// helper. It is the sum of the character codes up to the last comma: for "L001:Y?,"
// 76+48+48+49+58+89+63+44 = 475, sent as 0475 before the CR.
const std::string kY = "L001:Y?,0475\r";
const std::string kB = "L001:B?,0452\r";
const std::string kD = "L001:D?,0454\r";

// The three numbers are expected from fields 2, 3 and 4 of the reply, field 1 being the address
// with the code. The tests compare whole strings, so a change to a label, a line feed or the row
// of dashes fails them.
std::string Dump(int tpm, int cdm, int msu) {
    return "TPM: " + std::to_string(tpm) + "\nCDM: " + std::to_string(cdm) +
           "\nMSU: " + std::to_string(msu) + "\n-------\n";
}

// The checksum of a reply body, as the terminal writes it after the body.
int ChecksumOf(const std::string& body) {
    // The four digits start right after the body. stoi drops the leading zero, as the dump does:
    // "L001:M,8,9," is followed by 0601 and gives 601.
    return std::stoi(Framed(body).substr(body.size(), 4));
}

// --- One personal message ------------------------------------------------------------

TEST(ReadPersonalMessage, SendsYAndDumpsEveryReply) {
    struct Case {
        const char* name;
        px3700::testing::Reply reply;
        bool delivered;
        std::string dump;
    };
    // The result and the dump are independent: every case dumps once, also when nothing was
    // delivered. In the last case the local error text is split at its commas like a reply, which
    // yields 1, 2, 3, yet the result has to be false.
    const std::vector<Case> cases = {
        {"a delivered message", px3700::testing::Bytes(Framed("L001:M,3,1234,-7,")), true,
         Dump(3, 1234, -7)},
        {"any code but X and E delivers", px3700::testing::Bytes(Framed("L001:Y,1,2,3,")), true,
         Dump(1, 2, 3)},
        {"X: none left", px3700::testing::Bytes(Framed("L001:X,4,5,6,")), false, Dump(4, 5, 6)},
        // A refusal delivers nothing, or a walk over a refusing terminal never ends.
        {"refused", px3700::testing::Bytes(Framed("L001:E,4,5,6,")), false, Dump(4, 5, 6)},
        // Fields past the last comma are the checksum digits: L001:X,0411.
        {"bare X", px3700::testing::Bytes(Framed("L001:X,")), false, Dump(411, 411, 411)},
        {"two data fields", px3700::testing::Bytes(Framed("L001:M,8,9,")), true,
         Dump(8, 9, ChecksumOf("L001:M,8,9,"))},
        {"silent terminal", px3700::testing::Silence(), false, Dump(0, 0, 0)},
        // The checksum text quotes the reply, so its fields still show.
        {"wrong checksum of a delivery", px3700::testing::Bytes("L001:M,1,2,3,0000\r"), false,
         Dump(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line;
        line.AnswerRaw(c.reply);
        EXPECT_EQ(line.px.ReadPersonalMessage(1), c.delivered);
        EXPECT_EQ(line.Frames(), Texts{kY});
        EXPECT_EQ(OwnMessages(line), Texts{c.dump});
    }
}

// With no reply at all the three values fall back to 0, as they do for a silent terminal.
TEST(ReadPersonalMessage, ClosedPortStillDumps) {
    ScriptedLine line(false);
    EXPECT_FALSE(line.px.ReadPersonalMessage(1));
    EXPECT_EQ(line.TakeMessages(), Texts{Dump(0, 0, 0)});
}

// --- The walk over all personal messages -----------------------------------------------

// A terminal that accepts "B?" and delivers n messages, then answers 'X'.
void Deliver(ScriptedLine& line, int n) {
    line.Answer("L001:X,");
    // Replies are used in the order they are scripted, so each delivery is followed by the X that
    // answers the "D?" sent after it. For n = 1 the script is X, M, X, X, which is 2n + 2 replies.
    for (int i = 1; i <= n; ++i) {
        line.Answer("L001:M," + std::to_string(i) + "," + std::to_string(10 * i) + ",0,");
        line.Answer("L001:X,");
    }
    // The fields 7, 8, 9 set the closing dump apart from the dumps of the messages, which carry i,
    // 10 * i and 0.
    line.Answer("L001:X,7,8,9,");
}

// The walk sends "B?" once, then "Y?" and "D?" for each message, and a last "Y?" that finds
// nothing. That last read dumps too, hence n + 1 dumps; for n = 3 there are 8 frames and 4 dumps.
TEST(ReadAllPersonalMessage, NMessagesTakeTwoNPlusTwoExchangesAndNPlusOneDumps) {
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        ScriptedLine line;
        Deliver(line, n);
        line.px.ReadAllPersonalMessage(1);

        Texts frames{kB};
        Texts dumps;
        for (int i = 1; i <= n; ++i) {
            frames.insert(frames.end(), {kY, kD});
            dumps.push_back(Dump(i, 10 * i, 0));
        }
        frames.push_back(kY);
        dumps.push_back(Dump(7, 8, 9));
        EXPECT_EQ(line.Frames(), frames);
        EXPECT_EQ(OwnMessages(line), dumps);
        // The walk has to read the replies it asked for; a leftover would be taken for the answer
        // to the next command.
        EXPECT_EQ(line.port->PendingInput(), "");
    }
}

// "B?" is accepted by X alone. The M reply is the telling case: it would count as a delivery after
// "Y?", but here it stops the walk before the first read.
TEST(ReadAllPersonalMessage, StartNotAcceptedSendsNothingMore) {
    for (const char* reply : {"L001:E,", "L001:M,1,2,3,"}) {
        SCOPED_TRACE(reply);
        ScriptedLine line;
        line.Answer(reply);
        line.Answer("L001:M,1,2,3,"); // a delivery nobody should ask for
        line.px.ReadAllPersonalMessage(1);
        EXPECT_EQ(line.Frames(), Texts{kB});
        EXPECT_EQ(OwnMessages(line), Texts{});
    }
}

// The walk stops at its start command, so not even the zero dump appears that a single
// ReadPersonalMessage raises on a closed port.
TEST(ReadAllPersonalMessage, ClosedPortSendsNothingAndDumpsNothing) {
    ScriptedLine line(false);
    line.px.ReadAllPersonalMessage(1);
    EXPECT_EQ(line.TakeMessages(), Texts{});
}

// The refusal is dumped like any other reply, then the walk stops without a "D?". The two replies
// left over would let a walk that ignored the refusal carry on, and the extra frames would show
// it.
TEST(ReadAllPersonalMessage, RefusedYEndsTheWalk) {
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:M,1,2,3,");
    line.Answer("L001:X,");
    line.Answer("L001:E,4,5,6,");
    line.Answer("L001:X,"); // would be the reply to a "D?" after the refusal
    line.Answer("L001:X,");
    line.px.ReadAllPersonalMessage(1);
    // The parentheses keep the preprocessor from splitting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ(line.Frames(), (Texts{kB, kY, kD, kY}));
    EXPECT_EQ(OwnMessages(line), (Texts{Dump(1, 2, 3), Dump(4, 5, 6)}));
}

// Silence counts as no delivery, so the walk ends after one read with a dump of zeros and does not
// repeat the "Y?".
TEST(ReadAllPersonalMessage, TerminalGoingSilentEndsTheWalk) {
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:M,1,2,3,");
    line.Answer("L001:X,");
    line.AnswerSilence();
    line.px.ReadAllPersonalMessage(1);
    EXPECT_EQ(line.Frames(), (Texts{kB, kY, kD, kY}));
    EXPECT_EQ(OwnMessages(line), (Texts{Dump(1, 2, 3), Dump(0, 0, 0)}));
}

TEST(ReadAllPersonalMessage, ReplyToDIsNotExamined) {
    ScriptedLine line;
    line.Answer("L001:X,");
    line.Answer("L001:M,1,2,3,");
    line.Answer("L001:E,"); // a refused "D?" does not end the walk
    line.Answer("L001:X,4,5,6,");
    line.px.ReadAllPersonalMessage(1);
    EXPECT_EQ(line.Frames(), (Texts{kB, kY, kD, kY}));
    EXPECT_EQ(OwnMessages(line), (Texts{Dump(1, 2, 3), Dump(4, 5, 6)}));
}

// A terminal that never says "none left": the walk gives up by itself.
TEST(ReadAllPersonalMessage, EndlessMessagesStopAfter65536) {
    ScriptedLine line;
    const std::string message = Framed("L001:M,1,2,3,");
    const std::string accepted = Framed("L001:X,");
    // "Y?" gets a message each time, while "B?" and "D?" both get the accepting X. The lambda
    // holds references to the two strings above, so they must live as long as the walk runs.
    line.port->SetResponder([&](const std::string& written) {
        return px3700::testing::Bytes(written == kY ? message : accepted);
    });
    int dumps = 0;
    Texts others;
    // This handler counts the dumps instead of storing 65536 equal texts. Exchange reports are
    // skipped, and whatever else is raised lands in others, where only the closing notice is
    // expected.
    line.px.OnVerboseMessage = [&](AnsiString msg) {
        const std::string& text = msg.str();
        if (text == Dump(1, 2, 3))
            ++dumps;
        else if (!px3700::testing::IsExchangeReport(text))
            others.push_back(text);
        return true;
    };
    line.px.ReadAllPersonalMessage(1);

    int starts = 0, reads = 0, nexts = 0;
    for (const std::string& frame : line.Frames()) {
        starts += frame == kB;
        reads += frame == kY;
        nexts += frame == kD;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(reads, 65536) << "no \"Y?\" after the last message";
    // One less than the reads: the limit is checked after a message is read and before the next
    // "D?", so the last frame on the line is a "Y?".
    EXPECT_EQ(nexts, 65535);
    EXPECT_EQ(dumps, 65536);
    EXPECT_EQ(line.Frames().back(), kY);
    EXPECT_EQ(others, Texts{"ReadAllPersonalMessage: stopped after 65536 messages\n"});
}

// --- System messages -----------------------------------------------------------------

TEST(ReadSystemMessages, CommandEndsInItsOwnComma) {
    struct Case {
        int id;
        std::string frame;
    };
    // The command brings its own trailing comma and the framing adds another, so two commas stand
    // before the checksum and both count in it. The id goes out as given, also when negative.
    const std::vector<Case> cases = {{3, "L001:X?,3,,0613\r"}, {-1, "L001:X?,-1,,0656\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ScriptedLine line;
        line.Answer("L001:X,hello,");
        char reply[80];
        // Both sides are char pointers, so this checks that the method returns the caller's
        // buffer, not what the buffer holds.
        EXPECT_EQ(line.px.ReadSystemMessages(1, c.id, reply), reply);
        EXPECT_EQ(line.Frames(), Texts{c.frame});
    }
}

// The buffer receives the complete frame with address, code, checksum and CR: for "L001:X," it
// holds "L001:X,0411\r". Codes other than E are not examined, and taking the text apart is left to
// the caller.
TEST(ReadSystemMessages, ReplyIsLeftWholeAndNothingOfItsOwnIsRaised) {
    for (const char* body : {"L001:X,Puerta abierta,", "L001:S,1,2,", "L001:X,"}) {
        SCOPED_TRACE(body);
        ScriptedLine line;
        line.Answer(body);
        char reply[80];
        EXPECT_EQ(line.px.ReadSystemMessages(1, 5, reply), reply);
        EXPECT_EQ(std::string(reply), Framed(body));
        EXPECT_EQ(OwnMessages(line), Texts{});
    }
}

// A refusal overwrites the terminal's reply, so its field 99 is lost to the caller. The error is
// reported in the buffer alone and no message is raised.
TEST(ReadSystemMessages, RefusalIsReplacedByTheFixedText) {
    ScriptedLine line;
    line.Answer("L001:E,99,");
    char reply[80];
    EXPECT_EQ(line.px.ReadSystemMessages(1, 99, reply), reply);
    EXPECT_STREQ(reply, "ERROR ReadSystemMessage: IDmsg fuera de RANGO");
    EXPECT_EQ(OwnMessages(line), Texts{});
}

// A local error also begins with "ERROR" but is not a refusal by the terminal. Its text must
// survive, or a closed port would be reported as an id out of range.
TEST(ReadSystemMessages, LocalErrorTextStays) {
    {
        ScriptedLine closed(false);
        char reply[80];
        EXPECT_EQ(closed.px.ReadSystemMessages(1, 3, reply), reply);
        EXPECT_STREQ(reply, "ERROR: PX no abierto");
        EXPECT_EQ(closed.TakeMessages(), Texts{});
    }
    {
        ScriptedLine silent;
        silent.AnswerSilence();
        char reply[80];
        silent.px.ReadSystemMessages(1, 3, reply);
        EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    }
}

} // namespace
