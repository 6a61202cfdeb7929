// The px3700-sim program as a person runs it: path on the first line, frames
// answered, a clean end on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PtyClient.h"
#include "TempFolder.h"
#include "px3700/sim/Scenario.h"

namespace {

// A run of px3700-sim with its stdout and stderr on pipes.
class Program {
public:
    // The program's path is a macro set at build time. The child is set up here, so a test must
    // have its files and environment ready before it builds a Program.
    explicit Program(const std::vector<std::string>& args) : child_(PX3700_SIM_PROGRAM, args) {}

    // The first line on stdout, without its line feed; empty when none came
    // before the program ended or in ten seconds.
    std::string FirstLine() {
        if (!child_.WaitForOutput("\n", std::chrono::seconds(10)))
            return "";
        return child_.Out().substr(0, child_.Out().find('\n'));
    }

    // Sends a signal, waits for the end; the exit status, or 128 + the signal
    // that ended it.
    int End(int signal) {
        // The signal goes first because a serving simulator runs on until one arrives. A clean end
        // gives 0; a death by SIGTERM, signal 15, would give 143.
        child_.Signal(signal);
        return Wait();
    }
    // Tests ask for the status, stdout and stderr of one run in varying order, so the child's
    // result has to be there again on each further call.
    int Wait() { return child_.Wait().status; }

    // Everything it printed there, once it has ended.
    std::string Stderr() { return child_.Wait().err; }
    std::string Stdout() { return child_.Wait().out; }

private:
    px3700::testing::ChildProcess child_;
};

class ProgramTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        return folder_.Write(name, text);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Must stay above dir: members are initialised in the order of declaration, and dir asks this
    // folder for its path.
    px3700::testing::TempFolder folder_{"px3700-sim-program"};
    std::string dir = folder_.Path();
};

TEST_F(ProgramTest, VersionIsTheProjectsVersion) {
    Program program({"--version"});
    EXPECT_EQ(program.Stdout(), "px3700-sim " PX3700_VERSION "\n");
    EXPECT_EQ(program.Wait(), 0);
}

// The man page is made from the same definitions as --help: every option that
// --help lists is there.
TEST_F(ProgramTest, TheManPageListsEveryOptionThatHelpLists) {
    Program help({"--help"});
    const std::string text = help.Stdout();
    EXPECT_EQ(help.Wait(), 0);
    Program man({"--man-page"});
    const std::string page = man.Stdout();
    EXPECT_EQ(man.Wait(), 0);
    EXPECT_EQ(page.rfind(".TH PX3700-SIM 1", 0), 0u) << page;
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // An option's line is indented by two spaces and its first word begins with two hyphens: "
        // --link PATH" yields "--link". Lines of other shapes are passed over.
        if (line.rfind("  ", 0) == 0 && first.rfind("--", 0) == 0 && first != "-h,--help")
            names.push_back(first);
    }
    // Guards the loop below, which would pass without checking a thing if the help layout changed
    // and names came out empty.
    for (const char* expected : {"--link", "--device", "--save", "--pace", "--log", "--version"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (std::string name : names) {
        // The man page writes a hyphen as \-. Going on from at + 2 steps over the backslash and
        // the hyphen just put in; from at + 1 the same hyphen would be found again without end.
        // "--link" becomes "\--link", then "\-\-link".
        for (std::size_t at = name.find('-'); at != std::string::npos; at = name.find('-', at + 2))
            name.replace(at, 1, "\\-");
        EXPECT_NE(page.find(".B " + name), std::string::npos) << name;
    }
}

TEST_F(ProgramTest, PrintsThePathAnswersAHandWrittenFrameAndEndsOnSigterm) {
    const std::string scenario = Write("scenario.json", R"({"terminals": [{"number": 1,
        "transits": [{"FGT": "8", "TPT": "1", "CDT": "4711", "O": "1", "DTT": "020625",
                      "CTT": "101500", "ETT": "0"}]}]})");
    const std::string link = dir + "/line";
    const std::string saved = dir + "/saved.json";
    const std::string log = dir + "/log.txt";
    Program program({"--link", link, "--save", saved, "--log", log, scenario});
    const std::string path = program.FirstLine();
    ASSERT_FALSE(path.empty()) << program.Stderr();

    char target[256] = {};
    // readlink writes no closing zero. Offering one byte less than the zeroed buffer holds keeps
    // target a proper string, and the assertion stops at -1, its answer on failure.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    {
        px3700::sim::test::PtyClient host(link);
        host.Send("L001:I,0396\r");
        EXPECT_EQ(host.ReadReply(), "L001:T,8,1,4711,1,020625,101500,0,1720\r");
        // U acknowledges the transit just read; that is why the last poll gets R and why the saved
        // file holds no transit.
        host.Send("L001:U,0408\r");
        EXPECT_EQ(host.ReadReply(), "L001:X,0411\r");
        host.Send("L001:I,0397\r"); // a wrong checksum: no answer, the log says why
        host.Send("L001:I,0396\r");
        EXPECT_EQ(host.ReadReply(), "L001:R,0405\r");
    }
    EXPECT_EQ(program.End(SIGTERM), 0);

    struct stat st {};
    // lstat looks at the link itself. stat would follow it, and a link left behind to a closed
    // pseudo-terminal would look removed.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the program";
    EXPECT_TRUE(px3700::sim::LoadScenarioFile(saved).At(1).transits.empty());
    const std::string logged = Read(log);
    // One line each, in the layout of px3700 --trace.
    EXPECT_NE(logged.find(" > T001 L001:I,0396\\r\n"), std::string::npos) << logged;
    // In the log the CR is written out as a backslash and an r, hence the doubled backslash here;
    // a reply's line ends with its code.
    EXPECT_NE(logged.find(" < T001 L001:T,8,1,4711,1,020625,101500,0,1720\\r code T\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(" > T001 L001:U,0408\\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" < T001 L001:X,0411\\r code X\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" > T001 L001:I,0397\\r fault: ignored: wrong checksum\n"),
              std::string::npos)
        << logged;
}

TEST_F(ProgramTest, EndsCleanlyOnSigint) {
    const std::string scenario = Write("scenario.json", R"({"terminals": [{"number": 1}]})");
    Program program({scenario});
    // The path line shows that the simulator is up. A signal sent earlier could meet the default
    // action, which ends the process and would give 130 (128 + 2).
    ASSERT_FALSE(program.FirstLine().empty());
    EXPECT_EQ(program.End(SIGINT), 0);
}

TEST_F(ProgramTest, ABadScenarioIsNamedAndNothingIsServed) {
    const std::string bad = Write("bad.json", R"({"terminals": [{"number": 1, "alram": true}]})");
    Program program({bad});
    EXPECT_EQ(program.FirstLine(), "");
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.Stderr(), "px3700-sim: " + bad + ": terminals[0]: unknown key \"alram\"\n");
}

// Files no scenario is: each ends the program with the usage status 2 and a
// message naming the file, at once (a FIFO is not waited on).
struct BadInputCase {
    const char* name;
    const char* message; // what follows "px3700-sim: FILE: "
};

// gtest finds this by argument-dependent lookup, so it must share the struct's namespace. Without
// it a failure would show the struct's raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

// ProgramTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadInput : public ProgramTest, public ::testing::WithParamInterface<BadInputCase> {
protected:
    std::string Make() {
        const std::string path = dir + "/bad.json";
        const std::string name = GetParam().name;
        // Nobody opens this FIFO for writing, so a plain open for reading would block. The other
        // two files hold 1E400, beyond the largest double of about 1.8E308, and a hundred thousand
        // nested arrays. A name that matches no branch makes no file.
        if (name == "fifo")
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (name == "number_out_of_range")
            Write("bad.json", R"({"terminals": [{"number": 1E400}]})");
        else if (name == "nested_too_deep")
            Write("bad.json",
                  R"({"terminals": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
        return path;
    }
};

TEST_P(BadInput, EndsWithStatus2NamingTheFile) {
    const std::string bad = Make();
    Program program({bad});
    EXPECT_EQ(program.FirstLine(), "");
    EXPECT_EQ(program.Wait(), 2);
    const std::string expected = "px3700-sim: " + bad + ": " + GetParam().message;
    // Compared as a prefix, since a case may give its message without the tail: "nested deeper
    // than 64" goes on in the real one. Output shorter than expected is simply unequal, for substr
    // clips the length.
    EXPECT_EQ(program.Stderr().substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BadInput,
    ::testing::Values(BadInputCase{"number_out_of_range", "not valid JSON"},
                      BadInputCase{"nested_too_deep", "not valid JSON: nested deeper than 64"},
                      BadInputCase{"fifo", "not a regular file (a FIFO)"}),
    [](const ::testing::TestParamInfo<BadInputCase>& p) { return std::string(p.param.name); });

} // namespace

namespace {

// The words and statuses of px3700-sim ctl against a running simulator;
// one run after the other, on the same simulator.
struct CtlCase {
    std::vector<std::string> args; // after "ctl"; {dir} and {link} are replaced
    // 0 when the command was carried out, 1 when no simulator was reached, 2 for a usage error or
    // a refusal by the simulator.
    int status;
    std::string out;
    std::string err; // {dir} is replaced
};

// Each round searches from the start again, so dir must not itself contain "{dir}". With dir
// "/tmp/a", "{dir}/line" becomes "/tmp/a/line"; 5 is the length of the placeholder.
std::string Expanded(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

TEST_F(ProgramTest, CtlPlaysTheRunningSimulatorInWordsWithTheProgramsStatuses) {
    const std::string scenario = Write("scenario.json", R"({"terminals": [{"number": 1}]})");
    // No --control is given, so the socket is at the link's path plus ".ctl", which the cases
    // below rely on.
    Program sim({"--link", dir + "/line", "--log", dir + "/log.txt", scenario});
    ASSERT_FALSE(sim.FirstLine().empty()) << sim.Stderr();
    const std::string unreachable =
        "px3700-sim: {dir}/none.ctl: no simulator's control socket there (is the simulator "
        "running, and on this line?)\n";
    // The order counts: the card presented and the alarm raised here are what the host polls at
    // the end. A failed command writes to stderr, but with --json its error goes to stdout as an
    // object and stderr stays empty.
    const CtlCase cases[] = {
        {{"--line", "{dir}/line", "present", "1", "4711"},
         0,
         "terminal 1: card 4711 at the external reader; 1 card read waits for the host's "
         "decision\n",
         ""},
        {{"--control", "{dir}/line.ctl", "transit", "1", "99", "--reader", "internal"},
         0,
         "terminal 1: transit of card 99 logged (internal reader, direction 2); 1 transit waits\n",
         ""},
        {{"--line", "{dir}/line", "present", "5", "4711"},
         2,
         "",
         "px3700-sim: no terminal 5 on the line\n"},
        {{"--line", "{dir}/line", "--json", "alarm", "5"},
         2,
         R"({"command":"alarm","ok":false,"error":"no terminal 5 on the line"})"
         "\n",
         ""},
        {{"--line", "{dir}/line", "--json", "alarm", "1"},
         0,
         R"({"command":"alarm","ok":true,"message":"terminal 1: alarm raised; the next poll )"
         R"(reports it"})"
         "\n",
         ""},
        {{"--control", "{dir}/none.ctl", "alarm", "1"}, 1, "", unreachable},
        {{"--line", "{dir}/none", "alarm", "1"},
         1,
         "",
         "px3700-sim: {dir}/none: no such line (is the simulator running, and is this its "
         "--link or pseudo-terminal?)\n"},
        {{"alarm", "1"},
         2,
         "",
         "px3700-sim: ctl: give the simulator's --control PATH, or the --line PATH it serves "
         "(its --link or pseudo-terminal)\n"},
    };
    for (const CtlCase& c : cases) {
        std::vector<std::string> args = {"ctl"};
        for (const std::string& a : c.args)
            args.push_back(Expanded(a, dir));
        Program ctl(args);
        const std::string out = ctl.Stdout();
        const std::string err = ctl.Stderr();
        EXPECT_EQ(ctl.Wait(), c.status) << args[1] << " " << args.back() << ": " << err;
        EXPECT_EQ(out, c.out) << args.back();
        EXPECT_EQ(err, Expanded(c.err, dir)) << args.back();
    }
    // Usage errors of the command line: status 2, the fault named.
    for (const auto& [args, said] :
         {std::pair<std::vector<std::string>, std::string>{
              {"fault", "set", "1", "noise", "--keep", "3"},
              "--keep: goes with a cut-short fault, not noise"},
          {{"fault", "set", "1", "melt"}, "unknown fault \"melt\""},
          {{"fault", "set", "1", "late", "--head", "2"},
           "--head: goes with a wrong-head fault, not late"},
          {{"fault", "set", "1", "wrong-head", "--fields", "2"},
           "--fields: goes with a short-record fault, not wrong-head"},
          {{"present", "1000", "1"}, "terminal: Value 1000 not in range"}}) {
        std::vector<std::string> line = {"ctl", "--line", dir + "/line"};
        line.insert(line.end(), args.begin(), args.end());
        Program ctl(line);
        const std::string err = ctl.Stderr();
        EXPECT_EQ(ctl.Wait(), 2) << said;
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }

    // What the commands did is on the line; nothing was reset.
    px3700::sim::test::PtyClient host(dir + "/line");
    // The alarm is answered ahead of the card read and is cleared by being reported, so the second
    // poll brings card 4711.
    EXPECT_EQ(host.Exchange(1, "I"), "L001:A,0388\r");
    EXPECT_EQ(host.Exchange(1, "I"), "L001:H,8,1,4711,0837\r");
    EXPECT_EQ(sim.End(SIGTERM), 0);
    struct stat st {};
    EXPECT_NE(lstat((dir + "/line.ctl").c_str(), &st), 0) << "the socket outlived the program";
}

// A second simulator given the same link finds the first one's socket live:
// it ends (status 1) before it touches the link, and the first goes on.
TEST_F(ProgramTest, ASecondSimulatorLeavesALiveControlSocketAndItsLinkAlone) {
    const std::string scenario = Write("scenario.json", R"({"terminals": [{"number": 1}]})");
    const std::string link = dir + "/line";
    Program first({"--link", link, "--log", dir + "/log.txt", scenario});
    // Waiting for the path makes sure the first simulator is serving before the second starts;
    // otherwise either could win the socket.
    const std::string path = first.FirstLine();
    ASSERT_FALSE(path.empty()) << first.Stderr();
    Program second({"--link", link, scenario});
    EXPECT_EQ(second.FirstLine(), "");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Stderr(), "px3700-sim: cannot open the control socket: " + link +
                                   ".ctl: another simulator's control channel listens there "
                                   "(--control PATH places it elsewhere, --no-control goes "
                                   "without)\n");
    // If the second had replaced the link, its target would be another pseudo-terminal. The ctl
    // run then shows that the first one's socket still answers.
    EXPECT_EQ(std::filesystem::read_symlink(link), path);
    Program ctl({"ctl", "--line", link, "alarm", "1"});
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Stderr();
    EXPECT_EQ(first.End(SIGTERM), 0);
}

// Without a link the socket is in the runtime folder, named after the
// pseudo-terminal, and ctl finds it from the pseudo-terminal's path.
TEST_F(ProgramTest, WithoutALinkCtlFindsTheSocketByThePseudoTerminal) {
    const std::string scenario = Write("scenario.json", R"({"terminals": [{"number": 3}]})");
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    const std::string before = saved == nullptr ? "" : saved;
    // Set before the children start, since they inherit the environment; the ctl run needs it as
    // well, so it is put back at the end.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    Program sim({"--log", dir + "/log.txt", scenario});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << sim.Stderr();
    // "/dev/pts/" is 9 characters long, so "/dev/pts/7" leaves "7" and the socket is
    // px3700-sim/pts-7.ctl in the runtime folder.
    const std::string socketPath = dir + "/px3700-sim/pts-" + path.substr(9) + ".ctl";
    EXPECT_TRUE(std::filesystem::is_socket(socketPath));
    Program ctl({"ctl", "--line", path, "show", "3"});
    const std::string out = ctl.Stdout();
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Stderr();
    EXPECT_NE(out.find("\"number\": 3"), std::string::npos) << out;
    EXPECT_EQ(sim.End(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    // A variable that was unset is removed again: setting it to an empty string would leave it
    // present for the tests that follow.
    if (saved == nullptr)
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

} // namespace
