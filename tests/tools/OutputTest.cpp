// What is printed: tables for a person, JSON lines for a program, and the
// transits file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Output.h"
#include "TempFolder.h"
#include "px3700/service/Failure.h"
#include "px3700/service/TransitStore.h"
#include "px3700/service/Values.h"

namespace {

using px3700::cli::Json;
using px3700::cli::Output;

// What an Output prints, through a temporary file.
class Printed {
public:
    // tmpfile gives an open file for writing and reading that the system removes once it is
    // closed, so nothing is left behind.
    Printed() : file_(std::tmpfile()) {}
    ~Printed() { std::fclose(file_); }
    // The file stays owned by this object; an Output writes to it but must be done with it before
    // this object goes.
    std::FILE* File() { return file_; }
    // Reads back what has been printed so far. The flush and the rewind come first because a C
    // stream may not go from writing to reading without one of them, and reading has to start at
    // the beginning.
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[512];
        // fread gives fewer bytes than asked for at the end and then 0, which ends the loop; n
        // counts the bytes, so the buffer needs no closing zero.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

TEST(FormatTable, ColumnsLineUpOnTheirWidestCell) {
    // A column is as wide as its widest cell, heading included, plus two spaces: terminal takes 8
    // + 2 and CDA, widened by 4711, takes 4 + 2. The last column gets no padding, so no line ends
    // in spaces. The literal is split after \xAD because the a of "as" is a hex digit and would be
    // read into the escape.
    EXPECT_EQ(px3700::cli::FormatTable({"terminal", "CDA", "message"}, {{"1", "4711",
                                                                         "Buenos d\xC3\xAD"
                                                                         "as"},
                                                                        {"12", "5", "Hi"}}),
              "terminal  CDA   message\n"
              "1         4711  Buenos d\xC3\xAD"
              "as\n"
              "12        5     Hi\n");
}

TEST(Output, ForAPersonOrOneJsonObjectPerLine) {
    // Declared before the Outputs that write to them, so that the files are closed after the
    // Outputs are gone.
    Printed human, json;
    Output a(false, human.File()), b(true, json.File());
    // Both Outputs get the same calls, so the two expected texts below show how one call is
    // rendered for a person and for a program.
    for (Output* o : {&a, &b}) {
        o->Note("heading");
        o->Record("terminal 1  alarm",
                  Json{{"event", "alarm"}, {"terminal", 1}, {"time", "10:00"}});
        o->Table({"CDA", "PIN"}, {{"4711", "-12"}, {"815", "x y"}}, Json{{"terminal", 1}});
    }
    // A person gets the note and the record's text; the record's object and the table's common
    // members do not show.
    EXPECT_EQ(human.Text(), "heading\nterminal 1  alarm\nCDA   PIN\n4711  -12\n815   x y\n");
    // The note is missing here, since it is meant for a person. A table row becomes an object that
    // starts with the common members and takes its keys from the headings. A cell that reads as a
    // whole number is written as one (4711, -12), any other stays a string ("x y").
    EXPECT_EQ(json.Text(), "{\"event\":\"alarm\",\"terminal\":1,\"time\":\"10:00\"}\n"
                           "{\"terminal\":1,\"CDA\":4711,\"PIN\":-12}\n"
                           "{\"terminal\":1,\"CDA\":815,\"PIN\":\"x y\"}\n");
}

// Each object says what it is: its command, or an event stamped with its time;
// on the simulated line every line and object is marked.
TEST(Output, ObjectsAreNamedStampedAndMarked) {
    Printed human, json;
    // The third argument is the command that the objects name, the fourth marks the output as
    // simulated.
    Output a(false, human.File(), "band get", true), b(true, json.File(), "band get", true);
    for (Output* o : {&a, &b}) {
        o->Record("terminal 1  band characters 1", Json{{"terminal", 1}, {"band", {1}}});
        // The common members hold an event, so this row is treated as an event although it is
        // printed through a table.
        o->Table({"CDA"}, {{"4711"}}, Json{{"event", "summary"}});
        o->Error("refused", "F?: refused", Json{{"terminal", 2}}, "L002:E,9,");
    }
    // The mark is put on the heading of the table as well as on its rows.
    EXPECT_EQ(human.Text(), "[simulated] terminal 1  band characters 1\n"
                            "[simulated] CDA\n[simulated] 4711\n")
        << "an error is for stderr only";
    std::istringstream lines(json.Text());
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    // Three calls give three objects, the error included. The test stops here if the count is
    // wrong, because the objects are indexed next.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0],
              (nlohmann::json{
                  {"command", "band get"}, {"terminal", 1}, {"band", {1}}, {"simulated", true}}));
    EXPECT_FALSE(objects[1].contains("command")) << "an event needs no command";
    ASSERT_TRUE(objects[1].contains("time"));
    // The time differs from run to run, so just its length is checked.
    EXPECT_EQ(objects[1]["time"].get<std::string>().size(), 28u) << objects[1]["time"];
    // The error's code, message and reply go into an object of their own, while the terminal
    // handed in beside them stays at the top level.
    EXPECT_EQ(
        objects[2],
        (nlohmann::json{
            {"command", "band get"},
            {"terminal", 2},
            {"error", {{"code", "refused"}, {"message", "F?: refused"}, {"reply", "L002:E,9,"}}},
            {"simulated", true}}));
}

// Every error of the engine, as the program tells a person.
struct FailureCase {
    // One error as the engine reports it and the full text expected for it. The number in the
    // Error is read according to its code: 3 gives the checksum text for a malformed reply, 1167
    // the system's text for a lost line.
    const char* name;
    px3700::host::Error error;
    const char* text;
};

TEST(FailureText, SaysWhatBecameOfTheCommandAndWhy) {
    using px3700::host::Errc;
    using px3700::host::Error;
    // The text starts with the command, E?, and ends with the reply if there was one: a time-out
    // without bytes stops after its reason, the one with L001:X adds them. A carriage return is
    // written as a backslash and an r, so the message stays on one line. The Latin-1 byte E1
    // becomes the two UTF-8 bytes C3 A1.
    const FailureCase cases[] = {
        {"refusal, with the reply", Error(Errc::refused, 9, "L001:E,9,0493"),
         "E?: refused by the terminal: L001:E,9,0493"},
        {"another code", Error(Errc::unexpected_code, 0, "L001:Q,0412"),
         "E?: unexpected reply: L001:Q,0412"},
        {"silence", Error(Errc::timeout), "E?: no valid answer: no reply within the time-out"},
        {"a reply cut off", Error(Errc::timeout, 0, "L001:X"),
         "E?: no valid answer: no reply within the time-out: L001:X"},
        {"a wrong checksum", Error(Errc::malformed, 3, "L001:R,0414\r"),
         "E?: no valid answer: malformed reply (reply checksum does not match): L001:R,0414\\r"},
        {"the line gone", Error(Errc::line_lost, 1167),
         "E?: no valid answer: line lost (The device is not connected.)"},
        {"a stop", Error(Errc::cancelled), "E?: no valid answer: cancelled"},
        {"Latin-1 shown as UTF-8", Error(Errc::refused, 1, "L001:E,1,\xE1,0493"),
         "E?: refused by the terminal: L001:E,1,\xC3\xA1,0493"},
    };
    for (const FailureCase& c : cases)
        EXPECT_EQ(px3700::service::FailureText("E?", c.error), c.text) << c.name;
}

class TransitStoreTest : public ::testing::Test {
protected:
    // Opens the file anew at each call and gives all of it as one text, so it shows what a store
    // has really handed to the system by then.
    std::string Lines() {
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Has to stay the first member: dir_ and path_ are made from it, and members are initialised
    // in the order of their declaration. GoogleTest builds a new fixture for each test, so no test
    // sees the file of another.
    px3700::testing::TempFolder folder_{"px3700-transits"};
    std::string dir_ = folder_.Path();
    std::string path_ = folder_.In("transits.jsonl");
};

px3700::host::Transit Transit(bool possibleRepeat) {
    px3700::host::Transit t;
    t.terminal = 1;
    // In the order FGT, TPT, CDT, O, DTT, CTT, ETT. The last one holds a Latin-1 byte, to show its
    // conversion to UTF-8. There must be at least as many texts as the transit has fields, or the
    // loop below reads past them.
    const char* fields[] = {"8", "1", "4711", "1", "020625", "101500", "v\xE1lida"};
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        t.fields[i].assign(fields[i]);
    t.possibleRepeat = possibleRepeat;
    return t;
}

TEST_F(TransitStoreTest, AppendsOneObjectPerLineAcrossRuns) {
    {
        // Each block is one run of the program: its store is gone before the next one opens the
        // same file, which must add to the file and not start it afresh.
        px3700::service::TransitFile store(path_);
        EXPECT_TRUE(store.Append(Transit(false)).ok());
    }
    {
        px3700::service::TransitFile store(path_);
        EXPECT_TRUE(store.Append(Transit(true)).ok());
    }
    std::istringstream lines(Lines());
    std::vector<nlohmann::json> stored;
    for (std::string line; std::getline(lines, line);)
        stored.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(stored.size(), 2u);
    // Taken by reference, because the time of the download is removed from the stored object
    // itself. It changes from run to run and would spoil the comparison of the rest.
    for (nlohmann::json& j : stored) {
        // The host's local time of the download, with its offset.
        EXPECT_EQ(j["received"].get<std::string>().size(),
                  std::string("2025-06-02T10:15:00+0200").size());
        j.erase("received");
    }
    // nlohmann::json sorts its keys, so this compares the content and not the order in the file.
    // The order as written, with the terminal first, is checked on TransitJson below.
    EXPECT_EQ(stored[0].dump(), "{\"CDT\":\"4711\",\"CTT\":\"101500\",\"DTT\":\"020625\","
                                "\"ETT\":\"v\xC3\xA1lida\",\"FGT\":\"8\",\"O\":\"1\","
                                "\"TPT\":\"1\",\"possible_repeat\":false,\"terminal\":1}");
    EXPECT_EQ(stored[1]["possible_repeat"], true);
    // With false the object has no "received", so the text is the same at any time of day.
    EXPECT_EQ(px3700::service::TransitJson(Transit(false), false),
              "{\"terminal\":1,\"FGT\":\"8\",\"TPT\":\"1\",\"CDT\":\"4711\",\"O\":\"1\","
              "\"DTT\":\"020625\",\"CTT\":\"101500\",\"ETT\":\"v\xC3\xA1lida\","
              "\"possible_repeat\":false}");
}

// A transit of `terminal` at the time `CTT`, its other fields as above.
px3700::host::Transit Passage(int terminal, const char* CTT) {
    px3700::host::Transit t = Transit(false);
    t.terminal = terminal;
    // Place 5 is CTT, counted from 0 in the order that Transit fills.
    t.fields[5].assign(CTT);
    return t;
}

// The line the file holds for a transit.
std::string Line(const px3700::host::Transit& t) {
    return px3700::service::TransitJson(t, true) + "\n";
}

// The flag of the last line of `lines`.
bool LastFlag(const std::string& lines) {
    // The search starts at size - 2 to step over the line feed that closes the text. In "a\nbc\n"
    // it starts at the c, finds the line feed at 1, and the last line begins at 2. With a single
    // line nothing is found and the line begins at 0. The text needs at least two characters.
    const std::size_t start = lines.rfind('\n', lines.size() - 2);
    return nlohmann::json::parse(lines.substr(start == std::string::npos ? 0 : start + 1))
        .at("possible_repeat")
        .get<bool>();
}

// Lines of a run before the start (written as they are, torn ones too), then
// one transit appended by a new run: is it flagged?
TEST_F(TransitStoreTest, FlagsATerminalsFirstTransitThatRepeatsItsLastLine) {
    // `before` is the raw content of the file, and `flagged` is what the one appended transit must
    // carry.
    struct Case {
        const char* name;
        std::string before;
        px3700::host::Transit transit;
        bool flagged;
    };
    // The rows cut two characters off this line, the closing brace and the line feed, which leaves
    // a record that is neither valid JSON nor a finished line.
    const std::string torn = Line(Passage(1, "101500"));
    const Case cases[] = {
        {"equal to the terminal's last line",
         Line(Passage(1, "101500")) + Line(Passage(2, "101501")), Passage(1, "101500"), true},
        {"equal to an older line of the terminal",
         Line(Passage(1, "101500")) + Line(Passage(1, "101502")), Passage(1, "101500"), false},
        {"one field differs", Line(Passage(1, "101500")), Passage(1, "101503"), false},
        {"equal to another terminal's last line", Line(Passage(1, "101500")), Passage(2, "101500"),
         false},
        {"a terminal the file does not hold", Line(Passage(1, "101500")), Passage(7, "101500"),
         false},
        {"a torn last line is not a transit",
         Line(Passage(1, "101502")) + torn.substr(0, torn.size() - 2), Passage(1, "101500"), false},
        {"a torn last line leaves the whole one before it",
         Line(Passage(1, "101500")) + torn.substr(0, torn.size() - 2), Passage(1, "101500"), true},
        {"lines that are not transits are passed over",
         Line(Passage(1, "101500")) + "not json\n{\"terminal\":1,\"FGT\":8}\n[1]\n",
         Passage(1, "101500"), true},
        {"an empty file", "", Passage(1, "101500"), false},
    };
    for (const Case& c : cases) {
        {
            // The cases share one path, so the file is emptied first. The block closes the stream,
            // which puts all of its bytes into the file before the store opens it.
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << c.before;
        }
        px3700::service::TransitFile store(path_);
        ASSERT_TRUE(store.Append(c.transit).ok()) << c.name;
        const std::string lines = Lines();
        // What was there must stay byte for byte, a torn line too. LastFlag then parses the last
        // line by itself, so after a torn end the new transit has to start on a line of its own.
        ASSERT_EQ(lines.substr(0, c.before.size()), c.before) << c.name;
        EXPECT_EQ(LastFlag(lines), c.flagged) << c.name;
    }
}

// Within one run only the first transit of each terminal is compared with the
// file; a transit the poller flagged stays flagged.
TEST_F(TransitStoreTest, ComparesOnlyEachTerminalsFirstTransitOfARun) {
    {
        px3700::service::TransitFile first(path_);
        ASSERT_TRUE(first.Append(Passage(1, "101500")).ok());
        ASSERT_TRUE(first.Append(Passage(2, "101501")).ok());
    }
    // Differs from terminal 2's lines in the file and is not its first transit of the run, so a
    // comparison would not flag it: the flag can come just from the poller.
    px3700::host::Transit flaggedByPoller = Passage(2, "101509");
    flaggedByPoller.possibleRepeat = true;
    const struct {
        px3700::host::Transit transit;
        bool flagged;
    } run[] = {
        {Passage(1, "101500"), true},  // the resend after the restart
        {Passage(2, "101502"), false}, // a new transit
        {Passage(2, "101501"), false}, // terminal 2's last line, but not its first transit
        {Passage(1, "101500"), false}, // equal again, and no unconfirmed "U"
        {flaggedByPoller, true},
    };
    {
        // One store takes all the steps, because it is the store that remembers which terminals it
        // has already compared.
        px3700::service::TransitFile second(path_);
        for (const auto& step : run)
            ASSERT_TRUE(second.Append(step.transit).ok());
    }
    std::istringstream lines(Lines());
    std::vector<bool> flags;
    for (std::string line; std::getline(lines, line);)
        flags.push_back(nlohmann::json::parse(line)["possible_repeat"].get<bool>());
    // Two lines of the first run and five of the second make seven. The indexes below depend on
    // this count.
    ASSERT_EQ(flags.size(), 2 + std::size(run));
    // The first run began without a file, so there was nothing its transits could repeat.
    EXPECT_FALSE(flags[0]);
    EXPECT_FALSE(flags[1]);
    for (std::size_t i = 0; i < std::size(run); ++i)
        EXPECT_EQ(flags[2 + i], run[i].flagged) << "step " << i;

    // The next start compares with what this run stored last.
    px3700::service::TransitFile third(path_);
    // Terminal 2's last line was stored with its flag set, and this transit comes without one. It
    // still counts as a repeat, so the flag has no part in the comparison.
    ASSERT_TRUE(third.Append(Passage(2, "101509")).ok());
    EXPECT_TRUE(LastFlag(Lines()));
}

// Only the end of a large file is read: a line of terminal 1 further back
// than the window is not found, the last one is.
TEST_F(TransitStoreTest, ReadsOnlyTheEndOfALargeFile) {
    std::string filler;
    // The filler is at least 100 bytes longer than the part that is read, so a line put in front
    // of it lies outside that part. It belongs to terminal 2 and cannot be taken for a line of
    // terminal 1.
    for (int i = 0; filler.size() <= px3700::service::TransitFile::kTailBytes + 100; ++i)
        filler += Line(Passage(2, i % 2 ? "101501" : "101502"));
    for (const bool lastIsTerminal1 : {false, true}) {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            // With false, this far copy is the one line that the new transit repeats, and it must
            // go unnoticed. With true, a second copy stands at the end and must be found.
            out << Line(Passage(1, "101500")) << filler;
            if (lastIsTerminal1)
                out << Line(Passage(1, "101500"));
        }
        px3700::service::TransitFile store(path_);
        ASSERT_TRUE(store.Append(Passage(1, "101500")).ok());
        EXPECT_EQ(LastFlag(Lines()), lastIsTerminal1) << lastIsTerminal1;
    }
}

// A device that is always full: the append fails with the system's reason,
// and nothing is thrown.
TEST_F(TransitStoreTest, AFullDiskIsAnErrorNotAnException) {
    // On Linux this device opens like a file and refuses each write with ENOSPC. So the
    // constructor succeeds, and the failure has to come out of Append, which must not leave the
    // bytes waiting in a buffer.
    px3700::service::TransitFile store("/dev/full");
    const auto stored = store.Append(Transit(false));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.code(), px3700::host::Errc::store_failed);
    // The reason carries the system's errno, while the code tells that it was the store that
    // failed; LastFailure puts the path and the system's text together.
    EXPECT_EQ(stored.error().reason, ENOSPC);
    EXPECT_EQ(store.LastFailure(), "cannot write /dev/full: No space left on device");
}

TEST_F(TransitStoreTest, AFileThatCannotBeOpenedIsAUsageError) {
    try {
        // The folder "missing" does not exist and the store does not create it, so the open fails
        // in the constructor.
        px3700::service::TransitFile store(dir_ + "/missing/transits.jsonl");
        ADD_FAILURE() << "opened";
    } catch (const px3700::service::UsageError& e) {
        // The text names the option as well as the path and the system's reason, which is why the
        // exception is caught and read here.
        EXPECT_EQ(std::string(e.what()), "--transits: cannot open " + dir_ +
                                             "/missing/transits.jsonl: No such file or directory");
    }
}

} // namespace

// One style of key for every object the program writes for a machine: the
// program's own words in snake_case at any depth, a record field's name as
// the terminal names it.
TEST(MachineJson, WritesEveryKeyInOneStyle) {
    using px3700::service::MachineKey;
    // A name that starts with a small letter is split before a capital, which becomes small:
    // dryRun gives dry_run. One that starts with a capital is a field's name and stays as it is,
    // even with mixed case as in NumA. A name already in snake_case is not changed.
    const std::pair<const char*, const char*> kKeys[] = {
        {"possibleRepeat", "possible_repeat"},
        {"lastTransit", "last_transit"},
        {"dryRun", "dry_run"},
        {"valid_from", "valid_from"},
        {"terminal", "terminal"},
        {"FMC", "FMC"},
        {"IDmsg", "IDmsg"},
        {"NumA", "NumA"},
    };
    for (const auto& [given, written] : kKeys)
        EXPECT_EQ(MachineKey(given), written) << given;
    // The key to be rewritten lies two arrays deep. The value "0042" must stay a string, or its
    // leading zeros would be lost.
    const Json nested = {{"lines", {{{"terminals", {{{"lastTransit", {{"CDT", "0042"}}}}}}}}}};
    EXPECT_EQ(px3700::service::MachineLine(nested),
              R"({"lines":[{"terminals":[{"last_transit":{"CDT":"0042"}}]}]})");
}
