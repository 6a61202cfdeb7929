// A capture of a poll round against the simulator, read back by tshark with
// the project's dissector: every frame and reply is there, in order, each with
// its terminal, command or reply code, fields and checksum, and a fault shows
// as one.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Program.h"
#include "SimulatedLine.h"
#include "TempFolder.h"

namespace {

using px3700::testing::Finished;
using px3700::testing::SimulatedLine;
using Strings = std::vector<std::string>;

// One card read on the direction-1 side and one transit; terminal 2 spoils the
// checksum of every reply.
constexpr char kDoor[] = R"({"terminals": [
    {"number": 1,
     "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}],
     "transits": [{"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625",
                   "CTT": "080312", "ETT": "0"}]},
    {"number": 2, "fault": {"kind": "bad-checksum"}}
]})";

// A folder for the files of one test.
using Folder = px3700::testing::TempFolder;

// What a command prints on stdout (stderr left on the test's), and how it ended.
struct Output {
    int status = -1;
    std::string text;
};

Output Shell(const std::string& command) {
    Output out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.text.append(buffer, n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::vector<Strings> Rows(const std::string& text) {
    std::vector<Strings> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Strings cells;
        std::size_t from = 0;
        for (std::size_t tab = line.find('\t');; tab = line.find('\t', from)) {
            cells.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

class Wireshark : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(PX3700_TSHARK).empty())
            GTEST_SKIP() << "tshark is not installed (scripts/setup installs it): the capture "
                            "cannot be read back";
        // tshark may be built or configured to run no Lua (some set-ups refuse it to
        // root): then the dissector is missing, which is a fault of the set-up.
        const Output protocols =
            Shell(std::string("'") + PX3700_TSHARK + "' -G protocols -X lua_script:'" +
                  PX3700_DISSECTOR + "' 2>/dev/null");
        ASSERT_NE(protocols.text.find("PX3700 terminal line\tPX3700\tpx3700"), std::string::npos)
            << "tshark did not load " << PX3700_DISSECTOR
            << " (Lua disabled, or refused to the user running the tests)";
    }

    // The fields of every packet of the capture, decoded by the dissector.
    Output Fields(const std::string& capture, const Strings& fields) {
        std::string command = std::string("'") + PX3700_TSHARK + "' -r '" + capture +
                              "' -X lua_script:'" + PX3700_DISSECTOR +
                              "' -T fields -E separator=/t -E occurrence=a -E aggregator=';'";
        for (const std::string& f : fields)
            command += " -e " + f;
        // tshark says on stderr that it runs as root; the test reads stdout.
        return Shell(command + " 2>/dev/null");
    }
};

TEST_F(Wireshark, APollRoundReadsBackWithEveryFieldDecoded) {
    SimulatedLine line(kDoor);
    Folder dir;
    const std::string allow = dir.Path() + "/allow.csv";
    std::ofstream(allow) << "4711,5,3,Hola\n";
    const std::string capture = dir.Path() + "/line.pcap";
    const Finished f = px3700::testing::Run(
        {"--port", line.Path(), "--terminal", "1,2", "--capture", capture, "poll", "--allow", allow,
         "--transits", dir.Path() + "/transits.jsonl", "--count", "2", "--interval", "1000"});
    ASSERT_EQ(f.status, 1) << "terminal 2 spoils every reply\n" << f.out << f.err;

    const Output out =
        Fields(capture, {"px3700.direction", "px3700.terminal", "px3700.head.terminal",
                         "px3700.command", "px3700.code", "px3700.field", "px3700.checksum",
                         "px3700.checksum.status", "px3700.fault"});
    ASSERT_EQ(out.status, 0) << out.text;
    const std::vector<Strings> rows = Rows(out.text);
    // direction, terminal, head, command, code, fields, checksum, status, fault
    const std::vector<Strings> expected = {
        {"0", "1", "001", "I", "", "", "0396", "good", "0"},
        {"1", "1", "001", "", "H", "8;1;4711", "0837", "good", "0"},
        {"0", "1", "001", "R", "", " 5; 3;Hola", "1093", "good", "0"},
        {"1", "1", "001", "", "X", "", "0411", "good", "0"},
        {"0", "2", "002", "I", "", "", "0397", "good", "0"},
        {"1", "2", "002", "", "R", "", "0407", "bad", "2"},
        {"0", "1", "001", "P", "", "1", "0496", "good", "0"},
        {"1", "1", "001", "", "X", "", "0411", "good", "0"},
    };
    ASSERT_GE(rows.size(), expected.size()) << out.text;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "packet " << i + 1 << "\n" << out.text;
    // The second round, a second later, opens the passage, then downloads the
    // transit of terminal 1 and acknowledges it.
    bool transit = false, acknowledged = false;
    for (const Strings& r : rows) {
        transit = transit || (r.size() > 5 && r[4] == "T" && r[5] == "8;1;1200;1;020625;080312;0");
        acknowledged = acknowledged || (r.size() > 3 && r[3] == "U");
    }
    EXPECT_TRUE(transit) << out.text;
    EXPECT_TRUE(acknowledged) << out.text;
}

// The detail view names what each part means, as a person reads it in Wireshark.
TEST_F(Wireshark, TheDetailViewNamesTheParts) {
    SimulatedLine line(kDoor);
    Folder dir;
    const std::string capture = dir.Path() + "/line.pcap";
    const Finished f =
        px3700::testing::Run({"--port", line.Path(), "--capture", capture, "raw", "A?"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Output out = Shell(std::string("'") + PX3700_TSHARK + "' -r '" + capture +
                             "' -X lua_script:'" + PX3700_DISSECTOR + "' -V 2>/dev/null");
    ASSERT_EQ(out.status, 0);
    for (const char* text :
         {"PX3700 terminal line", "Direction: host to terminal (0)", "Terminal: 1", "Command: A?",
          "Direction: terminal to host (1)", "Reply code: X", "Reply code means: done",
          "Checksum status: good", "Fault: none (0)"})
        EXPECT_NE(out.text.find(text), std::string::npos) << text << "\n" << out.text;
}

} // namespace
