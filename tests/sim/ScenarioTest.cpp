// Scenario files: what they load, what a save writes back, and the bad ones.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "px3700/sim/Frame.h"
#include "px3700/sim/Scenario.h"
#include "px3700/sim/Simulator.h"

namespace px3700::sim {
namespace {

const char kRich[] = R"({
  "baud": 9600,
  "fault": {"kind": "split", "pieces": 2, "pauseMs": 5, "after": 1},
  "terminals": [
    {
      "number": 1,
      "alarm": true,
      "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}, {"FGA": 0, "TPA": 2, "CDA": 12, "refusesVerdict": true}],
      "transits": [{"FGT": "8", "TPT": 1, "CDT": "4711", "O": "1", "DTT": "020625", "CTT": "101500", "ETT": "0"}],
      "awaitingPassage": {"FGA": 8, "TPA": 1, "CDA": 99, "TPR": 5, "PNR": 3, "message": "Olé"},
      "passageBlocked": true,
      "cardCapacity": 10,
      "cards": [{"FLG": 9, "CDA": 100, "CRD": -1}, {"CDA": 200, "PIN": 1234}],
      "readPosition": 1,
      "memoryConfig": {"FMC": 16, "LFN": 2, "CMN": 50, "CMX": 900, "NBN": 3, "NMP": 4,
                       "NFA": 5, "RMS": 6, "MCA": 7, "MCR": -8},
      "bandChars": [1, 2, 3, 4, 5, 6, 7, 8],
      "operationParameters": [8, 7, 6, 5, 4, 3, 2, 1],
      "periods": [{"NumA": 2, "NumB": 3, "TextA": "0800", "TextB": "", "NumC": 4}],
      "clock": {"day": 29, "month": 2, "year": 2024, "hour": 23, "minute": 59, "second": 58, "weekday": 4},
      "prefixes": {"1": 34, "-2": 49},
      "personalMessages": [{"TPM": 1, "CDM": 100, "MSU": 7}, {"TPM": 2}],
      "messagePosition": 1,
      "systemMessages": ["Tarjeta no válida", ""],
      "fault": {"kind": "noise", "noise": "\u00ff!", "remaining": 3}
    },
    {"number": 999, "fault": {"kind": "late", "delayMs": 20}}
  ]
})";

// What a host can learn of a terminal: the answers to every reading command,
// asked of a copy so that nothing moves.
std::vector<std::string> Observe(const Terminal& original) {
    std::vector<std::string> seen;
    // The terminal is taken by reference because the commands change it: polls use up events and
    // reads advance positions. Each entry holds the command and the framed reply, so two lists can
    // be compared as text and a mismatch names its command.
    const auto ask = [&](Terminal& t, const std::string& command) {
        const Reply r = t.Handle(command);
        seen.push_back(command + " -> " + FrameReply(t.number, r.code, r.fields));
    };
    Terminal t = original;
    // Two polls, for an alarm is reported ahead of a card read: with kRich the first gives A and
    // the second H.
    for (const char* c : {"A?", "E?", "F?", "G?,1", "G?,-2", "Y?", "X?,1,", "X?,2,", "I", "I"})
        ask(t, c);
    // Starts again from the original, so that what the section above used up is not missing from
    // this one.
    t = original;
    ask(t, "O?");
    // Runs one round past the last card, so the answer at the end of the list is compared too: two
    // cards give three rounds.
    for (std::size_t i = 0; i <= t.cards.size(); ++i) {
        ask(t, "A?");
        ask(t, "N?");
    }
    t = original;
    ask(t, "B?");
    for (std::size_t i = 0; i <= t.personalMessages.size(); ++i) {
        ask(t, "Y?");
        ask(t, "D?");
    }
    t = original;
    // A pending alarm or card read would be answered ahead of the transits, so both are cleared.
    // passageBlocked is lifted for the P,1 that follows, which turns an admitted card's awaited
    // passage into a transit.
    t.passageBlocked = false;
    t.alarm = false;
    t.cardReads.clear();
    ask(t, "P,1");
    // Each round polls a transit and acknowledges it. The loop ends because U takes one off the
    // list each time.
    while (!t.transits.empty()) {
        ask(t, "I");
        ask(t, "U");
    }
    return seen;
}

TEST(Scenario, LoadsEveryPartOfTheState) {
    const Line line = LoadScenario(kRich, "rich.json");
    EXPECT_EQ(line.baud, 9600);
    ASSERT_TRUE(line.fault);
    EXPECT_EQ(line.fault->kind, FaultKind::Split);
    EXPECT_EQ(line.fault->pieces, 2);
    EXPECT_EQ(line.fault->after, 1);
    ASSERT_EQ(line.terminals.size(), 2u);
    const Terminal& t = line.At(1);
    EXPECT_TRUE(t.alarm);
    ASSERT_EQ(t.cardReads.size(), 2u);
    EXPECT_TRUE(t.cardReads[1].refusesVerdict);
    EXPECT_EQ(t.transits.at(0).TPT, "1");
    ASSERT_TRUE(t.awaitingPassage);
    // The file's UTF-8 "é" is two bytes; in memory the texts are Latin-1, where it is the single
    // byte E9.
    EXPECT_EQ(t.awaitingPassage->message, "Ol\xE9");
    // Fields the file leaves out are 0; here the first is FLG, the third CDA and the twelfth CRD.
    EXPECT_EQ(t.cards.at(0), (CardEntry{9, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(t.readPosition, 1u);
    EXPECT_EQ(t.memory.MCR, -8);
    EXPECT_EQ(t.clock, (Clock{29, 2, 2024, 23, 59, 58, 4}));
    EXPECT_EQ(t.prefixes.at(-2), 49);
    EXPECT_EQ(t.personalMessages.at(1), (PersonalMessage{2, 0, 0}));
    EXPECT_EQ(t.systemMessages.at(0), "Tarjeta no v\xE1lida");
    ASSERT_TRUE(t.fault);
    // The hex escape ends at "!", which is no hex digit, so this is two characters: FF and "!".
    EXPECT_EQ(t.fault->noise, "\xFF!");
    EXPECT_EQ(t.fault->remaining, 3);
    EXPECT_EQ(line.At(999).fault->delay.count(), 20);
}

TEST(Scenario, SavedStateLoadsBackTheSame) {
    Line line = LoadScenario(kRich, "rich.json");
    // State the commands made, not only the file.
    Terminal& t = line.At(1);
    // The X answers make sure the changes took hold: a refused command would leave the state as
    // the file gave it, and the test would prove less.
    EXPECT_EQ(t.Handle("A,0,0,300,0,0,0,0,0,0,0,0,0").code, 'X');
    EXPECT_EQ(t.Handle("K,1,3,2025,8,0,0").code, 'X');
    EXPECT_EQ(t.Handle("H,7,1,a,b,2").code, 'X');

    const Line back = LoadScenario(SaveScenario(line), "saved.json");
    EXPECT_EQ(back.baud, line.baud);
    // Equal texts show that loading keeps what saving wrote. A part that SaveScenario left out
    // would be absent from both, which is why the terminals are compared as well.
    EXPECT_EQ(SaveScenario(back), SaveScenario(line));
    ASSERT_EQ(back.terminals.size(), line.terminals.size());
    for (const auto& [number, terminal] : line.terminals) {
        EXPECT_EQ(Observe(back.At(number)), Observe(terminal)) << "terminal " << number;
        EXPECT_EQ(back.At(number).periods, terminal.periods);
        EXPECT_EQ(back.At(number).operationParameters, terminal.operationParameters);
        // Observe polls twice, so with the alarm first it sees one card read; the second, with
        // refusesVerdict, is covered by this comparison.
        EXPECT_EQ(back.At(number).cardReads, terminal.cardReads);
        EXPECT_EQ(back.At(number).clock, terminal.clock);
        EXPECT_EQ(back.At(number).passageBlocked, terminal.passageBlocked);
        // Presence alone is compared here; the kind and parameters are covered by the saved texts
        // above.
        EXPECT_EQ(back.At(number).fault.has_value(), terminal.fault.has_value());
    }
}

TEST(Scenario, FaultsOfAnotherHeadAndOfAShortRecordKeepTheirParameters) {
    const char scenario[] = R"({"terminals": [
        {"number": 1, "fault": {"kind": "wrong-head", "head": 2, "remaining": 1}},
        {"number": 2, "fault": {"kind": "short-record", "fields": 3}},
        {"number": 3, "fault": {"kind": "wrong-head"}}]})";
    // The same checks run on the scenario as loaded and once more after a save and reload, so a
    // parameter the save drops fails in the second round.
    for (const Line& line :
         {LoadScenario(scenario), LoadScenario(SaveScenario(LoadScenario(scenario)))}) {
        ASSERT_TRUE(line.At(1).fault && line.At(2).fault && line.At(3).fault);
        EXPECT_EQ(line.At(1).fault->kind, FaultKind::WrongHead);
        EXPECT_EQ(line.At(1).fault->head, 2);
        EXPECT_EQ(line.At(1).fault->remaining, 1);
        EXPECT_EQ(line.At(2).fault->kind, FaultKind::ShortRecord);
        EXPECT_EQ(line.At(2).fault->fields, 3u);
        EXPECT_EQ(line.At(3).fault->head, -1) << "the next terminal's head by default";
    }
}

TEST(Scenario, SmallestScenario) {
    const Line line = LoadScenario(R"({"terminals": [{"number": 0}]})");
    const Terminal& t = line.At(0);
    EXPECT_FALSE(t.alarm);
    EXPECT_TRUE(t.cards.empty());
    EXPECT_EQ(t.cardCapacity, 1000u);
    EXPECT_FALSE(t.fault);
    EXPECT_FALSE(line.fault);
}

struct BadScenario {
    // Becomes the test's name, so it needs letters and digits without spaces, different in each
    // row.
    const char* name;
    const char* json;
    const char* message; // what follows "bad.json: "
};

void PrintTo(const BadScenario& b, std::ostream* os) {
    *os << b.name;
}

// Each message is a prefix and may stop before the real one does. Some numbers are derived.
// EntryTooLong: head, code and comma take 7 characters, five values of 11 with their commas 60,
// seven zeros with commas 14, the checksum 4, together 85. TransitTooLong: 7, two values of 29
// with commas 60, five empty fields 5, checksum 4, together 76. FMC 17 is 0x11, both flags at
// once, and 2147483648 is one more than a 32-bit int holds.
const BadScenario kBad[] = {
    {"NotJson", "{\"terminals\": [", "not valid JSON"},
    {"NumberOutOfRange", R"({"terminals": [{"number": 1E400}]})", "not valid JSON"},
    {"NestedTooDeep",
     R"({"terminals": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
     "not valid JSON: nested deeper than 64 levels"},
    {"NotAnObject", "[]", "expected an object"},
    {"NoTerminals", "{}", "a scenario needs \"terminals\""},
    {"UnknownTopKey", R"({"terminals": [], "termnals": []})", "unknown key \"termnals\""},
    {"TerminalsNotArray", R"({"terminals": {}})", "terminals: expected an array"},
    {"NoNumber", R"({"terminals": [{}]})", "terminals[0]: a terminal needs a \"number\""},
    {"NumberTooLarge", R"({"terminals": [{"number": 1000}]})",
     "terminals[0].number: expected an integer from 0 to 999, got 1000"},
    {"NumberTwice", R"({"terminals": [{"number": 1}, {"number": 1}]})",
     "terminals[1].number: terminal 1 is already on the line"},
    {"MisspeltKey", R"({"terminals": [{"number": 1, "alram": true}]})",
     "terminals[0]: unknown key \"alram\""},
    {"AlarmNotBool", R"({"terminals": [{"number": 1, "alarm": 1}]})",
     "terminals[0].alarm: expected true or false, got 1"},
    {"CardCodeText", R"({"terminals": [{"number": 1, "cards": [{"CDA": 1}, {"CDA": "12a"}]}]})",
     "terminals[0].cards[1].CDA: expected an integer, got \"12a\""},
    {"CardValueTooLarge", R"({"terminals": [{"number": 1, "cards": [{"PIN": 2147483648}]}]})",
     "terminals[0].cards[0].PIN: expected an integer from"},
    {"CardUnknownField", R"({"terminals": [{"number": 1, "cards": [{"CDX": 1}]}]})",
     "terminals[0].cards[0]: unknown key \"CDX\""},
    {"CardCodeTwice", R"({"terminals": [{"number": 1, "cards": [{"CDA": 5}, {"CDA": 5}]}]})",
     "terminals[0].cards[1].CDA: card code 5 is already in the card memory"},
    {"CardsOverCapacity",
     R"({"terminals": [{"number": 1, "cardCapacity": 1, "cards": [{"CDA": 1}, {"CDA": 2}]}]})",
     "terminals[0].cards: 2 entries exceed the card capacity of 1"},
    {"EntryTooLong",
     R"({"terminals": [{"number": 1, "cards": [{"FLG": -2000000000, "TYP": -2000000000,
        "CDA": -2000000000, "PIN": -2000000000, "GIS": -2000000000}]}]})",
     "terminals[0].cards[0]: its reply would take 85 characters"},
    {"ReadPositionPastEnd",
     R"({"terminals": [{"number": 1, "cards": [{"CDA": 1}], "readPosition": 2}]})",
     "terminals[0].readPosition: expected an integer from 0 to 1, got 2"},
    {"TransitComma", R"({"terminals": [{"number": 1, "transits": [{"FGT": "1,2"}]}]})",
     "terminals[0].transits[0].FGT: a comma would split the field"},
    {"TransitTooLong",
     R"({"terminals": [{"number": 1, "transits": [{"FGT": "12345678901234567890123456789",
        "TPT": "12345678901234567890123456789"}]}]})",
     "terminals[0].transits[0]: its reply would take 76 characters"},
    {"SystemMessageCR", R"({"terminals": [{"number": 1, "systemMessages": ["a\rb"]}]})",
     "terminals[0].systemMessages[0]: a text may hold no CR, LF or NUL"},
    {"SystemMessageBeyondLatin1", R"({"terminals": [{"number": 1, "systemMessages": ["\u20ac"]}]})",
     "terminals[0].systemMessages[0]: the character at byte 0 is beyond U+00FF"},
    {"SystemMessageNotText", R"({"terminals": [{"number": 1, "systemMessages": [3]}]})",
     "terminals[0].systemMessages[0]: expected a text, got 3"},
    {"BadDate", R"({"terminals": [{"number": 1, "clock": {"day": 31, "month": 4, "year": 2025}}]})",
     "terminals[0].clock: not a date"},
    {"BadClockKey", R"({"terminals": [{"number": 1, "clock": {"days": 3}}]})",
     "terminals[0].clock: unknown key \"days\""},
    {"BothMemoryFlags", R"({"terminals": [{"number": 1, "memoryConfig": {"FMC": 17}}]})",
     "terminals[0].memoryConfig.FMC: the flags 0x01 and 0x10 may not be set together"},
    {"ReadOnlyMemoryValue", R"({"terminals": [{"number": 1, "memoryConfig": {"MAC": 5}}]})",
     "terminals[0].memoryConfig: unknown key \"MAC\""},
    {"BandCharsSeven", R"({"terminals": [{"number": 1, "bandChars": [1, 2, 3, 4, 5, 6, 7]}]})",
     "terminals[0].bandChars: expected 8 integers, got 7"},
    {"PrefixKey", R"({"terminals": [{"number": 1, "prefixes": {"one": 1}}]})",
     "terminals[0].prefixes: key \"one\" is not a prefix number"},
    {"PeriodTwice", R"({"terminals": [{"number": 1, "periods": [{"NumA": 1}, {"NumA": 1}]}]})",
     "terminals[0].periods[1].NumA: period 1 is given twice"},
    {"FaultUnknown", R"({"terminals": [{"number": 1, "fault": {"kind": "fire"}}]})",
     "terminals[0].fault.kind: unknown fault \"fire\""},
    {"FaultWithoutKind", R"({"fault": {"pieces": 2}, "terminals": []})",
     "fault: a fault needs a \"kind\""},
    {"FaultRemainingZero",
     R"({"terminals": [{"number": 1, "fault": {"kind": "silence", "remaining": 0}}]})",
     "terminals[0].fault.remaining: 0 replies would spoil nothing"},
    {"TooLongShort",
     R"({"terminals": [{"number": 1, "fault": {"kind": "too-long", "length": 74}}]})",
     "terminals[0].fault.length: expected an integer from 75"},
};

class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarios, AreRefusedNamingFileAndFault) {
    // try and catch instead of EXPECT_THROW because the text of the error is what is tested. FAIL
    // reports a scenario that loaded; an exception of another type passes the catch and gtest
    // counts it as a failure.
    try {
        LoadScenario(GetParam().json, "bad.json");
        FAIL() << "loaded";
    } catch (const ScenarioError& e) {
        const std::string expected = std::string("bad.json: ") + GetParam().message;
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenario, BadScenarios, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadScenario>& p) {
                             return p.param.name;
                         });

// Walking or printing a parsed value recurses once per level: a file nested a
// hundred thousand levels deep is refused before it is parsed, not left to
// overflow the stack of whoever reports on it.
TEST(BadScenarioDepth, AHundredThousandLevelsAreRefusedWithoutOverflowingTheStack) {
    constexpr std::size_t kLevels = 100000;
    // Arrays and objects are both tried, since a depth count that followed one kind of bracket
    // would miss the other.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string deep = R"({"terminals": )";
        for (std::size_t i = 0; i < kLevels; ++i)
            deep += open;
        // One closer for each opener, picked by the opener's first character, and a last "}" for
        // the outer object, so the brackets balance.
        deep += std::string(kLevels, open[0] == '[' ? ']' : '}') + "}";
        try {
            LoadScenario(deep, "deep.json");
            FAIL() << "loaded";
        } catch (const ScenarioError& e) {
            const std::string expected = "deep.json: not valid JSON: nested deeper";
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
        }
    }
}

class ScenarioFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        return folder_.Write(name, text);
    }
    // Declared before dir, which is initialised from it; the other order would call Path on an
    // object not yet built.
    px3700::testing::TempFolder folder_{"px3700-sim-test"};
    std::string dir = folder_.Path();
};

TEST_F(ScenarioFiles, MessagesNameThePath) {
    const std::string bad = Write("bad.json", R"({"terminals": [{"number": "one"}]})");
    try {
        LoadScenarioFile(bad);
        FAIL() << "loaded";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  bad + ": terminals[0].number: expected an integer, got \"one\"");
    }
    const std::string missing = dir + "/missing.json";
    try {
        LoadScenarioFile(missing);
        FAIL() << "loaded";
    } catch (const ScenarioError& e) {
        // A missing file is reported by the same exception type as a bad one, with the system's
        // text for the error after the path.
        EXPECT_EQ(std::string(e.what()), missing + ": cannot be opened: No such file or directory");
    }
}

TEST_F(ScenarioFiles, SaveAndLoadThroughAFile) {
    const Line line = LoadScenario(kRich, "rich.json");
    const std::string path = dir + "/saved.json";
    SaveScenarioFile(line, path);
    EXPECT_EQ(SaveScenario(LoadScenarioFile(path)), SaveScenario(line));
    // access answers 0 when the file exists; another value shows that no .tmp file was left beside
    // the saved one.
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

TEST_F(ScenarioFiles, ABadReloadLeavesTheRunningStateWhole) {
    const std::string good = Write("good.json", R"({"terminals": [{"number": 1, "alarm": true,
        "cards": [{"CDA": 1}]}]})");
    auto sim = Simulator::FromFile(good);
    // Moves the running state away from the file: there are two cards now. If a failed reload fell
    // back on good.json, the comparison below would notice.
    sim->With([](Line& l) { l.At(1).cards.push_back(CardEntry{}); });
    const std::string before = sim->With([](Line& l) { return SaveScenario(l); });

    // The first terminal is sound, the second is not: none of it may land.
    const std::string bad = Write("bad.json", R"({"terminals": [
        {"number": 1, "alarm": false, "cards": []},
        {"number": 2, "cards": [{"CDA": "x"}]}]})");
    // Terminal 1 in the bad file has no alarm and no cards, so even a partly applied reload would
    // change the saved text.
    EXPECT_THROW(sim->Reload(bad), ScenarioError);
    EXPECT_EQ(sim->With([](Line& l) { return SaveScenario(l); }), before);

    sim->Reload(good);
    // One card, not two: a reload replaces the state, so the card pushed in above is gone. It also
    // shows that a refused reload does not stop a later one.
    EXPECT_EQ(sim->With([](Line& l) { return l.At(1).cards.size(); }), 1u);
}

TEST_F(ScenarioFiles, StopSavesTheStateTheLineReached) {
    const std::string good = Write("good.json", R"({"terminals": [{"number": 4}]})");
    const std::string saved = dir + "/after.json";
    auto sim = Simulator::FromFile(good);
    // K gives day, month, year, hour, minute and second; the weekday is not in the command, and 1
    // is expected for it below.
    sim->With([](Line& l) { l.At(4).Handle("K,1,2,2030,3,4,5"); });
    sim->Stop(saved);
    EXPECT_EQ(LoadScenarioFile(saved).At(4).clock, (Clock{1, 2, 2030, 3, 4, 5, 1}));
}

} // namespace
} // namespace px3700::sim

namespace px3700::sim {
namespace {

// The example scenarios load and show what they are for.
std::string Example(const char* name) {
    return std::string(PX3700_EXAMPLES_DIR) + "/" + name;
}

// Takes a command to the line model directly, without a pseudo-terminal. Receive expects a frame
// without its CR, so the one FrameRequest puts at the end is cut off.
Outcome Send(Line& line, int terminal, const std::string& command) {
    const std::string frame = FrameRequest(terminal, command);
    return line.Receive(frame.substr(0, frame.size() - 1));
}

TEST(Examples, DoorHasCardReadsAndTransitsWaiting) {
    Line line = LoadScenarioFile(Example("door.json"));
    // Card reads are answered ahead of transits, so both have to be refused before T shows; the
    // example file must keep two of them. Index 5 is the code letter after "L001:".
    EXPECT_EQ(Send(line, 1, "I").reply[5], 'H');
    EXPECT_EQ(Send(line, 1, "C, 0,").reply[5], 'X');
    EXPECT_EQ(Send(line, 1, "C, 0,").reply[5], 'X');
    EXPECT_EQ(Send(line, 1, "I").reply[5], 'T');
}

TEST(Examples, FullMemoryRefusesNewCards) {
    Line line = LoadScenarioFile(Example("full-memory.json"));
    // The two error codes differ, so the file must give terminal 3 a reason for each: 6 for card
    // 500, 8 for card 99.
    EXPECT_EQ(Send(line, 3, "A,0,0,500,0,0,0,0,0,0,0,0,0").reply, FrameReply(3, 'E', {"6"}));
    EXPECT_EQ(Send(line, 3, "A,0,0,99,0,0,0,0,0,0,0,0,0").reply, FrameReply(3, 'E', {"8"}));
}

TEST(Examples, SilentTerminalStopsAnsweringAfterTwoReplies) {
    Line line = LoadScenarioFile(Example("silent-terminal.json"));
    EXPECT_EQ(Send(line, 2, "I").kind, Outcome::Kind::Answered);
    EXPECT_EQ(Send(line, 2, "I").kind, Outcome::Kind::Answered);
    // Silence is a kind of outcome in the line model, so the test need not wait for a reply that
    // does not come. Terminal 1 still answers, so the fault is terminal 2's own.
    EXPECT_EQ(Send(line, 2, "I").kind, Outcome::Kind::Silent);
    EXPECT_EQ(Send(line, 1, "I").kind, Outcome::Kind::Answered);
}

} // namespace
} // namespace px3700::sim
