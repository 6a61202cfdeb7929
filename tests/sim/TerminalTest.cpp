// Each command's answer and what it changes in the terminal.
#include <functional>

#include <gtest/gtest.h>

#include "px3700/sim/Frame.h"
#include "px3700/sim/Line.h"
#include "px3700/sim/Scenario.h"
#include "px3700/sim/Terminal.h"

namespace px3700::sim {

// How gtest shows a reply when a case fails.
void PrintTo(const Reply& r, std::ostream* os) {
    *os << r.code;
    for (const std::string& f : r.fields)
        *os << ',' << f;
}

namespace {

Reply R(char code, std::vector<std::string> fields = {}) {
    return {code, std::move(fields)};
}
// An answer with nothing more to tell is X without fields; a count or a value read comes as
// fields, as in X,4 after an add that leaves four cards.
const Reply kDone = R('X');
// The general refusal. The more exact ones carry other digits: 0 for a bad date, 1 for a bad time,
// 6 for a full card memory, 8 for a card code below the minimum.
const Reply kOther = R('E', {"9"});

CardEntry Entry(std::int32_t code, std::int32_t flags = 0) {
    CardEntry e{};
    e[0] = flags;
    e[kCardCode] = code;
    return e;
}

std::vector<std::int32_t> Codes(const Terminal& t) {
    std::vector<std::int32_t> codes;
    for (const CardEntry& e : t.cards)
        codes.push_back(e[kCardCode]);
    return codes;
}

// One row of the table: given adjusts a stocked terminal, command is handled once, expected is
// compared with the reply, and then looks at the terminal afterwards. The rows fill the members by
// position, so their order here is the order in every row.
struct Case {
    const char* name;
    std::function<void(Terminal&)> given;
    const char* command;
    Reply expected;
    std::function<void(const Terminal&)> then;
};

void Nothing(Terminal&) {}
void Unchecked(const Terminal&) {}

// A terminal with something in every memory: the state most cases start from.
Terminal Stocked() {
    Terminal t(1);
    t.cards = {Entry(100, 9), Entry(200), Entry(300)};
    t.transits.push_back({"8", "1", "100", "1", "010125", "120000", "0"});
    t.personalMessages = {{1, 100, 7}, {2, 200, 8}};
    t.periods[1] = Period{1, 2, "a", "b", 3};
    t.systemMessages = {"first", "second"};
    t.prefixes[2] = 49;
    // These four values come back in the E commands: E,0,,0,,50,0,0,4,2,10 repeats CMN, NMP, NFA
    // and RMS in that order, so a write case can differ from the stock in just the value it is
    // about. Change one here and those commands must change with it.
    t.memory.RMS = 10;
    t.memory.NMP = 4;
    t.memory.NFA = 2;
    // The add cases probe this bound from both sides: code 49 is refused with reason 8, code 50 is
    // taken.
    t.memory.CMN = 50;
    return t;
}

// gtest finds this by argument-dependent lookup, so it stands in the namespace of Case. Without it
// a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.command;
}

class Commands : public ::testing::TestWithParam<Case> {};

TEST_P(Commands, AnswerAndStateChange) {
    const Case& c = GetParam();
    // Handle changes the terminal, so each case gets a newly stocked one and the rows can run in
    // any order or alone.
    Terminal t = Stocked();
    c.given(t);
    EXPECT_EQ(t.Handle(c.command), c.expected) << c.command;
    c.then(t);
    // Every answer is a frame a host accepts.
    const Reply r = Stocked().Handle(c.command);
    // r comes from a second stocked terminal on which given did not run, so the reply framed here
    // can differ from expected: for PollIdle it is the stocked transit instead of R.
    EXPECT_TRUE(IsValidReply(FrameReply(1, r.code, r.fields)));
}

const Case kCases[] = {
    // The poll and its cycle.
    {"PollIdle", [](Terminal& t) { t.transits.clear(); }, "I", R('R'), Unchecked},
    {"PollAlarmOnce", [](Terminal& t) { t.alarm = true; }, "I", R('A'),
     [](const Terminal& t) { EXPECT_FALSE(t.alarm); }},
    {"PollCardBeforeTransit", [](Terminal& t) { t.cardReads.push_back({8, 2, 4711}); }, "I",
     R('H', {"8", "2", "4711"}), [](const Terminal& t) { EXPECT_EQ(t.cardReads.size(), 1u); }},
    {"PollTransitStays", Nothing, "I", R('T', {"8", "1", "100", "1", "010125", "120000", "0"}),
     [](const Terminal& t) { EXPECT_EQ(t.transits.size(), 1u); }},
    {"AcknowledgeDropsTransit", Nothing, "U", kDone,
     [](const Terminal& t) { EXPECT_TRUE(t.transits.empty()); }},
    {"AcknowledgeNothing", [](Terminal& t) { t.transits.clear(); }, "U", kOther, Unchecked},
    {"AdmitWithBlanks", [](Terminal& t) { t.cardReads.push_back({8, 2, 4711}); },
     "R, 5, 3,Hi, there", kDone,
     [](const Terminal& t) {
         EXPECT_TRUE(t.cardReads.empty());
         ASSERT_TRUE(t.awaitingPassage);
         EXPECT_EQ(t.awaitingPassage->TPR, 5);
         EXPECT_EQ(t.awaitingPassage->PNR, 3);
         // The first three commas separate; everything after the third is the message, so its own
         // comma and blank survive.
         EXPECT_EQ(t.awaitingPassage->message, "Hi, there");
     }},
    {"AdmitNoCardRead", Nothing, "R, 5, 3,abc", kOther,
     [](const Terminal& t) { EXPECT_FALSE(t.awaitingPassage); }},
    {"AdmitRefusedByTerminal",
     [](Terminal& t) { t.cardReads.push_back({8, 2, 4711, true}); }, "R, 0, 0,", kOther,
     [](const Terminal& t) {
         // The fourth member set to true makes the terminal turn the card down itself: R is
         // refused and yet the card read is gone, unlike after the malformed R, which leaves it
         // waiting.
         EXPECT_TRUE(t.cardReads.empty());
         EXPECT_FALSE(t.awaitingPassage);
     }},
    {"AdmitMalformed", [](Terminal& t) { t.cardReads.push_back({8, 2, 4711}); }, "R, 5,abc",
     kOther, [](const Terminal& t) { EXPECT_EQ(t.cardReads.size(), 1u); }},
    {"RefuseCard", [](Terminal& t) { t.cardReads.push_back({8, 2, 4711}); }, "C, 0,", kDone,
     [](const Terminal& t) {
         EXPECT_TRUE(t.cardReads.empty());
         EXPECT_FALSE(t.awaitingPassage);
         ASSERT_EQ(t.verdicts.size(), 1u);
         EXPECT_FALSE(t.verdicts[0].admitted);
         // The command has nothing after its last comma, which counts as an empty message and not
         // as a malformed command.
         EXPECT_EQ(t.verdicts[0].message, "");
     }},
    {"PassageLogsTheAdmittedCard",
     [](Terminal& t) {
         t.transits.clear();
         t.clock = Clock{3, 4, 2025, 5, 6, 7, 1};
         t.awaitingPassage = Verdict{true, {0, 2, 4711}, 5, 3, "abc"};
     },
     "P,2", kDone,
     [](const Terminal& t) {
         ASSERT_EQ(t.transits.size(), 1u);
         // The card's 0, 2 and 4711 come first, then the 2 of P,2, then 3/4/2025 as 030425 and
         // 5:06:07 as 050607: each part padded to two digits, the year cut to its last two.
         EXPECT_EQ(t.transits[0], (Transit{"0", "2", "4711", "2", "030425", "050607", "5"}));
         EXPECT_FALSE(t.awaitingPassage);
     }},
    {"PassageWithoutAdmission", Nothing, "P,1", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.transits.size(), 1u); }},
    {"PassageOtherDirection", Nothing, "P,0", kOther, Unchecked},
    {"PassageBlocked",
     [](Terminal& t) {
         t.passageBlocked = true;
         t.awaitingPassage = Verdict{true, {8, 2, 4711}, 0, 0, ""};
     },
     "P,1", kOther,
     [](const Terminal& t) {
         EXPECT_EQ(t.transits.size(), 1u);
         EXPECT_TRUE(t.awaitingPassage);
     }},

    // Card memory.
    {"ReadFirstEntry", Nothing, "A?", R('M', {"9", "0", "100", "0", "0", "0", "0", "0", "0", "0", "0", "0"}),
     Unchecked},
    {"ReadPastLastIsNoCard", [](Terminal& t) { t.readPosition = 3; }, "A?", R('X', {"1"}),
     Unchecked},
    {"FirstEntry", [](Terminal& t) { t.readPosition = 2; }, "O?", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.readPosition, 0u); }},
    {"NextEntry", Nothing, "N?", kDone, [](const Terminal& t) { EXPECT_EQ(t.readPosition, 1u); }},
    {"NextStopsPastLast", [](Terminal& t) { t.readPosition = 3; }, "N?", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.readPosition, 3u); }},
    {"AddEntry", Nothing, "A,1,2,400,4,5,6,7,8,9,10,11,-12", R('X', {"4"}),
     [](const Terminal& t) {
         ASSERT_EQ(t.cards.size(), 4u);
         // The twelve values are stored in the order sent, the negative one included; the reply 4
         // is the number of cards now held.
         EXPECT_EQ(t.cards[3], (CardEntry{1, 2, 400, 4, 5, 6, 7, 8, 9, 10, 11, -12}));
     }},
    {"AddReplacesSameCode", Nothing, "A,7,0,200,0,0,0,0,0,0,0,0,0", R('X', {"3"}),
     [](const Terminal& t) {
         // Code 200 keeps its second place; only its values change, and the reply 3 is the
         // unchanged count. That is why a full memory still takes a code it already holds.
         EXPECT_EQ(Codes(t), (std::vector<std::int32_t>{100, 200, 300}));
         EXPECT_EQ(t.cards[1][0], 7);
     }},
    {"AddMemoryFull", [](Terminal& t) { t.cardCapacity = 3; }, "A,0,0,400,0,0,0,0,0,0,0,0,0",
     R('E', {"6"}), [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},
    {"AddFullStillReplaces", [](Terminal& t) { t.cardCapacity = 3; },
     "A,0,0,300,0,0,0,0,0,0,0,0,0", R('X', {"3"}), Unchecked},
    {"AddBelowMinimum", Nothing, "A,0,0,49,0,0,0,0,0,0,0,0,0", R('E', {"8"}),
     [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},
    {"AddAtMinimum", Nothing, "A,0,0,50,0,0,0,0,0,0,0,0,0", R('X', {"4"}), Unchecked},
    {"AddElevenValues", Nothing, "A,0,0,400,0,0,0,0,0,0,0,0", kOther,
     [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},
    {"AddTooLongToReadBack", Nothing,
     "A,1111111111,1111111111,1111111111,1111111111,1111111111,1,1,1,1,1,1,1", kOther,
     [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},
    {"DeleteRange", [](Terminal& t) { t.readPosition = 2; }, "D,0,150,300", R('X', {"2"}),
     [](const Terminal& t) {
         // Both ends of the range count: 150 to 300 takes 200 and 300. With one card left, read
         // position 1 stands just past the last, where A? answers no card.
         EXPECT_EQ(Codes(t), (std::vector<std::int32_t>{100}));
         EXPECT_EQ(t.readPosition, 1u);
     }},
    {"DeleteKeepsReadPositionOnItsEntry", [](Terminal& t) { t.readPosition = 2; },
     "D,0,100,100", R('X', {"1"}),
     [](const Terminal& t) {
         // One entry before the read position went, so the position drops from 2 to 1 and still
         // points at code 300.
         EXPECT_EQ(t.readPosition, 1u);
         EXPECT_EQ(t.cards[t.readPosition][kCardCode], 300);
     }},
    {"DeleteNone", Nothing, "D,0,7,7", R('X', {"0"}),
     [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},
    {"DeleteReversedRange", Nothing, "D,0,300,100", kOther,
     [](const Terminal& t) { EXPECT_EQ(t.cards.size(), 3u); }},

    // Memory configuration.
    {"ReadConfiguration", [](Terminal& t) { t.cardCapacity = 500; }, "E?",
     R('X', {"0", "500", "0", "3", "50", "0", "0", "4", "2", "10", "0", "0"}), Unchecked},
    {"WriteSameAffectsNothing", Nothing, "E,0,,0,,50,0,0,4,2,10,7,8", R('X', {"0"}),
     [](const Terminal& t) {
         // MCA and MCR are the last two values of the command. Both change here, yet the reply is
         // 0 and nothing is wiped.
         EXPECT_EQ(t.memory.MCA, 7);
         EXPECT_EQ(t.memory.MCR, 8);
         EXPECT_EQ(t.transits.size(), 1u);
     }},
    {"WriteTransitRecords", Nothing, "E,0,,0,,50,0,0,4,2,11,0,0", R('X', {"1"}),
     [](const Terminal& t) {
         // RMS goes from 10 to 11. The reply 1 stands for the smallest wipe, the transits only.
         EXPECT_TRUE(t.transits.empty());
         EXPECT_EQ(t.personalMessages.size(), 2u);
     }},
    {"WritePersonalMessages", Nothing, "E,0,,0,,50,0,0,5,2,10,0,0", R('X', {"2"}),
     [](const Terminal& t) {
         // NMP goes from 4 to 5: with reply 2 the personal messages go as well as the transits,
         // while the periods stay.
         EXPECT_TRUE(t.transits.empty());
         EXPECT_TRUE(t.personalMessages.empty());
         EXPECT_EQ(t.periods.size(), 1u);
     }},
    {"WritePeriods", Nothing, "E,0,,0,,50,0,0,4,3,10,0,0", R('X', {"3"}),
     [](const Terminal& t) {
         // NFA goes from 2 to 3: with reply 3 the periods go too, and the cards outlive it.
         EXPECT_TRUE(t.periods.empty());
         EXPECT_EQ(t.cards.size(), 3u);
     }},
    {"WriteCardLayout", Nothing, "E,1,,0,,50,0,0,4,2,10,0,0", R('X', {"4"}),
     [](const Terminal& t) {
         // FMC goes from 0 to 1: reply 4, the widest wipe here, reaches the cards.
         EXPECT_TRUE(t.cards.empty());
         EXPECT_TRUE(t.periods.empty());
         EXPECT_EQ(t.memory.FMC, 1);
     }},
    {"WriteBothFlags", Nothing, "E,17,,0,,50,0,0,4,2,10,0,0", kOther,
     [](const Terminal& t) {
         // 17 is 16 + 1, two flags at once. The refusal leaves both the configuration and the
         // cards as they were.
         EXPECT_EQ(t.memory.FMC, 0);
         EXPECT_EQ(t.cards.size(), 3u);
     }},
    {"WriteMinimumAboveMaximum", Nothing, "E,0,,0,,50,40,0,4,2,10,0,0", kOther, Unchecked},
    {"WriteWithReadOnlyValues", Nothing, "E,0,7,0,9,50,0,0,4,2,10,0,0", kOther, Unchecked},

    // Settings.
    {"BandChars", Nothing, "F,1,2,3,4,5,6,7,-8", kDone,
     [](const Terminal& t) {
         EXPECT_EQ(t.bandChars, (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 7, -8}));
     }},
    {"BandCharsSeven", Nothing, "F,1,2,3,4,5,6,7", kOther, Unchecked},
    {"ReadBandChars", [](Terminal& t) { t.bandChars = {1, 2, 3, 4, 5, 6, 7, 8}; }, "F?",
     R('X', {"1", "2", "3", "4", "5", "6", "7", "8"}), Unchecked},
    {"OperationParameters", Nothing, "J,8,7,6,5,4,3,2,1", kDone,
     [](const Terminal& t) {
         EXPECT_EQ(t.operationParameters, (std::array<std::int32_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
     }},
    {"Period", Nothing, "H,4,2,,,3", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.periods.at(4), (Period{4, 2, "", "", 3})); }},
    {"PeriodTextWithComma", Nothing, "H,4,2,a,b,c,3", kOther,
     [](const Terminal& t) { EXPECT_EQ(t.periods.count(4), 0u); }},
    {"ResetClock", Nothing, "K,29,2,2024,23,59,58", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.clock, (Clock{29, 2, 2024, 23, 59, 58, 1})); }},
    {"ResetClockTwoDigitYear", Nothing, "K,29,2,24,0,0,0", kDone, Unchecked},
    {"ResetClockNoLeapDay", Nothing, "K,29,2,2023,12,0,0", R('E', {"0"}),
     [](const Terminal& t) { EXPECT_EQ(t.clock, Clock{}); }},
    {"ResetClockMonth13", Nothing, "K,1,13,2024,12,0,0", R('E', {"0"}), Unchecked},
    {"ResetClockBadTime", Nothing, "K,1,1,2024,24,0,0", R('E', {"1"}),
     [](const Terminal& t) { EXPECT_EQ(t.clock, Clock{}); }},
    {"ResetClockDateJudgedFirst", Nothing, "K,32,1,2024,24,0,0", R('E', {"0"}), Unchecked},
    {"SetTime", Nothing, "V,1,2,2025,3,4,5,6,", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.clock, (Clock{1, 2, 2025, 3, 4, 5, 6})); }},
    {"SetTimeWithoutTrailingComma", Nothing, "V,1,2,2025,3,4,5,6", kOther, Unchecked},
    {"SetTimeBadWeekday", Nothing, "V,1,2,2025,3,4,5,8,", R('E', {"0"}), Unchecked},
    {"SetTimeBadTime", Nothing, "V,1,2,2025,3,60,5,6,", R('E', {"1"}), Unchecked},
    {"Prefix", Nothing, "G?,2", R('X', {"49"}), Unchecked},
    {"PrefixUnknown", Nothing, "G?,3", kOther, Unchecked},

    // Messages.
    {"StartPersonalMessages", [](Terminal& t) { t.messagePosition = 2; }, "B?", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.messagePosition, 0u); }},
    {"StartWithoutMessages", [](Terminal& t) { t.personalMessages.clear(); }, "B?", kOther,
     Unchecked},
    {"CurrentPersonalMessage", [](Terminal& t) { t.messagePosition = 1; }, "Y?",
     R('P', {"2", "200", "8"}), [](const Terminal& t) { EXPECT_EQ(t.messagePosition, 1u); }},
    {"NoPersonalMessageLeft", [](Terminal& t) { t.messagePosition = 2; }, "Y?", kDone,
     Unchecked},
    {"NextPersonalMessage", Nothing, "D?", kDone,
     [](const Terminal& t) { EXPECT_EQ(t.messagePosition, 1u); }},
    {"SystemMessage", Nothing, "X?,2,", R('X', {"second"}), Unchecked},
    {"SystemMessageZero", Nothing, "X?,0,", kOther, Unchecked},
    {"SystemMessagePastLast", Nothing, "X?,3,", kOther, Unchecked},
    {"SystemMessageNegative", Nothing, "X?,-1,", kOther, Unchecked},

    {"UnknownCommand", Nothing, "Q", kOther, Unchecked},
    {"PollWithArgument", Nothing, "I,1", kOther, Unchecked},
    {"LowerCase", Nothing, "i", kOther, Unchecked},
};

// gtest builds the test names from this, as Terminal/Commands.AnswerAndStateChange/PollIdle. It
// takes only letters, digits and underscores, and each name once; a blank or a repeated name in
// the table stops the run.
INSTANTIATE_TEST_SUITE_P(Terminal, Commands, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return param.param.name;
                         });

// A NUL or LF inside a frame would land in a stored text (a period, a verdict's
// message) that the scenario format refuses, so that the state could no longer
// be saved and loaded back. Found by fuzzing the terminal model.
TEST(StoredTexts, ACommandWithANulOrLineFeedIsRefusedAndTheStateStillSaves) {
    using namespace std::string_literals;
    // The s suffix keeps the text whole: as a plain literal the command would end at the NUL. The
    // blank after the escape also matters, as an octal digit there would be read into it.
    for (const std::string& command : {"H,7,2,08\0 0,1800,3"s, "R, 5, 3,Hi\nthere"s}) {
        Terminal t = Stocked();
        // Without a waiting card read the R command would be refused anyway and would prove
        // nothing about its line feed.
        t.cardReads.push_back({8, 2, 4711});
        EXPECT_EQ(t.Handle(command), kOther);
        EXPECT_EQ(t.periods.count(7), 0u);
        EXPECT_FALSE(t.awaitingPassage);
        Line line;
        line.terminals.emplace(1, t);
        EXPECT_NO_THROW(LoadScenario(SaveScenario(line), "saved"));
    }
}

TEST(Walk, OverTheCardMemoryEndsOnTheNoCardReply) {
    Terminal t = Stocked();
    EXPECT_EQ(t.Handle("O?"), kDone);
    std::vector<std::string> codes;
    // Three entries and the closing reply need four rounds; the limit of 10 ends the test should
    // the no-card reply never come.
    for (int guard = 0; guard < 10; ++guard) {
        const Reply r = t.Handle("A?");
        if (r.code == 'X') {
            EXPECT_EQ(r.fields, (std::vector<std::string>{"1"}));
            break;
        }
        ASSERT_EQ(r.code, kEntryCode);
        codes.push_back(r.fields[kCardCode]);
        t.Handle("N?");
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"100", "200", "300"}));
}

// Y? reads the current message and leaves the position alone, D? moves on, so the two alternate.
// The end shows as X without fields, where the card walk ends on X,1.
TEST(Walk, OverThePersonalMessages) {
    Terminal t = Stocked();
    EXPECT_EQ(t.Handle("B?"), kDone);
    EXPECT_EQ(t.Handle("Y?"), R('P', {"1", "100", "7"}));
    EXPECT_EQ(t.Handle("D?"), kDone);
    EXPECT_EQ(t.Handle("Y?"), R('P', {"2", "200", "8"}));
    EXPECT_EQ(t.Handle("D?"), kDone);
    EXPECT_EQ(t.Handle("Y?"), kDone);
}

// The codes a host treats specially: a refusal's index 7 is its reason, never a
// checksum digit, and an entry is never mistaken for the no-card reply.
TEST(ReplyCodes, IndexSevenOfEveryRefusalIsItsReason) {
    for (Refusal why : {Refusal::Date, Refusal::Time, Refusal::MemoryFull, Refusal::BelowMinimum,
                        Refusal::Other}) {
        const std::string frame = FrameReply(1, 'E', Refused(why).fields);
        EXPECT_EQ(frame[7], '0' + static_cast<int>(why));
    }
    Terminal t(1);
    // Flags of 1 put the character 1 at index 7, the same as the no-card reply X,1 has there. Only
    // the code at index 5 tells the two apart.
    t.cards = {Entry(1, 1)};
    const Reply entry = t.Handle("A?");
    const std::string frame = FrameReply(1, entry.code, entry.fields);
    EXPECT_NE(frame[5], 'X');
    EXPECT_NE(frame[5], 'E');
    EXPECT_EQ(frame[7], '1');
}

TEST(Dates, Limits) {
    EXPECT_TRUE(IsValidDate(31, 12, 2099));
    EXPECT_TRUE(IsValidDate(29, 2, 2000));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by 400
    // and has one.
    EXPECT_FALSE(IsValidDate(29, 2, 1900));
    EXPECT_FALSE(IsValidDate(31, 4, 2025));
    EXPECT_FALSE(IsValidDate(0, 1, 2025));
    EXPECT_FALSE(IsValidDate(1, 1, 2100));
    EXPECT_TRUE(IsValidTime(0, 0, 0));
    EXPECT_FALSE(IsValidTime(-1, 0, 0));
    EXPECT_FALSE(IsValidTime(0, 0, 60));
}

} // namespace
} // namespace px3700::sim
