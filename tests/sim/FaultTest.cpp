// Faults on demand: the bytes and pauses a spoiled reply puts on the line, and
// which terminal a fault touches and for how long.
#include <gtest/gtest.h>

#include "px3700/sim/Fault.h"
#include "px3700/sim/Frame.h"
#include "px3700/sim/Line.h"

namespace px3700::sim {

// GoogleTest finds this by the argument's namespace, so it has to stand in px3700::sim next to
// Chunk; inside the unnamed namespace below it would be missed. Printable keeps the carriage
// return and raw noise bytes readable in a failure.
void PrintTo(const Chunk& c, std::ostream* os) {
    *os << c.delay.count() << "ms \"" << Printable(c.bytes) << "\"";
}

namespace {

using std::chrono::milliseconds;

// The sum of "L001:H,8,1,4711," is 837, and with the CR the reply has 21 bytes. The expected
// chunks below are worked out from both numbers, so a change here means recounting them.
const std::string kReply = "L001:H,8,1,4711,0837\r";

Fault Make(FaultKind kind) {
    Fault f;
    f.kind = kind;
    return f;
}

// One row: the fault goes to Spoil and the chunks must come back in this order, delays included.
// The name becomes part of the test's name, so it may hold letters, digits and underscores and
// must be unique.
struct SpoilCase {
    const char* name;
    Fault fault;
    std::vector<Chunk> chunks;
};

// Sets the kind first and then lets adjust change single settings; the others stay at Fault's
// defaults. As adjust is a plain function pointer, the lambdas in the table can't capture
// anything.
Fault With(FaultKind kind, void (*adjust)(Fault&)) {
    Fault f = Make(kind);
    adjust(f);
    return f;
}

// Rows made with Make alone pin the defaults: CutShort keeps 8 characters and then still sends the
// CR, Noise puts "#~" in front. Split cuts the 21 bytes into three sevens, and the pause precedes
// the second and third piece, not the first. WrongHead and ShortRecord come with a recomputed
// checksum: "L001:H,8," sums to 495, hence 0495. Own noise holding a zero byte needs the explicit
// length, or the string would end there.
const SpoilCase kSpoils[] = {
    {"Silence", Make(FaultKind::Silence), {}},
    {"CutShort", Make(FaultKind::CutShort), {{milliseconds{0}, "L001:H,8\r"}}},
    {"CutShortKeep12",
     With(FaultKind::CutShort, [](Fault& f) { f.keep = 12; }),
     {{milliseconds{0}, "L001:H,8,1,4\r"}}},
    {"NoCR", Make(FaultKind::NoCR), {{milliseconds{0}, "L001:H,8,1,4711,0837"}}},
    {"BadChecksum", Make(FaultKind::BadChecksum), {{milliseconds{0}, "L001:H,8,1,4711,0838\r"}}},
    {"Noise", Make(FaultKind::Noise), {{milliseconds{0}, "#~L001:H,8,1,4711,0837\r"}}},
    {"NoiseOwnBytes",
     With(FaultKind::Noise, [](Fault& f) { f.noise = std::string("\x00\xFF", 2); }),
     {{milliseconds{0}, std::string("\x00\xFF", 2) + "L001:H,8,1,4711,0837\r"}}},
    {"Split",
     With(FaultKind::Split, [](Fault& f) { f.pause = milliseconds{20}; }),
     {{milliseconds{0}, "L001:H,"}, {milliseconds{20}, "8,1,471"}, {milliseconds{20}, "1,0837\r"}}},
    {"SplitInOne",
     With(FaultKind::Split, [](Fault& f) { f.pieces = 1; }),
     {{milliseconds{0}, kReply}}},
    {"Late",
     With(FaultKind::Late, [](Fault& f) { f.delay = milliseconds{70}; }),
     {{milliseconds{70}, kReply}}},
    {"WrongHeadOfTheNextTerminal",
     Make(FaultKind::WrongHead),
     {{milliseconds{0}, "L002:H,8,1,4711,0838\r"}}},
    {"WrongHeadOfTerminal7",
     With(FaultKind::WrongHead, [](Fault& f) { f.head = 7; }),
     {{milliseconds{0}, "L007:H,8,1,4711,0843\r"}}},
    {"ShortRecordOfOneField",
     With(FaultKind::ShortRecord, [](Fault& f) { f.fields = 1; }),
     {{milliseconds{0}, "L001:H,8,0495\r"}}},
    {"ShortRecordOfNoField",
     With(FaultKind::ShortRecord, [](Fault& f) { f.fields = 0; }),
     {{milliseconds{0}, "L001:H,0395\r"}}},
    {"ShortRecordLongerThanTheReply", Make(FaultKind::ShortRecord), {{milliseconds{0}, kReply}}},
};

void PrintTo(const SpoilCase& c, std::ostream* os) {
    *os << c.name;
}

class Spoils : public ::testing::TestWithParam<SpoilCase> {};

// The reply is checked first, so that a mistyped kReply stops the test before it can pass for a
// wrong spoil.
TEST_P(Spoils, PutTheirBytesOnTheLine) {
    ASSERT_TRUE(IsValidReply(kReply));
    const Transmission tx = Spoil(kReply, &GetParam().fault);
    EXPECT_EQ(tx.chunks, GetParam().chunks);
}

INSTANTIATE_TEST_SUITE_P(Fault, Spoils, ::testing::ValuesIn(kSpoils),
                         [](const ::testing::TestParamInfo<SpoilCase>& p) { return p.param.name; });

// A null fault is allowed and means one chunk with the reply unchanged.
TEST(Spoil, WithoutAFaultTheReplyGoesAsItIs) {
    const Transmission tx = Spoil(kReply, nullptr);
    ASSERT_EQ(tx.chunks.size(), 1u);
    EXPECT_EQ(tx.Bytes(), kReply);
}

// The first group changes the bytes so that the frame no longer validates; the second leaves them
// intact and shifts time only, which shows in the delay of the last chunk. Silence, WrongHead and
// ShortRecord stand in neither group: the first sends no bytes, the other two carry a matching
// checksum.
TEST(Spoil, EachKindMakesAReplyTheHostRefusesOrDelays) {
    for (FaultKind kind : {FaultKind::CutShort, FaultKind::NoCR, FaultKind::TooLong,
                           FaultKind::BadChecksum, FaultKind::Noise}) {
        const Fault f = Make(kind);
        EXPECT_FALSE(IsValidReply(Spoil(kReply, &f).Bytes())) << Name(kind);
    }
    for (FaultKind kind : {FaultKind::Split, FaultKind::Late}) {
        const Fault f = Make(kind);
        const Transmission tx = Spoil(kReply, &f);
        EXPECT_EQ(tx.Bytes(), kReply) << Name(kind);
        EXPECT_GT(tx.chunks.back().delay.count(), 0) << Name(kind);
    }
}

// The set length counts the checksum but not the CR, hence length + 1 bytes. As the checksum is
// right, such a reply can be refused for its length alone; 75 is the first length beyond the 74 a
// reply may have.
TEST(Spoil, TooLongHasItsLengthAndARightChecksum) {
    for (std::size_t length : {75u, 80u, 120u}) {
        Fault f = Make(FaultKind::TooLong);
        f.length = length;
        const std::string bytes = Spoil(kReply, &f).Bytes();
        ASSERT_EQ(bytes.size(), length + 1);
        EXPECT_EQ(bytes.back(), '\r');
        EXPECT_EQ(bytes.substr(0, 16), "L001:H,8,1,4711,");
        const std::string body = bytes.substr(0, length);
        EXPECT_EQ(ChecksumText(Checksum(body.substr(0, length - 4))), body.substr(length - 4));
    }
}

TEST(Spoil, BadChecksumWrapsANine) {
    const std::string reply = FrameReply(1, 'X', {"1"}); // L001:X,1,0504
    std::string expected = reply;
    // The last checksum digit sits just before the CR, at size - 2. It goes up by one without a
    // carry: 0504 becomes 0505, while 0559 becomes 0550 and not 0560.
    expected[expected.size() - 2] =
        reply[reply.size() - 2] == '9' ? '0' : reply[reply.size() - 2] + 1;
    const Fault f = Make(FaultKind::BadChecksum);
    EXPECT_EQ(Spoil(reply, &f).Bytes(), expected);
    const std::string nine = "L001:X,h,0559\r";
    ASSERT_TRUE(IsValidReply(nine));
    EXPECT_EQ(Spoil(nine, &f).Bytes(), "L001:X,h,0550\r");
}

// Ten bits at 9600 baud take 1041.67 microseconds, cut to 1041. A transmission whose baud was
// never set has no byte time at all.
TEST(Pacing, TenBitTimesPerByte) {
    Transmission tx;
    EXPECT_EQ(tx.ByteTime().count(), 0);
    tx.baud = 9600;
    EXPECT_EQ(tx.ByteTime().count(), 1041);
}

// The line around the faults.
class LineFaults : public ::testing::Test {
protected:
    // Terminal 1 starts with one transit and terminal 2 with none. A U command that is carried out
    // removes the transit, so the count tells whether terminal 1 acted. GoogleTest builds the
    // fixture anew for each test, so no fault carries over.
    LineFaults() {
        line.Add(1).transits.push_back({"1", "2", "3", "1", "010125", "000000", "0"});
        line.Add(2);
    }
    // Receive takes the frame without its CR, so the last byte is dropped here.
    Outcome Poll(int terminal) {
        const std::string frame = FrameRequest(terminal, "I");
        return line.Receive(frame.substr(0, frame.size() - 1));
    }
    Line line;
};

TEST_F(LineFaults, AnsweredCleanWithoutFaults) {
    const Outcome out = Poll(2);
    EXPECT_EQ(out.kind, Outcome::Kind::Answered);
    EXPECT_EQ(out.tx.Bytes(), "L002:R,0406\r");
    EXPECT_EQ(out.reply, "L002:R,0406\r");
}

// Silence stops the command itself and not just its reply: the transit is still there after U.
TEST_F(LineFaults, SilencedTerminalDoesNotAct) {
    line.At(1).fault = Make(FaultKind::Silence);
    const std::string u = FrameRequest(1, "U");
    const Outcome out = line.Receive(u.substr(0, u.size() - 1));
    EXPECT_EQ(out.kind, Outcome::Kind::Silent);
    EXPECT_TRUE(out.tx.chunks.empty());
    EXPECT_EQ(line.At(1).transits.size(), 1u);
}

// Spoiling comes after the command was carried out, so the transit is gone although the host gets
// a bad reply. The outcome keeps both forms: reply is the frame before spoiling, tx what goes on
// the line.
TEST_F(LineFaults, SpoiledReplyStillActs) {
    line.At(1).fault = Make(FaultKind::BadChecksum);
    const std::string u = FrameRequest(1, "U");
    const Outcome out = line.Receive(u.substr(0, u.size() - 1));
    EXPECT_EQ(out.kind, Outcome::Kind::Answered);
    EXPECT_EQ(out.reply, "L001:X,0411\r");
    EXPECT_EQ(out.tx.Bytes(), "L001:X,0412\r");
    EXPECT_TRUE(line.At(1).transits.empty());
}

// A terminal's own fault replaces the line's instead of adding to it.
TEST_F(LineFaults, LineFaultTouchesTerminalsWithoutTheirOwn) {
    line.fault = Make(FaultKind::NoCR);
    line.At(2).fault = Make(FaultKind::Noise);
    EXPECT_NE(Poll(1).tx.Bytes().back(), '\r');
    EXPECT_EQ(Poll(2).tx.Bytes().substr(0, 2), "#~");
}

// Each spoiled reply uses up one of remaining, and when the last is spent the fault is removed
// from the terminal. The third poll therefore gets the whole reply again.
TEST_F(LineFaults, RemainingCountsSpoiledReplies) {
    Fault f = Make(FaultKind::CutShort);
    f.remaining = 2;
    line.At(2).fault = f;
    EXPECT_EQ(Poll(2).tx.Bytes(), "L002:R,0\r");
    EXPECT_EQ(Poll(2).tx.Bytes(), "L002:R,0\r");
    EXPECT_FALSE(line.At(2).fault);
    EXPECT_EQ(Poll(2).tx.Bytes(), "L002:R,0406\r");
}

// For a fault on the line the count is shared by its terminals: one reply from 2 and one from 1
// use up the two that pass. With remaining left alone, the fault then stays in force.
TEST_F(LineFaults, AfterLetsRepliesThroughFirst) {
    Fault f = Make(FaultKind::Silence);
    f.after = 2;
    line.fault = f;
    EXPECT_EQ(Poll(2).kind, Outcome::Kind::Answered);
    EXPECT_EQ(Poll(1).kind, Outcome::Kind::Answered);
    EXPECT_EQ(Poll(2).kind, Outcome::Kind::Silent);
    EXPECT_EQ(Poll(1).kind, Outcome::Kind::Silent);
}

TEST_F(LineFaults, PacingComesWithEveryReply) {
    line.baud = 9600;
    EXPECT_EQ(Poll(2).tx.baud, 9600);
}

// The right sum of "L001:I," is 396, so 0397 fails, and "L001:I,396" is one character short. A
// sound frame for a terminal not on the line is Absent instead of Ignored, sends nothing, and is
// still kept in heard without its CR.
TEST_F(LineFaults, FramesNoTerminalTakes) {
    EXPECT_EQ(line.Receive("L001:I,0397").kind, Outcome::Kind::Ignored);
    EXPECT_EQ(line.Receive("L001:I,0397").note, "wrong checksum");
    EXPECT_EQ(line.Receive("L001:I,396").note, "wrong length");
    const Outcome absent = Poll(3);
    EXPECT_EQ(absent.kind, Outcome::Kind::Absent);
    EXPECT_EQ(absent.terminal, 3);
    EXPECT_TRUE(absent.tx.chunks.empty());
    EXPECT_EQ(line.At(1).transits.size(), 1u);
    EXPECT_EQ(line.heard.back(), "L003:I,0398");
}

// A new kind must be added to this list by hand, as nothing here walks the enum. Text that names
// no kind gives an empty result, and the enumerator's own spelling "Silence" is such text.
TEST(Names, OfEveryKindReadBack) {
    for (FaultKind kind :
         {FaultKind::Silence, FaultKind::CutShort, FaultKind::NoCR, FaultKind::TooLong,
          FaultKind::BadChecksum, FaultKind::Noise, FaultKind::Split, FaultKind::Late,
          FaultKind::WrongHead, FaultKind::ShortRecord})
        EXPECT_EQ(FaultKindNamed(Name(kind)), kind);
    EXPECT_FALSE(FaultKindNamed("Silence"));
}

} // namespace
} // namespace px3700::sim
