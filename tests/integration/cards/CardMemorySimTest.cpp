// The card memory and the memory configuration over a pseudo-terminal against a
// simulated terminal: a long walk, entries added, read back and deleted, and a
// configuration written and read back. Every exchange here is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Px3700.h"
#include "ScriptedLine.h"
#include "SimulatedLine.h"

namespace {

using px3700::testing::SimulatedLine;
using Texts = std::vector<std::string>;

// Several expected values below come from here: cardCapacity is read back as MAC 500, a code under
// CMN 100 is refused, and the configuration dump repeats these numbers.
constexpr char kScenario[] = R"({"terminals": [{
    "number": 1,
    "cardCapacity": 500,
    "memoryConfig": {"FMC": 0, "LFN": 8, "CMN": 100, "CMX": 999999, "NBN": 2, "NMP": 10,
                     "NFA": 4, "RMS": 50, "MCA": 0, "MCR": 0}
}]})";

// Same order as the twelve values of a CardEntry, since ValueDump pairs label k with value k.
const char* kLabels[] = {"FLG", "TYP", "CDA", "PIN", "GIS", "MES",
                         "ANS", "ORS", "MIS", "SES", "REV", "CRD"};

// Values that differ from entry to entry, some negative: entry 5 is {5, 2, 1005, -5, 1, 12, 2024,
// 8, 30, 0, -1, 35}. The third value, the card code, is unique and lies between CMN and CMX.
px3700::sim::CardEntry EntryNumber(int i) {
    return {i % 16, i % 3, 1000 + i, -i, 1, 12, 2024, 8, 30, 0, -1, i * 7};
}

// Fills TCard by position, so it relies on the struct declaring its fields in the order of
// kLabels.
TCard AsCard(const px3700::sim::CardEntry& e) {
    return {e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11]};
}

// A vector lets EXPECT_EQ compare two cards field by field and print both when they differ.
std::vector<int> Values(const TCard& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}

// The text expected of the component for one entry. It begins with "FLG: ", which is how TakeDumps
// picks dumps out.
std::string ValueDump(const px3700::sim::CardEntry& e) {
    std::string dump;
    for (std::size_t k = 0; k < e.size(); ++k)
        dump += std::string(kLabels[k]) + ": " + std::to_string(e[k]) + "\n";
    return dump;
}

// The request frame for terminal 1 as the terminal hears it (no CR).
std::string Heard(const std::string& command) {
    const std::string framed = px3700::testing::Framed("L001:" + command + ",");
    return framed.substr(0, framed.size() - 1);
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

class CardsOnTheLine : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the component's own texts and drops the traces of frames sent and received, which
        // would otherwise swamp the exact comparisons.
        px.OnVerboseMessage = [this](AnsiString msg) {
            const std::string& text = msg.str();
            if (!StartsWith(text, "\nEnviado: ") && !StartsWith(text, "Recibido: "))
                own.push_back(text);
            return true;
        };
        // A fatal failure here keeps the test body from running on a closed port.
        ASSERT_EQ(px.AbrePuerto(const_cast<char*>(line.Path().c_str())), 1) << line.Path();
    }
    void TearDown() override { px.CierraPuerto(); }

    // The value dumps among the texts so far, and forgetting every text.
    Texts TakeDumps() {
        Texts dumps;
        for (const std::string& text : own)
            if (StartsWith(text, "FLG: "))
                dumps.push_back(text);
        // Texts that are not dumps go too, so a test that also counts those must copy own first.
        own.clear();
        return dumps;
    }
    Texts TakeOwn() {
        Texts taken;
        taken.swap(own);
        return taken;
    }

    // Declared before px so that it is destroyed after it.
    SimulatedLine line{kScenario};
    TPx3700 px{nullptr};
    Texts own;
};

TEST_F(CardsOnTheLine, WalkReadsSeveralHundredEntriesInOrder) {
    constexpr int kEntries = 300;
    // Puts the entries straight into the simulated terminal, so the frames received later are the
    // walk's alone; 300 fits the capacity of 500.
    line.With([](px3700::sim::Line& l) {
        for (int i = 0; i < kEntries; ++i)
            l.At(1).cards.push_back(EntryNumber(i));
        l.At(1).readPosition = 123; // the walk starts from the first entry anyway
    });

    px.ReadEntireCardMemory(1);

    Texts expectedDumps;
    // One "O?", then "A?" and "N?" for each entry, and a last "A?" that finds no entry and ends
    // the walk: 602 frames for 300 entries.
    Texts expectedHeard{Heard("O?")};
    for (int i = 0; i < kEntries; ++i) {
        expectedDumps.push_back(ValueDump(EntryNumber(i)));
        expectedHeard.push_back(Heard("A?"));
        expectedHeard.push_back(Heard("N?"));
    }
    expectedHeard.push_back(Heard("A?"));
    // Copied before TakeDumps empties own, so the total of 900 can still be checked.
    const Texts texts = own;
    EXPECT_EQ(TakeDumps(), expectedDumps);
    EXPECT_EQ(texts.size(), 3u * kEntries); // the three texts of each entry, nothing else
    EXPECT_EQ(line.Received(), expectedHeard);
    // The walk leaves the position one past the last entry, whose index is 299.
    EXPECT_EQ(line.With([](px3700::sim::Line& l) { return l.At(1).readPosition; }),
              static_cast<std::size_t>(kEntries));
}

TEST_F(CardsOnTheLine, EntriesAddedAreReadBackAndDeleted) {
    TCard first = AsCard(EntryNumber(5));
    TCard second = AsCard(EntryNumber(9));
    EXPECT_EQ(px.EnterCardMemory(1, &first), 1); // the terminal counts its entries
    EXPECT_EQ(px.EnterCardMemory(1, &second), 2);

    RMem mem{};
    px.ReadMemoryCFG(1, &mem);
    EXPECT_EQ(mem.MAC, 500);
    EXPECT_EQ(mem.NCR, 2);

    // The read position stands on the first entry.
    TCard read{};
    EXPECT_TRUE(px.ReadCardMemory(1, &read));
    EXPECT_EQ(Values(read), Values(first));
    // Drops the texts of the calls above, so that the dumps taken next are the walk's alone.
    own.clear();
    px.ReadEntireCardMemory(1);
    EXPECT_EQ(TakeDumps(), (Texts{ValueDump(EntryNumber(5)), ValueDump(EntryNumber(9))}));

    // Equal bounds select the single code 1005; the result is the number of entries deleted.
    EXPECT_EQ(px.DeleteCardMemory(1, first.CDA, first.CDA), 1);
    EXPECT_EQ(px.DeleteAllCardMemory(1, second.CDA), 1);
    EXPECT_EQ(px.DeleteCardMemory(1, 0, 999999), 0); // nothing left to delete
    EXPECT_TRUE(line.With([](px3700::sim::Line& l) { return l.At(1).cards.empty(); }));

    px.ReadEntireCardMemory(1);
    EXPECT_EQ(TakeOwn(), Texts{});
    // Starts from non-zero values, so a failed read that wrote to the caller's card would show.
    TCard untouched = second;
    EXPECT_FALSE(px.ReadCardMemory(1, &untouched));
    EXPECT_EQ(Values(untouched), Values(second));
}

TEST_F(CardsOnTheLine, TerminalRefusalsOfAnEntry) {
    // Room for a single entry, so the second valid one meets a full memory.
    line.With([](px3700::sim::Line& l) { l.At(1).cardCapacity = 1; });
    TCard below = AsCard(EntryNumber(0));
    below.CDA = 99; // under the configuration's CMN
    EXPECT_EQ(px.EnterCardMemory(1, &below), -8);
    TCard one = AsCard(EntryNumber(1));
    TCard two = AsCard(EntryNumber(2));
    // Still counted as the first entry: the refused card took no place.
    EXPECT_EQ(px.EnterCardMemory(1, &one), 1);
    EXPECT_EQ(px.EnterCardMemory(1, &two), -6);
    const Texts texts = TakeOwn();
    // Must be fatal, as both elements are indexed below; it also shows that the accepted entry
    // reported nothing.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(StartsWith(texts[0], "ERROR EnterCardMemory Card code below acceptable minimum: "))
        << texts[0];
    EXPECT_TRUE(StartsWith(texts[1], "ERROR EnterCardMemory Memory full: ")) << texts[1];
}

TEST_F(CardsOnTheLine, ConfigurationWrittenIsReadBack) {
    RMem mem{};
    EXPECT_EQ(px.ReadMemoryCFG(1, &mem), &mem);
    const Texts read = TakeOwn();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], "FMC: 0\nMAC: 500\nLFN: 8\nNCR: 0\nCMN: 100\nCMX: 999999\nNBN: 2\nNMP: "
                       "10\nNFA: 4\nRMS: 50\nMCA: 0\nMCR: 0\n");

    // Only three fields change; the others go back to the terminal as they were read.
    mem.FMC = FMC_LONG_CODES;
    mem.CMN = 200;
    mem.MCR = -1;
    EXPECT_TRUE(px.ConfigureMemory(1, &mem));
    // A changed card layout wipes the card memory too.
    EXPECT_EQ(TakeOwn(), (Texts{"ConfigureMemory: ", "Card Memory [ 4 ]"}));

    // A fresh, zeroed struct, so the values checked can only come from the terminal and not from
    // what was written.
    RMem back{};
    px.ReadMemoryCFG(1, &back);
    EXPECT_EQ(back.FMC, FMC_LONG_CODES);
    EXPECT_EQ(back.CMN, 200);
    EXPECT_EQ(back.MCR, -1);
    own.clear();

    back.RMS = 60; // only the transits are affected
    EXPECT_TRUE(px.ConfigureMemory(1, &back));
    EXPECT_EQ(TakeOwn(), (Texts{"ConfigureMemory: ", "Transit memory"}));

    // A copy, so that back stays acceptable to the terminal and the last check fails on its flags
    // alone.
    RMem wrong = back;
    wrong.CMN = wrong.CMX + 1; // the terminal refuses a minimum above the maximum
    EXPECT_FALSE(px.ConfigureMemory(1, &wrong));
    EXPECT_EQ(TakeOwn(),
              Texts{"ERROR ConfigureMemory: MEMORY IS FULL \xF3 PAMARETERS ARE INCORRECT"});

    // Conflicting flags never reach the terminal.
    const std::size_t heard = line.Received().size();
    // The limits are valid here, leaving the pair of flags as the only reason to refuse; the
    // unchanged frame count shows that nothing was sent.
    back.FMC = FMC_LONG_CODES | FMC_MINI_MEMORY;
    EXPECT_FALSE(px.ConfigureMemory(1, &back));
    EXPECT_EQ(line.Received().size(), heard);
}

} // namespace
