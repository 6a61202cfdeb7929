// Long work on the card memory as a site engineer sees it: the walk's progress
// (a bar on a terminal, a few plain lines in a log), the entries of a walk cut
// short, and the summary of `cards add --csv`; the built program on simulated
// terminals, on simulated time where the walk is long.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Program.h"
#include "TempFolder.h"

namespace {

using px3700::testing::Finished;

// A terminal holding `count` entries, CDA 1000 on; `baud` paces the line, so
// that on simulated time the walk takes as long as on a real one.
std::string Memory(int count, const std::string& more = "") {
    std::string scenario =
        R"({"baud": 9600, "terminals": [{"number": 1)" + more + R"(, "cards": [)";
    for (int i = 0; i < count; ++i)
        scenario += std::string(i == 0 ? "" : ",") + R"({"FLG": 9, "TYP": 1, "CDA": )" +
                    std::to_string(1000 + i) + "}";
    return scenario + "]}]}";
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// With stderr in a file or a pipe, the walk of 1000 entries (about half a
// minute at 9600 baud) is told in a plain line every ten seconds, with the
// total the memory configuration gives, the rate and the time left.
TEST(CardWalk, OutsideATerminalTheProgressIsAFewPlainLines) {
    px3700::testing::TempFolder dir;
    const std::string scenario = dir.Write("memory.json", Memory(1000));
    const Finished f = px3700::testing::Run({"--port", "virtual:" + scenario, "cards", "list"});
    ASSERT_EQ(f.status, 0) << f.err;
    const auto lines = LinesWith(f.err, "reading the card memory");
    ASSERT_GE(lines.size(), 2u) << f.err;
    EXPECT_LE(lines.size(), 3u) << f.err;
    const std::regex shown(R"(px3700: terminal 1: reading the card memory: \d+ of 1000 entries )"
                           R"(\(\d+%\), \d+\.\d entries/s, about \d+ s left)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, shown)) << line;
    EXPECT_EQ(f.err.find('\r'), std::string::npos) << "no bar drawn into a file";
}

// The program with a pseudo-terminal as its stderr: what it drew there.
std::string StderrOnATerminal(const std::vector<std::string>& args) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    std::vector<char*> argv;
    std::string program = px3700::testing::ProgramPath();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int null = ::open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 0) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string drawn;
    int status = 0;
    for (bool ended = false;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                drawn.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (ended)
            break;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << drawn;
    return drawn;
}

// On a terminal the progress is a bar drawn again in place, on one line of 80
// columns, and cleared at the end.
TEST(CardWalk, OnATerminalTheProgressIsABarDrawnInPlace) {
    px3700::testing::TempFolder dir;
    const std::string scenario = dir.Write("memory.json", Memory(200));
    const std::string drawn = StderrOnATerminal({"--port", "virtual:" + scenario, "cards", "list"});
    const std::regex bar(R"(terminal 1 \[[#.]{16}\] \d+ of 200 \(\d+%\), \d+\.\d/s, \d+ s left *)");
    std::vector<std::string> frames;
    std::istringstream in(drawn);
    for (std::string frame; std::getline(in, frame, '\r');)
        if (!frame.empty() && frame.find_first_not_of(' ') != std::string::npos)
            frames.push_back(frame);
    ASSERT_GE(frames.size(), 10u) << drawn;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_TRUE(std::regex_match(frames[i], bar)) << frames[i];
        EXPECT_LE(frames[i].size(), 79u);
    }
    EXPECT_NE(frames.front().find("[................]"), std::string::npos) << frames.front();
    EXPECT_NE(frames[frames.size() - 2].find("[###############"), std::string::npos)
        << frames[frames.size() - 2];
    EXPECT_EQ(drawn.find("reading the card memory"), std::string::npos);
    EXPECT_EQ(drawn.substr(drawn.size() - 1), "\r") << "the bar is cleared at the end";
}

// A terminal that stops answering in the middle of the walk (the line lost to
// it) leaves the entries read under the name of an incomplete list.
TEST(CardWalk, ALostTerminalLeavesTheEntriesReadMarkedIncomplete) {
    px3700::testing::TempFolder dir;
    // Its replies to "E?", "O?", then "A?" and "N?" for three entries and one "A?".
    const std::string scenario =
        dir.Write("memory.json", Memory(20, R"(, "fault": {"kind": "silence", "after": 9})"));
    const Finished f = px3700::testing::Run(
        {"--port", "virtual:" + scenario, "cards", "list", "--csv", dir.In("cards.csv")});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_EQ(dir.Read("cards.incomplete.csv"), "FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,REV,CRD\n"
                                                "9,1,1000,0,0,0,0,0,0,0,0,0\n"
                                                "9,1,1001,0,0,0,0,0,0,0,0,0\n"
                                                "9,1,1002,0,0,0,0,0,0,0,0,0\n"
                                                "9,1,1003,0,0,0,0,0,0,0,0,0\n");
    EXPECT_NE(::access(dir.In("cards.csv").c_str(), F_OK), 0);
    EXPECT_NE(f.out.find("terminal 1: 4 entries (incomplete)"), std::string::npos) << f.out;
    EXPECT_NE(f.err.find("the entries read are in " + dir.In("cards.incomplete.csv")),
              std::string::npos)
        << f.err;
}

// cards add --csv ends with what became of the rows: added, refused and why,
// and the codes the file lists twice (the terminal keeps the last row's).
TEST(CardWalk, AddingAFileEndsWithItsSummary) {
    px3700::testing::TempFolder dir;
    const std::string scenario = dir.Write(
        "t.json",
        R"({"terminals": [{"number": 1, "cardCapacity": 2, "memoryConfig": {"CMN": 10}}]})");
    const std::string csv = dir.Write("cards.csv", "CDA,PIN\n20,1\n5,0\n30,0\n20,2\n40,0\n");
    Finished f =
        px3700::testing::Run({"--port", "virtual:" + scenario, "cards", "add", "--csv", csv});
    EXPECT_EQ(f.status, 1) << f.err;
    const auto summary = LinesWith(f.out, "terminal 1: ");
    ASSERT_EQ(summary.size(), 1u) << f.out;
    EXPECT_EQ(summary[0], "terminal 1: 3 added, 2 refused (1 memory full, 1 card code below the "
                          "minimum); the file lists 1 card more than once: CDA 20 on lines 2 "
                          "and 5; the last row of each holds");
    EXPECT_EQ(f.out.substr(f.out.size() - summary[0].size() - 1), summary[0] + "\n")
        << "the summary ends the output";

    f = px3700::testing::Run(
        {"--json", "--port", "virtual:" + scenario, "cards", "add", "--csv", csv});
    std::istringstream in(f.out);
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    const auto j = nlohmann::json::parse(last);
    EXPECT_EQ(j["terminal"], 1);
    EXPECT_EQ(j["summary"]["added"], 3);
    EXPECT_EQ(j["summary"]["refused"], 2);
    EXPECT_EQ(j["summary"]["memory_full"], 1);
    EXPECT_EQ(j["summary"]["below_minimum"], 1);
    EXPECT_EQ(j["summary"]["duplicates"],
              nlohmann::json::parse(R"([{"CDA": 20, "lines": [2, 5]}])"));
}

} // namespace
