// The program's terminal commands on a port that `px3700 serve` holds: they go
// through the service's API and print what they print on a line of their own.
// Each case runs the real programs: a service on a px3700-sim line (held), the
// same scenario on a second px3700-sim line that nobody holds (the direct
// command's output to compare with), and px3700 itself, its stdout, stderr and
// files read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "Process.h"
#include "px3700/service/ErrorJson.h"
#include "px3700/sim/ControlClient.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using px3700::store::testing::Eventually;
using px3700::store::testing::FileText;
using px3700::store::testing::Process;

// What a run of px3700 gave.
using Ran = px3700::testing::Finished;
using px3700::testing::ChildProcess;

// Every line of `text` but those that say the command goes through the
// service: what a person reads on stderr besides that note.
std::string WithoutServiceNote(const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find("is held by the service at") == std::string::npos)
            kept += line + "\n";
    return kept;
}

class ThroughServiceTest : public ::testing::Test {
protected:
    static constexpr int kCards = 24;

    void SetUp() override {
        dir_ = px3700::store::testing::MakeTempDir("px3700-via");
        ASSERT_FALSE(dir_.empty());
        // The service's state folder: its record and its token go there, and
        // the program looks there.
        ::setenv("STATE_DIRECTORY", dir_.c_str(), 1);
        json cards = json::array();
        for (int i = 0; i < kCards; ++i)
            cards.push_back({{"FLG", i % 16},
                             {"TYP", 1},
                             {"CDA", 1000 + i},
                             {"PIN", -i},
                             {"GIS", 0},
                             {"MES", 12},
                             {"ANS", 2026},
                             {"ORS", 0},
                             {"MIS", 0},
                             {"SES", 0},
                             {"REV", 0},
                             {"CRD", i}});
        // Three short entries and a long one, whose reply a fault can cut
        // while the others pass.
        json few = json::array();
        for (const json& card : {cards[1], cards[2], cards[3]})
            few.push_back(card);
        few.push_back({{"FLG", 9},
                       {"TYP", 1},
                       {"CDA", 2147483647},
                       {"PIN", -2147483647 - 1},
                       {"GIS", 2147483647},
                       {"MES", -2147483647 - 1},
                       {"ANS", 0},
                       {"ORS", 0},
                       {"MIS", 0},
                       {"SES", 0},
                       {"REV", 0},
                       {"CRD", 7}});
        // Three terminals of one line; terminals 1 and 3 hold card memories.
        std::ofstream(dir_ + "/line.json") << json{
            {"terminals",
             {{{"number", 1}, {"cards", cards}},
              {{"number", 2}},
              {{"number", 3}, {"cards", few}}}}}.dump();
        for (const char* name : {"held", "free"}) {
            sims_.push_back(std::make_unique<Process>(
                PX3700_SIM, std::vector<std::string>{"--link", Link(name), dir_ + "/line.json"},
                dir_ + "/sim-" + name + ".log"));
            ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Link(name)); }));
        }
        held_ = std::make_unique<px3700::sim::ControlClient>(
            px3700::sim::ControlPathForLine(Link("held")));
        free_ = std::make_unique<px3700::sim::ControlClient>(
            px3700::sim::ControlPathForLine(Link("free")));
    }
    void TearDown() override {
        service_.reset();
        held_.reset();
        free_.reset();
        sims_.clear();
        ::unsetenv("STATE_DIRECTORY");
        px3700::store::testing::RemoveDir(dir_);
    }

    std::string Link(const std::string& name) const { return dir_ + "/" + name; }

    // `px3700 serve` on the held line, its API on a port of the system's
    // choice and its token where it keeps it by default; waits until the API
    // listens and the line is open.
    void Serve(json http = json::object()) {
        http["listen"] = "127.0.0.1:0";
        const bool tls = http.contains("certificate");
        const json config = {{"host", "gate"},
                             {"store", dir_ + "/px3700.db"},
                             {"http", http},
                             {"lines",
                              {{{"name", "front"},
                                {"port", Link("held")},
                                {"terminals", {1, 2, 3}},
                                {"interval_ms", 20},
                                {"backoff_first_ms", 50},
                                {"backoff_max_ms", 200}}}}};
        std::ofstream(dir_ + "/site.json") << config.dump();
        service_ = std::make_unique<Process>(PX3700_PROGRAM,
                                             std::vector<std::string>{"serve", "--config",
                                                                      dir_ + "/site.json",
                                                                      "--log-format", "json"},
                                             dir_ + "/serve.log");
        ASSERT_TRUE(Eventually([&] { return !Log("api_listening").empty(); })) << ServeLog();
        port_ = Log("api_listening")[0]["port"].get<int>();
        url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
        ASSERT_TRUE(Eventually([&] { return !Log("line_open").empty(); })) << ServeLog();
    }

    std::string ServeLog() const { return FileText(dir_ + "/serve.log"); }
    std::vector<json> Log(const std::string& event) const {
        return px3700::store::testing::LogEvents(ServeLog(), event);
    }

    // px3700 with `args`, started; `state` is the state folder it looks in.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                        const std::string& state = "") {
        px3700::testing::ChildSetup setup;
        setup.env = {{"STATE_DIRECTORY", state.empty() ? dir_ : state}};
        return std::make_unique<ChildProcess>(PX3700_PROGRAM, args, setup);
    }
    static Ran Finish(std::unique_ptr<ChildProcess> p) { return p->Wait(); }
    Ran Run(const std::vector<std::string>& args, const std::string& state = "") {
        return Finish(Start(args, state));
    }

    std::string dir_;
    std::string url_;
    int port_ = 0;
    std::vector<std::unique_ptr<Process>> sims_;
    std::unique_ptr<px3700::sim::ControlClient> held_, free_;
    std::unique_ptr<Process> service_;
};

// The card memory through the service that holds the port, whole, while the
// line's other terminals keep their turns: cards presented at terminals 2 and
// 3 once the walk has begun are decided while terminal 1's read position is
// still inside its memory.
TEST_F(ThroughServiceTest, CardsListGoesThroughTheServiceWhileTheOtherTerminalsArePolled) {
    Serve();
    px3700::sim::Fault slow;
    slow.kind = px3700::sim::FaultKind::Late;
    slow.delay = 15ms; // within the reply time-out: a walk of a few seconds
    held_->SetFault(1, slow);
    auto list = Start({"--port", Link("held"), "cards", "list", "--csv", dir_ + "/cards.csv"});
    ASSERT_TRUE(Eventually([&] { return held_->Show(1).readPosition > 0; }, 10s))
        << "the walk did not begin";
    held_->Present(2, 4711);
    held_->Present(3, 4712);
    ASSERT_TRUE(Eventually([&] { return Log("card_decided").size() == 2; })) << ServeLog();
    const std::size_t position = held_->Show(1).readPosition;
    EXPECT_LT(position, static_cast<std::size_t>(kCards))
        << "terminals 2 and 3 waited for the end of the walk";

    const Ran ran = Finish(std::move(list));
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("is held by the service at " + url_), std::string::npos) << ran.err;
    std::istringstream rows(ran.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCards + 2)) << ran.out;
    EXPECT_EQ(lines[1].substr(0, 16), "0     1     1000");
    EXPECT_EQ(lines.back(), "terminal 1: " + std::to_string(kCards) + " entries");
    std::istringstream csv(FileText(dir_ + "/cards.csv"));
    std::size_t csvLines = 0;
    for (std::string line; std::getline(csv, line);)
        ++csvLines;
    EXPECT_EQ(csvLines, static_cast<std::size_t>(kCards + 1));
}

// SIGINT ends a walk through the service at once, as it ends one on the
// program's own line: the list is said to be incomplete (status 1), and the
// program does not wait for the service's walk to end.
TEST_F(ThroughServiceTest, ASignalEndsAWalkThroughTheServiceAtOnce) {
    Serve();
    px3700::sim::Fault slow;
    slow.kind = px3700::sim::FaultKind::Late;
    slow.delay = 15ms;
    held_->SetFault(1, slow);
    auto list = Start({"--port", Link("held"), "--json", "cards", "list"});
    ASSERT_TRUE(Eventually([&] { return held_->Show(1).readPosition > 0; }, 10s))
        << "the walk did not begin";
    list->Signal(SIGINT);
    const Ran ran = Finish(std::move(list));
    EXPECT_LT(held_->Show(1).readPosition, static_cast<std::size_t>(kCards))
        << "the program waited for the end of the walk";
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("stopped: the list is incomplete"), std::string::npos) << ran.err;
    EXPECT_NE(ran.out.find("\"code\":\"stopped\""), std::string::npos) << ran.out;
}

// What a command prints through the service, its exit status and the file it
// writes are what it prints, gives and writes on a line of its own: the same
// scenario on a line nobody holds is the reference. Terminal 5 is on neither
// line: it never answers.
TEST_F(ThroughServiceTest, EachCommandPrintsThroughTheServiceWhatItPrintsOnItsOwnLine) {
    Serve();
    // Terminal 3's long entry comes cut short, on both lines: its walk fails
    // after three entries. Its short replies (polls, the other entries) pass.
    px3700::sim::Fault cut;
    cut.kind = px3700::sim::FaultKind::CutShort;
    cut.keep = 60;
    held_->SetFault(3, cut);
    free_->SetFault(3, cut);
    struct Case {
        const char* name;
        std::vector<std::string> args; // after --port
        int status;
        const char* says; // what the direct command prints (stdout or stderr), among the rest
        const char* file; // written by the command, compared too
    };
    const std::string csv = "cards.csv";
    const Case cases[] = {
        {"cards list", {"cards", "list", "--csv", csv}, 0, "terminal 1: 24 entries", "cards.csv"},
        {"cards list --json", {"--json", "cards", "list"}, 0, "\"CDA\":1023", nullptr},
        {"memory show", {"--terminal", "1,2", "memory", "show"}, 0, "MAC", nullptr},
        {"memory show --json",
         {"--json", "--terminal", "2,1", "memory", "show"},
         0,
         "\"NCR\":24",
         nullptr},
        {"clock set",
         {"--json", "--terminal", "2", "clock", "set", "--day", "24", "--month", "12", "--year",
          "2030", "--hour", "18", "--minute", "30", "--second", "5"},
         0,
         "\"weekday\":2",
         nullptr},
        {"raw", {"raw", "E?"}, 0, "L001:X,0,1000,0,24,", nullptr},
        {"raw refused", {"--json", "raw", "G?,9"}, 1, "refused by the terminal", nullptr},
        {"cards list of a silent terminal",
         {"--terminal", "5", "cards", "list"},
         1,
         "O?: no valid answer: no reply within the time-out",
         nullptr},
        {"cards list failing mid-way",
         {"--terminal", "3", "cards", "list"},
         1,
         "terminal 3: 3 entries (incomplete)",
         nullptr},
        {"cards list failing mid-way --json",
         {"--json", "--terminal", "3", "cards", "list", "--csv", csv},
         1,
         "A?: no valid answer: malformed reply",
         "cards.incomplete.csv"},
        {"memory show of a silent terminal",
         {"--json", "--terminal", "1,5,2", "memory", "show"},
         1,
         "E?: no valid answer",
         nullptr},
        {"raw to a silent terminal",
         {"--json", "--terminal", "5", "raw", "E?"},
         1,
         "no reply within the time-out",
         nullptr},
        {"cards add",
         {"--terminal", "2", "cards", "add", "--CDA", "5000", "--FLG", "9"},
         0,
         "CDA 5000",
         nullptr},
        {"cards add --json",
         {"--json", "--terminal", "2", "cards", "add", "--CDA", "5001"},
         0,
         "\"added\":true",
         nullptr},
        {"cards delete-entry",
         {"--terminal", "2", "cards", "delete-entry", "5000"},
         0,
         "deleted 1 entry",
         nullptr},
        {"cards delete-entry of a card not held",
         {"--json", "--terminal", "2", "cards", "delete-entry", "999"},
         1,
         "999",
         nullptr},
        {"cards delete",
         {"--terminal", "1", "cards", "delete", "1000", "1005"},
         0,
         "deleted 6 entries",
         nullptr},
        {"cards clear", {"--terminal", "2", "cards", "clear", "--yes"}, 0, "terminal 2", nullptr},
        {"memory set",
         {"--json", "--terminal", "2", "memory", "set", "--CMX", "50", "--yes"},
         0,
         "\"written\":true",
         nullptr},
        {"memory set of a silent terminal",
         {"--terminal", "5", "memory", "set", "--CMX", "50", "--yes"},
         1,
         "E?: no valid answer",
         nullptr},
        {"clock reset",
         {"--json", "--terminal", "1", "clock", "reset", "--day", "24", "--month", "12", "--year",
          "2025", "--hour", "18", "--minute", "30", "--second", "5"},
         0,
         "\"year\":2025",
         nullptr},
        {"band set",
         {"--terminal", "2", "band", "set", "1", "2", "3", "4", "5", "6", "7", "8"},
         0,
         "terminal 2",
         nullptr},
        {"band get", {"--json", "--terminal", "2", "band", "get"}, 0, "\"band\"", nullptr},
        {"band get of a silent terminal",
         {"--terminal", "5", "band", "get"},
         1,
         "F?: no valid answer",
         nullptr},
        {"params set",
         {"--terminal", "2", "params", "set", "8", "7", "6", "5", "4", "3", "2", "1"},
         0,
         "terminal 2",
         nullptr},
        {"periods set",
         {"--terminal", "2", "periods", "set", "1", "2", "0800", "1700", "3"},
         0,
         "period 1",
         nullptr},
        {"prefix get refused",
         {"--json", "--terminal", "2", "prefix", "get", "9"},
         1,
         "prefix 9",
         nullptr},
        {"messages personal",
         {"--terminal", "2", "messages", "personal", "--all"},
         0,
         "terminal 2",
         nullptr},
        {"messages system",
         {"--json", "--terminal", "2", "messages", "system", "2"},
         1,
         "system message 2",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> direct = {"--port", Link("free")};
        std::vector<std::string> through = {"--port", Link("held")};
        for (const std::string& a : c.args) {
            direct.push_back(a == csv ? dir_ + "/direct-" + csv : a);
            through.push_back(a == csv ? dir_ + "/through-" + csv : a);
        }
        // Side by side: the two lines are apart.
        auto ownRun = Start(direct);
        auto viaRun = Start(through);
        const Ran own = Finish(std::move(ownRun));
        const Ran via = Finish(std::move(viaRun));
        EXPECT_EQ(own.status, c.status) << own.err;
        EXPECT_NE((own.out + own.err).find(c.says), std::string::npos) << own.out << own.err;
        EXPECT_EQ(via.status, own.status) << via.err;
        EXPECT_EQ(via.out, own.out);
        EXPECT_NE(via.err.find("is held by the service at"), std::string::npos) << via.err;
        // The same words, each run naming its own files.
        std::string viaErr = WithoutServiceNote(via.err);
        for (std::size_t at; (at = viaErr.find("/through-")) != std::string::npos;)
            viaErr.replace(at, 9, "/direct-");
        EXPECT_EQ(viaErr, own.err);
        if (c.file) {
            EXPECT_TRUE(std::filesystem::exists(dir_ + "/direct-" + c.file)) << c.file;
            EXPECT_EQ(FileText(dir_ + "/through-" + c.file), FileText(dir_ + "/direct-" + c.file));
        }
    }
    EXPECT_EQ(held_->Show(2).clock.year, 2030);
    EXPECT_EQ(held_->Show(2).clock.second, 5);
}

// --service sends the command to the service there, --port naming its line
// or a port it holds; a service that does not answer, a line it has not and a
// held port whose service is gone are said, with status 3.
TEST_F(ThroughServiceTest, ServiceChosenByUrlAndWhatCannotBeReachedIsSaid) {
    Serve();
    const Ran own = Run({"--port", Link("free"), "--json", "memory", "show"});
    ASSERT_EQ(own.status, 0) << own.err;
    for (const std::string& port : {std::string("front"), Link("held")}) {
        SCOPED_TRACE(port);
        const Ran via = Run({"--service", url_, "--port", port, "--json", "memory", "show"});
        EXPECT_EQ(via.status, 0) << via.err;
        EXPECT_EQ(via.out, own.out);
    }

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"nothing listens",
         {"--service", "http://127.0.0.1:1", "--port", "front", "memory", "show"},
         3,
         "the service at http://127.0.0.1:1 cannot be reached: nothing listens there"},
        {"no such line",
         {"--service", url_, "--port", "back", "memory", "show"},
         3,
         "the site has no line \"back\""},
        {"no address",
         {"--service", "gate-1", "--port", "front", "memory", "show"},
         3,
         "\"gate-1\" is not the address of a service"},
        {"no line named",
         {"--service", url_, "memory", "show"},
         2,
         "--service: give --port with the line's name"},
        {"a poll of the service's line",
         {"--port", Link("held"), "poll"},
         3,
         "; the service at " + url_ + " polls this line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = Run(c.args);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    }
}

// An https service: on this machine the program trusts the certificate that
// the service's record names (signed by the site's own authority, for names
// that are not the loopback's); by --service, the authority --ca gives, and the
// URL's host must be one the certificate is for.
TEST_F(ThroughServiceTest, AnHttpsServiceIsCheckedByItsOwnCertificateOrTheAuthorityGiven) {
    const auto openssl = [&](const std::vector<std::string>& args) {
        const std::string out = dir_ + "/openssl.out";
        Process make(PX3700_OPENSSL, args, out);
        ASSERT_EQ(make.Wait(), 0) << FileText(out);
    };
    const std::string ca = dir_ + "/ca.crt", crt = dir_ + "/site.crt", key = dir_ + "/site.key";
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
             "/CN=Site authority", "-keyout", dir_ + "/ca.key", "-out", ca});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=gate-1.invalid", "-keyout", key,
             "-out", dir_ + "/site.csr"});
    std::ofstream(dir_ + "/site.ext") << "subjectAltName=DNS:gate-1.invalid,DNS:localhost\n";
    openssl({"x509", "-req", "-in", dir_ + "/site.csr", "-CA", ca, "-CAkey", dir_ + "/ca.key",
             "-CAcreateserial", "-days", "1", "-extfile", dir_ + "/site.ext", "-out", crt});
    ASSERT_FALSE(HasFatalFailure()) << "the certificates were not made";
    Serve({{"certificate", crt}, {"key", key}});
    const Ran own = Run({"--port", Link("free"), "--json", "memory", "show"});
    ASSERT_EQ(own.status, 0) << own.err;

    const std::string byName = "https://localhost:" + std::to_string(port_);
    const std::string unverified = "its certificate cannot be verified";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says; // in stderr; for status 0 the output is the line's own
    };
    const Case cases[] = {
        {"the held port, by the service's own certificate",
         {"--port", Link("held"), "--json", "memory", "show"},
         0,
         "is held by the service at " + url_},
        {"by a name of the certificate, its authority given",
         {"--service", byName, "--ca", ca, "--port", "front", "--json", "memory", "show"},
         0,
         ""},
        {"by a name of the certificate, no authority",
         {"--service", byName, "--port", "front", "memory", "show"},
         3,
         unverified},
        {"by an address the certificate is not for",
         {"--service", url_, "--ca", ca, "--port", "front", "memory", "show"},
         3,
         unverified},
        {"an authority that is no file",
         {"--service", byName, "--ca", dir_ + "/none.crt", "--port", "front", "memory", "show"},
         2,
         "--ca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = Run(c.args);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        if (c.status == 0) {
            EXPECT_EQ(ran.out, own.out);
        }
    }

    // The certificate its record names gone: said, nothing sent in the clear.
    std::filesystem::rename(crt, crt + ".moved");
    const Ran gone = Run({"--port", Link("held"), "memory", "show"});
    EXPECT_EQ(gone.status, 3) << gone.err;
    EXPECT_NE(gone.err.find("the service's certificate " + crt + " cannot be read"),
              std::string::npos)
        << gone.err;
}

// A port held by a process whose record leads nowhere (a service stopped
// hard, a configuration that lists the port no more or cannot be read): the
// port's holder and what became of the record are both said, status 3.
TEST_F(ThroughServiceTest, AHeldPortWhoseServiceCannotTakeTheCommandSaysWhy) {
    const int fd = ::open(Link("free").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    struct Case {
        const char* name;
        std::string port; // the configuration's line's port; empty: no configuration
        std::string says;
    };
    const Case cases[] = {
        {"its API does not answer", Link("free"),
         "; the service at http://127.0.0.1:1 cannot be reached: nothing listens there"},
        {"no line on the port", Link("held"),
         "; the service at http://127.0.0.1:1: its configuration " + dir_ +
             "/site.json lists no line on this port"},
        {"no configuration", "",
         "; the service at http://127.0.0.1:1: its configuration cannot be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ + "/site.json");
        if (!c.port.empty())
            std::ofstream(dir_ + "/site.json")
                << json{{"lines", {{{"name", "front"}, {"port", c.port}, {"terminals", {1}}}}}}
                       .dump();
        std::ofstream(dir_ + "/api-" + std::to_string(::getpid()) + ".json") << json{
            {"pid", ::getpid()},
            {"url", "http://127.0.0.1:1"},
            {"config", dir_ + "/site.json"},
            {"token_file", dir_ + "/api-token"}}.dump();
        const Ran ran = Run({"--port", Link("free"), "memory", "show"});
        EXPECT_EQ(ran.status, 3);
        EXPECT_NE(ran.err.find("cannot open " + Link("free") + ": held by another process (PID " +
                               std::to_string(::getpid())),
                  std::string::npos)
            << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    }
    ::close(fd);
}

// A command that changes a terminal needs the service's token: without the
// file it is refused before anything is sent, naming the file; with a token
// the service does not know, the service refuses it. Reads from this machine
// go without it. The terminal's clock tells whether anything reached it.
TEST_F(ThroughServiceTest, AWriteWithoutTheTokenIsRefusedAndReachesNoTerminal) {
    Serve();
    const std::string elsewhere = dir_ + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::vector<std::string> set = {
        "--service", url_,   "--port", "front", "clock",    "set", "--day",    "1", "--month", "2",
        "--year",    "2031", "--hour", "3",     "--minute", "4",   "--second", "5"};
    const Ran missing = Run(set, elsewhere);
    EXPECT_EQ(missing.status, 3) << missing.err;
    EXPECT_NE(missing.err.find("cannot read the service's token " + elsewhere +
                               "/api-token: no such file"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("`clock set` changes the terminal and needs it"), std::string::npos)
        << missing.err;

    std::ofstream(elsewhere + "/api-token") << "not-the-service-token\n";
    ::chmod((elsewhere + "/api-token").c_str(), 0640);
    const Ran wrong = Run(set, elsewhere);
    EXPECT_EQ(wrong.status, 3) << wrong.err;
    EXPECT_NE(wrong.err.find("refused the request: a change needs the service's token"),
              std::string::npos)
        << wrong.err;
    EXPECT_NE(held_->Show(1).clock.year, 2031) << "the clock was set without the token";

    const Ran read =
        Run({"--service", url_, "--port", "front", "memory", "show"}, dir_ + "/nowhere");
    EXPECT_EQ(read.status, 0) << read.err;

    const Ran allowed = Run(set);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(held_->Show(1).clock.year, 2031);
}

// An error of the host engine goes through the API's JSON and comes back the
// same: its kind, its reason, and its bytes, Latin-1 above 0x7F and NUL too.
TEST(ErrorJsonTest, EveryKindComesBackWithItsReasonAndBytes) {
    namespace host = px3700::host;
    const std::string bytes("L001:E,9,\xE9\xFF\x00\r", 13);
    for (int c = 0; c <= static_cast<int>(host::Errc::wrong_terminal); ++c) {
        const host::Error sent(static_cast<host::Errc>(c), -7 * c, bytes);
        const auto text =
            nlohmann::ordered_json::parse(px3700::service::ErrorJson("A?", sent).dump());
        const auto back = px3700::service::ErrorFromJson(text);
        ASSERT_TRUE(back) << text.dump();
        EXPECT_EQ(back->command, "A?");
        EXPECT_EQ(back->error.code, sent.code) << text.dump();
        EXPECT_EQ(back->error.reason, sent.reason);
        EXPECT_EQ(back->error.detail(), bytes);
    }
    for (const char* bad : {R"({"kind": "no_such_kind"})", R"({"kind": "timeout", "reason": "9"})",
                            R"({"kind": "timeout", "bytes": 9})", R"([])"})
        EXPECT_FALSE(px3700::service::ErrorFromJson(nlohmann::ordered_json::parse(bad))) << bad;
}

} // namespace
