// The texts of a downloaded transit as the host receives them.
#include <gtest/gtest.h>

#include "PollRecorder.h"

namespace {

using px3700::testing::Decision;
using px3700::testing::Framed;
using px3700::testing::OwnTexts;
using px3700::testing::PollRecorder;
using px3700::testing::ScriptedLine;
using Strings = std::vector<std::string>;

struct TransitCase {
    const char* name;
    // Answer adds the checksum and the CR when the test queues this body.
    std::string body; // the transit reply without its checksum
    Strings texts;    // FGT .. ETT as the handler must receive them
};

std::ostream& operator<<(std::ostream& os, const TransitCase& c) {
    return os << c.name;
}

// These are the first 19 letters of k25, so a field cut to 19 characters must equal this text.
const std::string k19 = "ABCDEFGHIJKLMNOPQRS";
const std::string k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";

// The checksum digits of a framed body: what every field past the last comma gives.
std::string ChecksumOf(const std::string& body) {
    // A framed text ends in four digits and a CR, so the digits start five characters from the
    // end. "L001:T,1,2,3," adds up to 689 and gives "0689". This holds as long as the checksum has
    // four characters.
    const std::string framed = Framed(body);
    return framed.substr(framed.size() - 5, 4);
}

// Seven empty fields take eight commas, as the last field would otherwise run into the checksum.
// The case with three fields shows this: O, DTT, CTT and ETT lie past the last comma and each gets
// "0689".
const std::vector<TransitCase> kCases = {
    {"NineteenCharactersReachTheHostWhole",
     "L001:T," + k19 + ",2,3,4,5,6," + k19 + ",",
     {k19, "2", "3", "4", "5", "6", k19}},
    {"TwentyFiveCharactersAreCutToNineteen",
     "L001:T," + k25 + ",2,3,4,5,6," + k25 + ",",
     {k19, "2", "3", "4", "5", "6", k19}},
    {"EmptyFieldsStayEmpty", "L001:T,,,,,,,,", {"", "", "", "", "", "", ""}},
    {"MissingFieldsAreTheChecksumDigits",
     "L001:T,1,2,3,",
     {"1", "2", "3", ChecksumOf("L001:T,1,2,3,"), ChecksumOf("L001:T,1,2,3,"),
      ChecksumOf("L001:T,1,2,3,"), ChecksumOf("L001:T,1,2,3,")}},
    {"FieldsAreNotTrimmedOrConverted",
     "L001:T, 7 ,-0,x,,+1,a b,9,",
     {" 7 ", "-0", "x", "", "+1", "a b", "9"}},
};

class Transit : public ::testing::TestWithParam<TransitCase> {};

TEST_P(Transit, ReachesTheHostAndTheDumpAndIsAcknowledged) {
    const TransitCase& c = GetParam();
    ScriptedLine line;
    line.Answer(c.body);
    line.Answer("L001:X,");
    // A default Decision installs no card handler; the transit handler is on by default.
    PollRecorder recorder(line, Decision{});

    char reply[80];
    line.px.SimpleInterrogation(1, reply);

    ASSERT_EQ(recorder.transits.size(), 1u);
    EXPECT_EQ(recorder.transits[0].texts, c.texts);
    const Strings& t = c.texts;
    // Built from the texts the handler must receive, so the dump has to show the cut fields too
    // and not the longer ones from the line.
    const std::string dump = "\nFGT " + t[0] + "\nTPT: " + t[1] + "\nCDT: " + t[2] +
                             "\nO:  " + t[3] + "\nDTT: " + t[4] + "\nCTT: " + t[5] +
                             "\nETT: " + t[6] + "\n";
    EXPECT_EQ(OwnTexts(line.TakeMessages()), (Strings{"Transit to download\n", dump}));
    EXPECT_EQ(line.Frames(), (Strings{"L001:I,0396\r", "L001:U,0408\r"}));
}

INSTANTIATE_TEST_SUITE_P(Fields, Transit, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The host may hand a transit on itself: the same dump, the same event, nothing sent.
TEST(ProcesaTransito, CalledDirectlyReportsAndRaisesOnly) {
    // No answer is queued because no exchange may take place; the acknowledgement belongs to the
    // poll and not to this method.
    ScriptedLine line;
    PollRecorder recorder(line, Decision{});
    // The method takes char pointers, so the texts need arrays of their own and cannot be string
    // literals.
    char f[7][4] = {"a", "b", "c", "d", "e", "f", "g"};
    line.px.ProcesaTransito(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(OwnTexts(line.TakeMessages()),
              Strings{"\nFGT a\nTPT: b\nCDT: c\nO:  d\nDTT: e\nCTT: f\nETT: g\n"});
    ASSERT_EQ(recorder.transits.size(), 1u);
    EXPECT_EQ(recorder.transits[0].texts, (Strings{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_TRUE(line.Frames().empty());
}

} // namespace
