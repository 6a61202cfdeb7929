// Settings and messages over a pseudo-terminal against simulated terminals: the
// clock and the band characters set and read back, a prefix and a system message
// read, and every personal message of a terminal that holds several.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Px3700.h"
#include "ScriptedLine.h"
#include "SimulatedLine.h"

namespace {

using px3700::testing::SimulatedLine;
using Texts = std::vector<std::string>;

// Terminal 12 holds the settings and no personal messages, terminal 1 the reverse, so one scenario
// serves both the successes and the refusals. The band characters start at 9, a value that no test
// writes.
constexpr char kScenario[] = R"({"terminals": [
  {"number": 12,
   "bandChars": [9, 9, 9, 9, 9, 9, 9, 9],
   "prefixes": {"3": 4711},
   "systemMessages": ["Puerta forzada", "Sin papel"]},
  {"number": 1,
   "personalMessages": [{"TPM": 1, "CDM": 1001, "MSU": 5},
                        {"TPM": 2, "CDM": 1002, "MSU": 6},
                        {"TPM": 3, "CDM": 1003, "MSU": -7}]}
]})";

// The component on the simulated line, with the messages it raised apart from
// the exchange's own.
struct Host {
    // The handler goes in before the port is opened, so a message raised while opening is kept
    // too. It captures this, so a Host has to stay where it was built.
    explicit Host(SimulatedLine& line) {
        px.OnVerboseMessage = [this](AnsiString msg) {
            const std::string text = msg.str();
            if (!px3700::testing::IsExchangeReport(text))
                own.push_back(text);
            return true;
        };
        // 1 is success. ADD_FAILURE is used because the ASSERT macros return from their function,
        // which a constructor does not allow; the test goes on after it.
        if (px.AbrePuerto(const_cast<char*>(line.Path().c_str())) != 1)
            ADD_FAILURE() << "cannot open " << line.Path();
    }
    // Swapping with an empty list empties own as well, so a second call in a test gives just what
    // was raised since the first.
    Texts Take() {
        Texts taken;
        taken.swap(own);
        return taken;
    }

    TPx3700 px{nullptr};
    Texts own;
};

std::string Dump(int tpm, int cdm, int msu) {
    return "TPM: " + std::to_string(tpm) + "\nCDM: " + std::to_string(cdm) +
           "\nMSU: " + std::to_string(msu) + "\n-------\n";
}

// RClock carries six values and no weekday, so the seventh value expected after ResetClock, 1,
// does not come from the caller; SetTime passes one of its own. 29 February is a valid date here
// because 24 is a leap year.
TEST(SettingsOnSimulator, ClockIsResetAndTimeSet) {
    SimulatedLine line(kScenario);
    Host host(line);

    RClock clock{29, 2, 24, 23, 59, 58};
    EXPECT_TRUE(host.px.ResetClock(12, &clock));
    // Reads the terminal's clock afresh at each call and returns plain copies, so nothing refers
    // to the simulator's state once With has returned.
    auto now = [&] {
        return line.With([](px3700::sim::Line& l) {
            const px3700::sim::Clock& c = l.At(12).clock;
            return std::vector<int>{c.day, c.month, c.year, c.hour, c.minute, c.second, c.weekday};
        });
    };
    EXPECT_EQ(now(), (std::vector<int>{29, 2, 24, 23, 59, 58, 1}));

    TSD tsd{1, 3, 24, 8, 0, 5, 5};
    EXPECT_TRUE(host.px.SetTime(12, &tsd));
    EXPECT_EQ(now(), (std::vector<int>{1, 3, 24, 8, 0, 5, 5}));
    EXPECT_EQ(host.Take(), Texts{});
}

// Each clock has one wrong half: 30 February with a good time, then hour 24 with a good date. The
// two texts therefore show which half was rejected.
TEST(SettingsOnSimulator, ClockRefusalSaysWhichHalfIsWrong) {
    SimulatedLine line(kScenario);
    Host host(line);
    RClock badDate{30, 2, 24, 12, 0, 0};
    RClock badTime{28, 2, 24, 24, 0, 0};
    EXPECT_FALSE(host.px.ResetClock(12, &badDate));
    EXPECT_FALSE(host.px.ResetClock(12, &badTime));
    EXPECT_EQ(host.Take(),
              (Texts{"ERROR ResetClock: Date incorrect", "ERROR ResetClock: Time incorrect"}));
}

TEST(SettingsOnSimulator, BandCharactersAreSetAndReadBack) {
    SimulatedLine line(kScenario);
    Host host(line);
    // Negative values, a zero and 70000, which does not fit in 16 bits, show that sign and size
    // survive the way there and back.
    CAB written{1, -2, 30, 0, 500, 6, 70000, -8};
    EXPECT_TRUE(host.px.SetCharsOnBand(12, &written));

    CAB read{};
    EXPECT_TRUE(host.px.GetCharsOnBand(12, &read));
    EXPECT_EQ((std::vector<int>{read.Item1, read.Item2, read.Item3, read.Item4, read.Item5,
                                read.Item6, read.Item7, read.Item8}),
              (std::vector<int>{1, -2, 30, 0, 500, 6, 70000, -8}));
    EXPECT_EQ(host.Take(), Texts{"ReadCharsOnBand: 1"});
    // One request for the write and one for the read.
    EXPECT_EQ(line.Received().size(), 2u);
}

TEST(SettingsOnSimulator, PeriodsAndOperationParametersAreStored) {
    SimulatedLine line(kScenario);
    Host host(line);
    EXPECT_TRUE(host.px.ProgrammingPeriods(12, 4, 2, const_cast<char*>("0800"),
                                           const_cast<char*>("1730"), 1));
    POP pop{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(host.px.ProgramOperationParameters(12, &pop));
    line.With([](px3700::sim::Line& l) {
        const px3700::sim::Terminal& t = l.At(12);
        // The count is asserted first because at() throws on a missing key. This ASSERT leaves
        // just the lambda, so the check on the messages below still runs.
        ASSERT_EQ(t.periods.count(4), 1u);
        EXPECT_EQ(t.periods.at(4), (px3700::sim::Period{4, 2, "0800", "1730", 1}));
        EXPECT_EQ(t.operationParameters, (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    });
    EXPECT_EQ(host.Take(), Texts{});
}

TEST(SettingsOnSimulator, PrefixIsReadAndAnUnknownOneRefused) {
    SimulatedLine line(kScenario);
    Host host(line);
    // Success and refusal both raise a message; the return value tells them apart, with -1 for the
    // prefix that the scenario lacks.
    EXPECT_EQ(host.px.ReadingPrefixes(12, 3), 4711);
    EXPECT_EQ(host.px.ReadingPrefixes(12, 4), -1);
    EXPECT_EQ(host.Take(), (Texts{"ReadingPrefixes: 4711", "ERROR ReadingPrefixes: NPR argument"}));
}

TEST(MessagesOnSimulator, SystemMessageIsTheTerminalsReply) {
    SimulatedLine line(kScenario);
    Host host(line);
    char reply[80];
    // Messages count from 1, so 2 is "Sin papel" and 3 is one past the end. The comparison stops
    // before the checksum.
    const std::string text = host.px.ReadSystemMessages(12, 2, reply);
    EXPECT_EQ(text.rfind("L012:X,Sin papel,", 0), 0u) << text;
    EXPECT_STREQ(host.px.ReadSystemMessages(12, 3, reply),
                 "ERROR ReadSystemMessage: IDmsg fuera de RANGO");
    // Number 3 was sent too, so the refusal is the terminal's answer and not a check made
    // beforehand. The last four digits are the decimal sum of the character codes up to and
    // including the comma before them.
    EXPECT_EQ(line.Received(), (Texts{"L012:X?,2,,0614", "L012:X?,3,,0615"}));
}

TEST(MessagesOnSimulator, EveryPersonalMessageIsReadInTurn) {
    SimulatedLine line(kScenario);
    Host host(line);
    host.px.ReadAllPersonalMessage(1);

    // Three deliveries, then the bare 'X' of "none left" (L001:X,0411).
    EXPECT_EQ(host.Take(),
              (Texts{Dump(1, 1001, 5), Dump(2, 1002, 6), Dump(3, 1003, -7), Dump(411, 411, 411)}));
    // B? starts the reading, Y? reads a message and D? moves on. D? follows a delivery but not the
    // empty answer, so three messages take 1 + 4 + 3 = 8 requests.
    EXPECT_EQ(line.Received(),
              (Texts{"L001:B?,0452", "L001:Y?,0475", "L001:D?,0454", "L001:Y?,0475", "L001:D?,0454",
                     "L001:Y?,0475", "L001:D?,0454", "L001:Y?,0475"}));
    EXPECT_EQ(line.With([](px3700::sim::Line& l) { return l.At(1).messagePosition; }), 3u);
}

// Terminal 12 has no messages and refuses B?, which ends the reading: no Y? follows and no message
// is raised.
TEST(MessagesOnSimulator, TerminalWithoutMessagesRefusesTheStart) {
    SimulatedLine line(kScenario);
    Host host(line);
    host.px.ReadAllPersonalMessage(12);
    EXPECT_EQ(host.Take(), Texts{});
    EXPECT_EQ(line.Received(), Texts{"L012:B?,0454"});
}

} // namespace
