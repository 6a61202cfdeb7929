// Framing and checksum from the terminal's side.
#include <gtest/gtest.h>

#include "px3700/sim/Frame.h"

namespace px3700::sim {
namespace {

// The command stands without head and checksum, the frame with its CR. A comma ending the command
// is kept and the framing adds its own, which is why "C, 0," gives two commas before 0558.
struct WorkedFrame {
    int terminal;
    const char* command;
    const char* frame;
};

// The frames a host puts on the line, as they are known to be.
const WorkedFrame kWorkedFrames[] = {
    {1, "I", "L001:I,0396\r"},
    {12, "A?", "L012:A?,0453\r"},
    {1, "A,1,2,3,4,5,6,7,8,9,10,11,12", "L001:A,1,2,3,4,5,6,7,8,9,10,11,12,1687\r"},
    {1, "U", "L001:U,0408\r"},
    {1, "P,1", "L001:P,1,0496\r"},
    {1, "P,2", "L001:P,2,0497\r"},
    {1, "C, 0,", "L001:C, 0,,0558\r"},
    {1, "O?", "L001:O?,0465\r"},
    {1, "A?", "L001:A?,0451\r"},
    {1, "N?", "L001:N?,0464\r"},
    {1, "D,0,5,9", "L001:D,0,5,9,0681\r"},
    {1, "Y?", "L001:Y?,0475\r"},
    {1, "B?", "L001:B?,0452\r"},
    {1, "D?", "L001:D?,0454\r"},
    {1, "X?,3,", "L001:X?,3,,0613\r"},
};

void PrintTo(const WorkedFrame& w, std::ostream* os) {
    *os << Printable(w.frame);
}

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

// Runs each row both ways: building must give the exact frame, and parsing it without the CR must
// give back terminal and command.
TEST_P(WorkedFrames, AreBuiltAndTakenApart) {
    const WorkedFrame& w = GetParam();
    EXPECT_EQ(FrameRequest(w.terminal, w.command), w.frame);
    const std::string body(w.frame, std::char_traits<char>::length(w.frame) - 1);
    // Starts at a wrong value on purpose, so that None afterwards shows ParseRequest sets the
    // reason on success too.
    Rejection why = Rejection::Head;
    const auto request = ParseRequest(body, &why);
    ASSERT_TRUE(request) << Describe(why);
    EXPECT_EQ(why, Rejection::None);
    EXPECT_EQ(request->terminal, w.terminal);
    EXPECT_EQ(request->command, w.command);
}

// Without a name generator the cases are numbered by position, so a row put in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Frame, WorkedFrames, ::testing::ValuesIn(kWorkedFrames));

// The checksum travels as four ASCII digits, 0x30 0x33 0x39 0x36 for 0396, not as a binary value.
TEST(Frame, FirstPollFrameBytes) {
    const std::string frame = FrameRequest(1, "I");
    const std::vector<unsigned char> bytes(frame.begin(), frame.end());
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x4C, 0x30, 0x30, 0x31, 0x3A, 0x49, 0x2C, 0x30,
                                                 0x33, 0x39, 0x36, 0x0D}));
}

// Bytes from 0x80 up count as negative: 0xE9 is 233 - 256 = -23. The remainder by 10000 keeps its
// sign, so -12800 gives -2800. In the text the sign takes one of the four places, as in "-005",
// and from -1000 down there are five characters.
TEST(Checksum, SignedBytesAndSignKeptRemainder) {
    EXPECT_EQ(Checksum("L001:I,"), 396);
    EXPECT_EQ(Checksum("\xE9"), -23);
    EXPECT_EQ(Checksum(std::string("L001:X,") + "\xE9"), 411 - 23);
    EXPECT_EQ(Checksum(std::string(100, 'z')), 12200 % 10000);
    EXPECT_EQ(Checksum(std::string(100, '\x80')), -(12800 % 10000));
    EXPECT_EQ(ChecksumText(5), "0005");
    EXPECT_EQ(ChecksumText(-5), "-005");
    EXPECT_EQ(ChecksumText(-1234), "-1234");
}

// No fields and one empty field differ: the latter adds a comma, which raises the sum by 44.
TEST(Reply, ShortestReplyAndItsValidation) {
    EXPECT_EQ(FrameReply(1, 'X', {}), "L001:X,0411\r");
    EXPECT_TRUE(IsValidReply("L001:X,0411\r"));
    EXPECT_FALSE(IsValidReply("L001:X,0412\r"));
    EXPECT_FALSE(IsValidReply("L001:X,0411"));  // no CR
    EXPECT_FALSE(IsValidReply("L01:X,0335\r")); // 10 characters
    EXPECT_EQ(FrameReply(1, 'H', {"8", "1", "4711"}), "L001:H,8,1,4711,0837\r");
    EXPECT_EQ(FrameReply(3, 'X', {""}), "L003:X,,0457\r");
}

TEST(Reply, LengthLimitsOfAReply) {
    // Head "L001:X," (7), a filler field and ",dddd": 12 characters besides the filler.
    const auto withFiller = [](std::size_t n) { return FrameReply(1, 'X', {std::string(n, 'a')}); };
    // The limit of 74 leaves out the CR, so the longest valid reply is 75 bytes on the line.
    EXPECT_TRUE(IsValidReply(withFiller(62)));  // 74 characters
    EXPECT_FALSE(IsValidReply(withFiller(63))); // 75
    EXPECT_EQ(withFiller(62).size(), 75u);
}

struct BadRequest {
    const char* frame;
    Rejection why;
};

void PrintTo(const BadRequest& b, std::ostream* os) {
    *os << b.frame;
}

class BadRequests : public ::testing::TestWithParam<BadRequest> {};

TEST_P(BadRequests, AreRefusedWithTheirReason) {
    Rejection why = Rejection::None;
    EXPECT_FALSE(ParseRequest(GetParam().frame, &why));
    EXPECT_EQ(why, GetParam().why) << GetParam().frame;
}

// The rows refused for their head carry a matching checksum, so the head alone can be the reason.
// In "L001:I00396" a 0 replaces the comma, which makes the sum 400 instead of 396.
const BadRequest kBadRequests[] = {
    {"L001:I,0397", Rejection::Checksum}, {"L001:I,396", Rejection::Length},
    {"L001:I00396", Rejection::Checksum}, {"X001:I,0408", Rejection::Head},
    {"L01:IX,0436", Rejection::Head},     {"L0a1:I,0445", Rejection::Head},
    {"L0011I,0387", Rejection::Head},     {"", Rejection::Length},
};

INSTANTIATE_TEST_SUITE_P(Frame, BadRequests, ::testing::ValuesIn(kBadRequests));

// A request may have 78 characters without its CR, four more than a reply: 68 for the command
// pass, 69 don't. The reason pointer may be left out.
TEST(Request, LengthLimits) {
    // "L001:" and ",dddd" besides the command: 10 characters.
    const std::string longest = FrameRequest(1, std::string(68, 'a'));
    EXPECT_TRUE(ParseRequest(longest.substr(0, longest.size() - 1)));
    const std::string over = FrameRequest(1, std::string(69, 'a'));
    Rejection why = Rejection::None;
    EXPECT_FALSE(ParseRequest(over.substr(0, over.size() - 1), &why));
    EXPECT_EQ(why, Rejection::Length);
}

// Sixty bytes of -23 make -1380, and the 323 of "L001:" and the comma bring it to -1057. A parser
// that always took the last four characters would read 1057 and leave the sign in the command.
TEST(Request, NegativeChecksumOfFiveCharactersIsRead) {
    const std::string command(60, '\xE9');
    const std::string frame = FrameRequest(1, command);
    ASSERT_EQ(frame.substr(frame.size() - 6), "-1057\r");
    const auto request = ParseRequest(frame.substr(0, frame.size() - 1));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, command);
}

// The number isn't tied to three digits, so the colon's place moves with it; two digits, as in
// "L01:IX,0436", are refused.
TEST(Request, TerminalNumberOfMoreDigits) {
    const std::string frame = FrameRequest(1000, "I");
    const auto request = ParseRequest(frame.substr(0, frame.size() - 1));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->terminal, 1000);
}

// Empty fields keep their place, so later ones aren't shifted, and a trailing comma yields a last
// empty field.
TEST(Fields, SplitKeepsEmptyFields) {
    EXPECT_EQ(SplitFields("E,1,,2,,5"), (std::vector<std::string>{"E", "1", "", "2", "", "5"}));
    EXPECT_EQ(SplitFields("X?,3,"), (std::vector<std::string>{"X?", "3", ""}));
    EXPECT_EQ(SplitFields("I"), (std::vector<std::string>{"I"}));
}

// A leading blank or sign is accepted, but a digit must follow and nothing else may. One past
// INT32_MAX gives no number instead of wrapping round.
TEST(Numbers, AsTheTerminalReadsThem) {
    EXPECT_EQ(ParseNumber("12"), 12);
    EXPECT_EQ(ParseNumber(" 5"), 5);
    EXPECT_EQ(ParseNumber("-7"), -7);
    EXPECT_EQ(ParseNumber("+7"), 7);
    EXPECT_EQ(ParseNumber("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseNumber("2147483647"), INT32_MAX);
    EXPECT_FALSE(ParseNumber("2147483648"));
    EXPECT_FALSE(ParseNumber(""));
    EXPECT_FALSE(ParseNumber(" "));
    EXPECT_FALSE(ParseNumber("-"));
    EXPECT_FALSE(ParseNumber("12a"));
    EXPECT_FALSE(ParseNumber("1 2"));
}

// The backslash is doubled so that a real one can't be mistaken for the start of an escape.
TEST(Printable, ShowsControlBytes) {
    EXPECT_EQ(Printable("L001:I,0396\r"), "L001:I,0396\\r");
    EXPECT_EQ(Printable(std::string("a\n\\\x01\xF3", 5)), "a\\n\\\\\\x01\\xF3");
}

} // namespace
} // namespace px3700::sim
