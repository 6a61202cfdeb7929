// The px3700 program end to end, as a site runs it: the built binary against
// simulated terminals on a pseudo-terminal, its output and its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Framed.h"
#include "OutputLines.h"
#include "Program.h"
#include "PtyTerminal.h"
#include "Px3700.h"
#include "SimulatedLine.h"
#include "TempFolder.h"

namespace {

using px3700::testing::Finished;
using px3700::testing::Program;
using px3700::testing::SimulatedLine;
using Strings = std::vector<std::string>;

// A door: two card reads waiting (4711 on the direction-1 side, 815 on the
// other), a clock that stands still, two entries in the card memory.
constexpr char kDoor[] = R"({"terminals": [{
    "number": 1,
    "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}, {"FGA": 0, "TPA": 2, "CDA": 815}],
    "clock": {"day": 2, "month": 6, "year": 2025, "hour": 10, "minute": 15, "second": 0,
              "weekday": 1},
    "cards": [{"FLG": 9, "TYP": 1, "CDA": 1200, "PIN": 1234},
              {"FLG": 6, "TYP": 1, "CDA": 1201, "PIN": 4321, "CRD": -7}],
    "memoryConfig": {"LFN": 2, "CMN": 100},
    "bandChars": [1, 2, 3, 4, 5, 6, 7, 8],
    "prefixes": {"1": 34},
    "personalMessages": [{"TPM": 1, "CDM": 1200, "MSU": 7}, {"TPM": 2, "CDM": 1201, "MSU": 8}],
    "systemMessages": ["Puerta abierta", "Puerta forzada"]
}]})";

constexpr char kTransits[] = R"({"terminals": [{
    "number": 1,
    "transits": [
        {"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625", "CTT": "080312", "ETT": "0"},
        {"FGT": "0", "TPT": "1", "CDT": "1201", "O": "2", "DTT": "020625", "CTT": "081544", "ETT": "0"},
        {"FGT": "8", "TPT": "2", "CDT": "1202", "O": "1", "DTT": "020625", "CTT": "090000", "ETT": "3"}
    ]
}]})";

constexpr char kTwoTerminals[] = R"({"terminals": [
    {"number": 1, "transits": [{"FGT": "8", "TPT": "1", "CDT": "11", "O": "1", "DTT": "1", "CTT": "1", "ETT": "0"}]},
    {"number": 7, "alarm": true}
]})";

constexpr char kSilent[] = R"({"terminals": [{"number": 1, "fault": {"kind": "silence"}}]})";

constexpr char kAllow[] = "card,TPR,PNR,message\n4711,5,3,Bienvenido\n1200,1,1,Hola\n";

// A temporary folder for the files of one test.
using Folder = px3700::testing::TempFolder;

// "{port}" and "{dir}" in an argument stand for the line's path and the folder.
Strings Expand(const Strings& args, const std::string& port, const std::string& dir) {
    Strings out;
    for (std::string a : args) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{port}", port}, {"{dir}", dir}}) {
            for (std::size_t at = a.find(key); at != std::string::npos; at = a.find(key))
                a.replace(at, key.size(), value);
        }
        out.push_back(a);
    }
    return out;
}

// Each fragment found in text, in this order.
::testing::AssertionResult InOrder(const std::string& text, const Strings& fragments) {
    std::size_t from = 0;
    for (const std::string& f : fragments) {
        const std::size_t at = text.find(f, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) \"" << f << "\" in:\n"
                                                 << text;
        from = at + f.size();
    }
    return ::testing::AssertionSuccess();
}

using px3700::testing::JsonLines;

using Check = std::function<void(px3700::sim::Line&, const Finished&, const Folder&)>;

// A terminal that holds nothing: no message, no prefix.
constexpr char kEmpty[] = R"({"terminals": [{"number": 1}]})";

// The person's text carries no raw reply.
void NoRawReply(px3700::sim::Line&, const Finished& f, const Folder&) {
    EXPECT_EQ(f.err.find("L001:"), std::string::npos) << f.err;
    EXPECT_EQ(f.out.find("L001:"), std::string::npos) << f.out;
}

struct Case {
    const char* name;
    const char* scenario;
    Strings args;
    int status;
    Strings out; // fragments of stdout, in order
    Strings err; // fragments of stderr, in order
    Check check;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class ProgramCase : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramCase, PrintsAndEndsAsExpected) {
    const Case& c = GetParam();
    SimulatedLine line(c.scenario);
    Folder dir;
    dir.Write("allow.csv", kAllow);
    dir.Write("silent.json", kSilent);
    dir.Write("memory.json", "{\"RMS\": 4}\n");
    const Finished f = px3700::testing::Run(Expand(c.args, line.Path(), dir.Path()));
    EXPECT_EQ(f.status, c.status) << "stdout:\n" << f.out << "stderr:\n" << f.err;
    EXPECT_TRUE(InOrder(f.out, c.out));
    EXPECT_TRUE(InOrder(f.err, Expand(c.err, line.Path(), dir.Path())));
    if (c.check)
        line.With([&](px3700::sim::Line& l) { c.check(l, f, dir); });
}

const Case kPollCases[] = {
    {"TransitDownloadedAndAcknowledged",
     kTransits,
     {"--port", "{port}", "poll", "--transits", "{dir}/transits.jsonl"},
     0,
     {"terminal 1  transit  FGT 8  TPT 1  CDT 1200  O 1  DTT 020625  CTT 080312  ETT 0", "summary",
      "terminal  rounds  transits  admitted  refused  alarms  errors"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).transits.size(), 2u) << "the first one acknowledged";
     }},
    {"AdmittedCardOpensThePassageAndItsTransitFollows",
     kDoor,
     {"--port", "{port}", "poll", "--allow", "{dir}/allow.csv", "--transits",
      "{dir}/transits.jsonl", "--count", "3", "--interval", "0"},
     0,
     {"terminal 1  card 4711  admitted  TPR 5  PNR 3  \"Bienvenido\"  passage opened (direction 1)",
      "terminal 1  card 815  refused  \"Not allowed\"",
      "terminal 1  transit  FGT 8  TPT 1  CDT 4711  O 1  DTT 020625  CTT 101500  ETT 5"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         const px3700::sim::Terminal& t = l.At(1);
         ASSERT_EQ(t.verdicts.size(), 2u);
         EXPECT_TRUE(t.verdicts[0].admitted);
         EXPECT_EQ(t.verdicts[0].TPR, 5);
         EXPECT_EQ(t.verdicts[0].PNR, 3);
         EXPECT_EQ(t.verdicts[0].message, "Bienvenido");
         EXPECT_FALSE(t.verdicts[1].admitted);
         EXPECT_TRUE(t.transits.empty());
     }},
    {"RefusedCardCarriesTheRefusalMessageInLatin1AndOpensNothing",
     kDoor,
     {"--port", "{port}", "poll", "--count", "3", "--interval", "0", "--refuse-message",
      "Tarjeta no válida"},
     0,
     {"card 4711  refused  \"Tarjeta no válida\"", "card 815  refused", "nothing to report"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         const px3700::sim::Terminal& t = l.At(1);
         ASSERT_EQ(t.verdicts.size(), 2u);
         EXPECT_FALSE(t.verdicts[0].admitted);
         EXPECT_EQ(t.verdicts[0].message, "Tarjeta no v\xE1lida");
         EXPECT_TRUE(t.transits.empty());
         EXPECT_FALSE(t.awaitingPassage.has_value());
     }},
    {"JsonLinesAndTheSummary",
     kDoor,
     {"--port", "{port}", "--json", "poll", "--allow", "{dir}/allow.csv", "--transits",
      "{dir}/transits.jsonl", "--count", "4", "--interval", "0"},
     0,
     {R"({"event":"card","terminal":1,"FGA":8,"TPA":1,"CDA":4711,"verdict":"admitted")",
      R"({"event":"card","terminal":1,"FGA":0,"TPA":2,"CDA":815,"verdict":"refused")",
      R"({"event":"transit","terminal":1,"FGT":"8","TPT":"1","CDT":"4711")",
      R"({"event":"idle","terminal":1,"time":")",
      R"({"event":"summary","terminal":1,"rounds":4,"transits":1,"admitted":1,"refused":1,"alarms":0,"errors":0,"time":")"},
     {},
     [](px3700::sim::Line&, const Finished& f, const Folder&) {
         const auto objects = JsonLines(f.out);
         EXPECT_EQ(objects.size(), 5u) << "one object per line, nothing else";
         for (const nlohmann::json& o : objects)
             EXPECT_TRUE(o.contains("time")) << o;
     }},
    {"TerminalsPolledInTurnWithAnAlarm",
     kTwoTerminals,
     {"--port", "{port}", "--terminal", "1,7", "poll", "--transits", "{dir}/transits.jsonl",
      "--count", "2", "--interval", "0"},
     0,
     {"terminal 1  transit  FGT 8", "terminal 7  ALARM", "terminal 1  nothing to report",
      "terminal 7  nothing to report", "summary",
      "1         2       1         0         0        0       0",
      "7         2       0         0         0        1       0"},
     {},
     {}},
    // Nowhere to keep transits: the poll only looks. The terminal keeps every
    // transit and sends the first again at each poll, shown as the same one.
    {"ALookLeavesEveryTransitOnItsTerminal",
     kTransits,
     {"--port", "{port}", "poll", "--count", "3", "--interval", "0"},
     0,
     {"terminal 1  transit  FGT 8  TPT 1  CDT 1200  O 1  DTT 020625  CTT 080312  ETT 0  (left on "
      "the terminal)\n",
      "terminal 1  the same transit again (CDT 1200  DTT 020625  CTT 080312), still on the "
      "terminal\n",
      "terminal 1  the same transit again", "summary",
      "1         3       1         0         0        0       0",
      "1 transit shown and left on its terminal, not acknowledged (--transits FILE or --store "
      "takes them)\n"},
     {"px3700: transits are only shown: they stay on their terminals, not acknowledged "
      "(--transits FILE or --store takes them)\n",
      "px3700: no allow list: every card read is refused (--allow FILE or --store decides "
      "them)\n"},
     [](px3700::sim::Line& l, const Finished& f, const Folder&) {
         EXPECT_EQ(l.At(1).transits.size(), 3u) << "no transit acknowledged";
         EXPECT_EQ(f.out.find("CDT 1201"), std::string::npos) << f.out;
     }},
    {"ALookInJsonSaysSoInNotices",
     kTransits,
     {"--port", "{port}", "--json", "poll", "--count", "2", "--interval", "0"},
     0,
     {R"({"event":"notice","notice":"transits_left","message":"transits are only shown)",
      R"({"event":"notice","notice":"cards_refused","message":"no allow list)",
      R"({"event":"transit","terminal":1,"FGT":"8","TPT":"1","CDT":"1200")",
      R"("acknowledged":false,"seen_before":false)",
      R"({"event":"transit","terminal":1,"FGT":"8","TPT":"1","CDT":"1200")",
      R"("acknowledged":false,"seen_before":true)",
      R"({"event":"summary","terminal":1,"rounds":2,"transits":1,)",
      R"({"event":"notice","notice":"transits_left","left":1,"message":"1 transit shown)"},
     {},
     [](px3700::sim::Line& l, const Finished& f, const Folder&) {
         EXPECT_EQ(JsonLines(f.out).size(), 6u) << f.out;
         EXPECT_EQ(l.At(1).transits.size(), 3u);
     }},
};
INSTANTIATE_TEST_SUITE_P(Poll, ProgramCase, ::testing::ValuesIn(kPollCases),
                         [](const auto& test) { return std::string(test.param.name); });

const Case kCommandCases[] = {
    {"CardsList",
     kDoor,
     {"--port", "{port}", "cards", "list"},
     0,
     {"FLG   TYP   CDA   PIN   GIS   MES   ANS   ORS   MIS   SES   REV   CRD",
      "9     1     1200  1234  0     0     0     0     0     0     0     0",
      "6     1     1201  4321  0     0     0     0     0     0     0     -7",
      "terminal 1: 2 entries"},
     {},
     {}},
    {"CardsAddOne",
     kDoor,
     {"--port", "{port}", "cards", "add", "--CDA", "5000", "--FLG", "12", "--CRD", "-1"},
     0,
     {"terminal 1  CDA 5000  added (3 entries held)"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         ASSERT_EQ(l.At(1).cards.size(), 3u);
         EXPECT_EQ(l.At(1).cards[2],
                   (px3700::sim::CardEntry{12, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
     }},
    {"CardsAddBelowTheMinimumIsRefused",
     kDoor,
     {"--port", "{port}", "cards", "add", "--CDA", "99"},
     1,
     {"terminal 1  CDA 99  refused: card code below the minimum"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).cards.size(), 2u);
     }},
    {"CardsDelete",
     kDoor,
     {"--port", "{port}", "cards", "delete", "1200", "1200"},
     0,
     {"terminal 1  deleted 1 entry"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         ASSERT_EQ(l.At(1).cards.size(), 1u);
         EXPECT_EQ(l.At(1).cards[0][2], 1201);
     }},
    // A card named that is not there ends with status 1, as allow remove's.
    {"CardsDeleteEntryOfACardNotThere",
     kDoor,
     {"--port", "{port}", "cards", "delete-entry", "999"},
     1,
     {},
     {"terminal 1: card 999 is not in the card memory; nothing was deleted\n"},
     [](px3700::sim::Line& l, const Finished& f, const Folder&) {
         EXPECT_EQ(l.At(1).cards.size(), 2u);
         EXPECT_EQ(f.out, "");
     }},
    {"CardsDeleteEntry",
     kDoor,
     {"--port", "{port}", "cards", "delete-entry", "1201"},
     0,
     {"terminal 1  deleted 1 entry"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         ASSERT_EQ(l.At(1).cards.size(), 1u);
         EXPECT_EQ(l.At(1).cards[0][2], 1200);
     }},
    {"CardsClearDeletesEveryEntry",
     kDoor,
     {"--port", "{port}", "cards", "clear", "--yes"},
     0,
     {"terminal 1  deleted 2 entries"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_TRUE(l.At(1).cards.empty());
     }},
    {"MemoryShow",
     kDoor,
     {"--port", "{port}", "--json", "memory", "show"},
     0,
     {R"({"command":"memory show","terminal":1,"FMC":0,"MAC":1000,"LFN":2,"NCR":2,"CMN":100,"CMX":0,"NBN":0,"NMP":0,"NFA":0,"RMS":0,"MCA":0,"MCR":0})"},
     {},
     {}},
    {"MemorySetKeepsWhatIsNotGiven",
     kDoor,
     {"--port", "{port}", "memory", "set", "--MCA", "2", "--MCR", "3"},
     0,
     {"terminal 1  memory configuration written; nothing was wiped"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         const px3700::sim::MemoryConfig& m = l.At(1).memory;
         EXPECT_EQ(m.MCA, 2);
         EXPECT_EQ(m.MCR, 3);
         EXPECT_EQ(m.LFN, 2);
         EXPECT_EQ(m.CMN, 100);
         EXPECT_EQ(l.At(1).cards.size(), 2u);
     }},
    {"MemorySetFromAFile",
     kDoor,
     {"--port", "{port}", "memory", "set", "--file", "{dir}/memory.json", "--yes"},
     0,
     {"terminal 1  memory configuration written; the transit memory was wiped"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).memory.RMS, 4);
         EXPECT_EQ(l.At(1).memory.LFN, 2);
     }},
    {"ClockResetToGivenValues",
     kDoor,
     {"--port", "{port}", "clock", "reset", "--day", "24", "--month", "12", "--year", "2025",
      "--hour", "18", "--minute", "30", "--second", "5"},
     0,
     {"terminal 1  clock reset to 24/12/2025 18:30:05"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         const px3700::sim::Clock& c = l.At(1).clock;
         EXPECT_EQ(std::vector<int>({c.day, c.month, c.year, c.hour, c.minute, c.second}),
                   std::vector<int>({24, 12, 2025, 18, 30, 5}));
         EXPECT_EQ(c.weekday, 1) << "K leaves the weekday";
     }},
    {"ClockSetFindsTheWeekday",
     kDoor,
     {"--port", "{port}", "clock", "set", "--day", "24", "--month", "12", "--year", "2025",
      "--hour", "18", "--minute", "30", "--second", "5"},
     0,
     {"terminal 1  clock set to 24/12/2025 18:30:05 (weekday 3)"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).clock.weekday, 3);
     }},
    {"ClockOnALeapDay",
     kDoor,
     {"--port", "{port}", "clock", "set", "--day", "29", "--month", "2", "--year", "2024", "--hour",
      "1", "--minute", "2", "--second", "3"},
     0,
     {"terminal 1  clock set to 29/02/2024 01:02:03 (weekday 4)"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).clock.day, 29);
     }},
    {"BandGet",
     kDoor,
     {"--port", "{port}", "band", "get"},
     0,
     {"terminal 1  band characters 1 2 3 4 5 6 7 8"},
     {},
     {}},
    {"BandSet",
     kDoor,
     {"--port", "{port}", "band", "set", "8", "7", "6", "5", "4", "3", "2", "-1"},
     0,
     {"terminal 1  band characters written"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).bandChars, (std::array<std::int32_t, 8>{8, 7, 6, 5, 4, 3, 2, -1}));
     }},
    {"ParamsSet",
     kDoor,
     {"--port", "{port}", "params", "set", "1", "2", "3", "4", "5", "6", "7", "8"},
     0,
     {"terminal 1  operation parameters written"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         EXPECT_EQ(l.At(1).operationParameters,
                   (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
     }},
    {"PeriodsSet",
     kDoor,
     {"--port", "{port}", "periods", "set", "4", "2", "0800", "Mañana", "3"},
     0,
     {"terminal 1  period 4 programmed"},
     {},
     [](px3700::sim::Line& l, const Finished&, const Folder&) {
         ASSERT_EQ(l.At(1).periods.count(4), 1u);
         EXPECT_EQ(l.At(1).periods.at(4).TextB, "Ma\xF1"
                                                "ana");
     }},
    {"PrefixGet",
     kDoor,
     {"--port", "{port}", "prefix", "get", "1"},
     0,
     {"terminal 1  prefix 1  34"},
     {},
     {}},
    {"PrefixUnknownIsRefused",
     kDoor,
     {"--port", "{port}", "prefix", "get", "5"},
     1,
     {},
     {"terminal 1: prefix 5: refused by the terminal: it holds no prefix 5\n"},
     NoRawReply},
    {"PersonalMessage",
     kDoor,
     {"--port", "{port}", "messages", "personal"},
     0,
     {"terminal  TPM  CDM   MSU", "1         1    1200  7"},
     {},
     {}},
    {"AllPersonalMessages",
     kDoor,
     {"--port", "{port}", "--json", "messages", "personal", "--all"},
     0,
     {R"({"command":"messages personal","terminal":1,"TPM":1,"CDM":1200,"MSU":7})",
      R"({"command":"messages personal","terminal":1,"TPM":2,"CDM":1201,"MSU":8})"},
     {},
     [](px3700::sim::Line&, const Finished& f, const Folder&) {
         EXPECT_EQ(JsonLines(f.out).size(), 2u) << "the read that found none is no message";
     }},
    {"SystemMessage",
     kDoor,
     {"--port", "{port}", "messages", "system", "2"},
     0,
     {"terminal 1  system message 2  \"Puerta forzada\""},
     {},
     {}},
    {"SystemMessageOutOfRange",
     kDoor,
     {"--port", "{port}", "messages", "system", "3"},
     1,
     {},
     {"terminal 1: system message 3: refused by the terminal: it holds no message 3\n"},
     NoRawReply},
    // A refusal reads as what it means for the command, not as the reply.
    {"AllPersonalMessagesOfAnEmptyTerminal",
     kEmpty,
     {"--port", "{port}", "messages", "personal", "--all"},
     0,
     {"terminal 1  no personal message\n"},
     {},
     NoRawReply},
    {"MemoryWriteRefused",
     kDoor,
     {"--port", "{port}", "memory", "set", "--CMX", "50", "--yes"},
     1,
     {},
     {"terminal 1: memory configuration: refused by the terminal: its memory is full or the "
      "values are incorrect; nothing was written\n"},
     NoRawReply},
    {"RawPrintsTheReply",
     kTwoTerminals,
     {"--port", "{port}", "--terminal", "7", "raw", "I"},
     0,
     {"terminal 7  L007:A,"},
     {},
     {}},
    {"RawRefused",
     kDoor,
     {"--port", "{port}", "raw", "U"},
     1,
     {"terminal 1  L001:E,9,"},
     {"terminal 1: U: refused by the terminal"},
     {}},
    {"TraceShowsTheConversation",
     kDoor,
     {"--port", "{port}", "--trace", "raw", "O?"},
     0,
     {"terminal 1  L001:X,"},
     {"> T001 L001:O?,0465\\r\n", "< T001 L001:X,", "\\r code X\n"},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Commands, ProgramCase, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every refusal reads as the terminal's reason for that command, in words; the
// reply itself is for a program, in the JSON object.
struct RefusalCase {
    const char* name;
    Strings args; // after --port PORT
    std::string said;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsToldInWords) {
    const RefusalCase& c = GetParam();
    px3700::testing::RefusingTerminal terminal;
    Strings args = {"--port", terminal.Path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished f = px3700::testing::Run(args);
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    EXPECT_EQ(f.err, "px3700: terminal 1: " + c.said + "\n");
    EXPECT_EQ(f.out, "");

    args.insert(args.begin() + 2, "--json");
    f = px3700::testing::Run(args);
    const auto objects = JsonLines(f.out);
    ASSERT_EQ(objects.size(), 1u) << f.out;
    const nlohmann::json error = objects[0].value("error", nlohmann::json::object());
    EXPECT_EQ(error.value("code", ""), "refused") << objects[0];
    EXPECT_EQ(error.value("message", ""), c.said) << objects[0];
    EXPECT_EQ(error.value("reply", "").rfind("L001:E,9,", 0), 0u) << objects[0];
}

const RefusalCase kRefusalCases[] = {
    {"BandSet",
     {"band", "set", "1", "2", "3", "4", "5", "6", "7", "8"},
     "band characters: refused by the terminal: it does not take these band characters; nothing "
     "was written"},
    {"ParamsSet",
     {"params", "set", "1", "2", "3", "4", "5", "6", "7", "8"},
     "operation parameters: refused by the terminal: it does not take these operation "
     "parameters; nothing was written"},
    {"BandGet",
     {"band", "get"},
     "band characters: refused by the terminal: it gives no band characters"},
    {"ClockSet",
     {"clock", "set", "--day", "24", "--month", "12", "--year", "2025", "--hour", "18", "--minute",
      "30", "--second", "5"},
     "clock set to 24/12/2025 18:30:05: refused by the terminal: the time is incorrect"},
    {"PeriodsSet",
     {"periods", "set", "4", "2", "0800", "x", "3"},
     "period 4: refused by the terminal: the period's values are incorrect"},
};
INSTANTIATE_TEST_SUITE_P(Program, Refusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Bad command lines and bad files: exit status 2, a message that names the
// option or the file and line, and nothing on the line.
struct UsageCase {
    const char* name;
    Strings args;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const UsageCase& c) {
    return os << c.name;
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, EndsWithStatus2AndSendsNothing) {
    const UsageCase& c = GetParam();
    SimulatedLine line(kDoor);
    Folder dir;
    dir.Write("allow.csv", "4711,5,3,Hola\n\n# a comment\n815,5,x,Adios\n");
    dir.Write("cards.csv", "CDA,FLG\n5000,1\n5001,2,3\n");
    dir.Write("memory.json", "{\n  \"RMS\": 4,\n  \"NFA\": 1.5\n}\n");
    dir.Write("unknown.json", "{\"RMS\": 4,\n\"XYZ\": 1}\n");
    dir.Write("rms.json", "{\"RMS\": 4}\n");
    dir.Write("empty.csv", "");
    dir.Write("header.csv", "CDA,FLG\n");
    dir.Write("empty.json", "{}\n");
    dir.Write("huge.json", "{\"RMS\": 1E400}\n");
    dir.Write("deep.json",
              "{\"RMS\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n");
    ASSERT_EQ(mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0);
    Strings args = {"--port", "{port}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = px3700::testing::Run(Expand(args, line.Path(), dir.Path()));
    EXPECT_EQ(f.status, 2) << f.err;
    EXPECT_EQ(f.err.rfind("px3700: ", 0), 0u) << f.err;
    EXPECT_TRUE(InOrder(f.err, Expand({c.message}, line.Path(), dir.Path())));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(line.Received(), Strings{});
}

const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "give a command: poll, cards"},
    {"UnknownCommand", {"frobnicate"}, "frobnicate"},
    {"NoCommandInAGroup",
     {"cards"},
     "cards: give a command: list, add, delete, delete-entry, clear"},
    {"MistypedCommand", {"pol"}, "unknown command \"pol\"; did you mean \"poll\"?"},
    {"UnknownOption", {"poll", "--often"}, "poll: unknown option \"--often\""},
    // A mistyped option is named as one, its value not taken for a command.
    {"MistypedGlobalOption",
     {"--prot", "desk.tty", "poll"},
     "px3700: unknown option \"--prot\"; did you mean \"--port\"?"},
    {"MistypedOptionOfACommand",
     {"poll", "--cuont=3"},
     "px3700: poll: unknown option \"--cuont\"; did you mean \"--count\"?"},
    {"CountZero", {"poll", "--count", "0"}, "--count: 0 is not a whole number from 1"},
    {"CountNotANumber", {"poll", "--count", "many"}, "--count: many is not a whole number"},
    {"WatchAndCount", {"poll", "--watch", "--count", "2"}, "--watch excludes --count"},
    {"NegativeInterval",
     {"poll", "--interval", "-5"},
     "--interval: -5 is not a whole number from 0"},
    {"TerminalOutOfRange",
     {"--terminal", "1,1000", "poll"},
     "--terminal: 1000 is not a whole number from 0 to 999"},
    {"CardCodeAbove32Bits",
     {"cards", "add", "--CDA", "4294967296"},
     "--CDA: 4294967296 is not a whole number from -2147483648 to 2147483647"},
    {"CardCodeBelow32Bits",
     {"cards", "add", "--CDA", "-2147483649"},
     "--CDA: -2147483649 is not a whole number"},
    {"DeleteAbove32Bits",
     {"cards", "delete", "1", "2147483648"},
     "LAST: 2147483648 is not a whole number"},
    {"MemoryValueAbove32Bits",
     {"memory", "set", "--LFN", "99999999999"},
     "--LFN: 99999999999 is not a whole number"},
    {"SystemMessageAbove32Bits",
     {"messages", "system", "2147483648"},
     "N: 2147483648 is not a whole number"},
    {"CardsAddWithoutCardCode",
     {"cards", "add", "--FLG", "3"},
     "cards add: give the entry's --CDA"},
    {"CardsAddCsvAndValues",
     {"cards", "add", "--csv", "{dir}/cards.csv", "--CDA", "3"},
     "--csv excludes --CDA"},
    {"CardsAddEntryTooLong",
     {"cards", "add", "--CDA", "-2000000000", "--FLG", "-2000000000", "--TYP", "-2000000000",
      "--PIN", "-2000000000", "--GIS", "-2000000000", "--MES", "-2000000000"},
     "cards add: the entry does not fit one command"},
    {"BandSetSevenValues", {"band", "set", "1", "2", "3", "4", "5", "6", "7"}, "VALUES"},
    {"ClockWithoutValues", {"clock", "set"}, "clock: give --now, or --day"},
    {"ClockPartly",
     {"clock", "reset", "--day", "1", "--month", "2", "--year", "2025"},
     "clock: give --now, or --hour"},
    {"ClockNowAndValues", {"clock", "set", "--now", "--day", "3"}, "--now excludes --day"},
    {"PeriodTextWithAComma",
     {"periods", "set", "1", "2", "08,00", "1700", "3"},
     "TEXTA: a comma would split the text"},
    {"PeriodTextBeyondLatin1",
     {"periods", "set", "1", "2", "0800", "€", "3"},
     "TEXTB: not UTF-8 text of Latin-1 characters"},
    {"RawTooLong",
     {"raw", std::string(69, 'x')},
     "raw: the command text would be 69 characters, at most 68"},
    {"RawEmpty", {"raw", ""}, "raw: TEXT is empty"},
    {"RefusalTooLong",
     {"poll", "--refuse-message", std::string(70, 'm')},
     "--refuse-message: message too long"},
    {"AllowListMissing",
     {"poll", "--allow", "{dir}/missing.csv"},
     "--allow: {dir}/missing.csv: cannot be opened: No such file or directory"},
    {"AllowListADirectory",
     {"poll", "--allow", "{dir}"},
     "--allow: {dir}: not a regular file (a directory)"},
    {"AllowListADevice",
     {"poll", "--allow", "/dev/zero"},
     "--allow: /dev/zero: not a regular file (a character device)"},
    {"AllowListAFifo",
     {"poll", "--allow", "{dir}/fifo"},
     "--allow: {dir}/fifo: not a regular file (a FIFO)"},
    {"MemoryFileNumberOutOfRange",
     {"memory", "set", "--file", "{dir}/huge.json"},
     "{dir}/huge.json:1: not valid JSON: [json.exception.out_of_range.406] number overflow"},
    {"MemoryFileNestedTooDeep",
     {"memory", "set", "--file", "{dir}/deep.json"},
     "{dir}/deep.json:1: RMS: expected a whole number, found an array"},
    {"AllowListBadRow",
     {"poll", "--allow", "{dir}/allow.csv"},
     "{dir}/allow.csv:4: PNR \"x\" is not a whole number"},
    {"CardsCsvBadRow",
     {"cards", "add", "--csv", "{dir}/cards.csv"},
     "{dir}/cards.csv:3: expected 2 fields, found 3"},
    {"MemoryFileNotAWholeNumber",
     {"memory", "set", "--file", "{dir}/memory.json"},
     "{dir}/memory.json:3: NFA: 1.5 is not a whole number"},
    {"MemoryFileUnknownName",
     {"memory", "set", "--file", "{dir}/unknown.json"},
     "{dir}/unknown.json:2: unknown name \"XYZ\""},
    {"MemorySetNothing", {"memory", "set"}, "memory set: give at least one value"},
    {"ListCsvOfTwoTerminals",
     {"--terminal", "1,2", "cards", "list", "--csv", "{dir}/out.csv"},
     "--csv: give one --terminal"},
    {"DeleteRangeBackwards",
     {"cards", "delete", "20", "10"},
     "cards delete: FIRST 20 is above LAST 10"},
    {"SystemMessageZero",
     {"messages", "system", "0"},
     "N: 0 is no message number (they count from 1)"},
    {"YearOfTwoDigits",
     {"clock", "set", "--day", "2", "--month", "6", "--year", "25", "--hour", "1", "--minute", "2",
      "--second", "3"},
     "--year: 25 is not a year of four digits"},
    {"NoLeapDayIn2025",
     {"clock", "reset", "--day", "29", "--month", "2", "--year", "2025", "--hour", "1", "--minute",
      "2", "--second", "3"},
     "--day: 2025-2-29 is no date: month 2 of 2025 has 28 days"},
    {"MonthThirteen",
     {"clock", "reset", "--day", "1", "--month", "13", "--year", "2025", "--hour", "1", "--minute",
      "2", "--second", "3"},
     "--month: 13 is no month"},
    {"HourTwentyFour",
     {"clock", "reset", "--day", "1", "--month", "1", "--year", "2025", "--hour", "24", "--minute",
      "2", "--second", "3"},
     "--hour: 24 is not from 0 to 23"},
    {"WeekdayEight", {"clock", "set", "--now", "--weekday", "8"}, "--now excludes --weekday"},
    {"MemoryFlagsThatMayNotBeSetTogether",
     {"memory", "set", "--FMC", "17", "--yes"},
     "FMC 17: long codes (0x01) and mini memory (0x10) cannot be set together"},
    {"CardsClearWithoutYes", {"cards", "clear"}, "cards clear deletes every entry"},
    {"DryRunOfAReadingCommand",
     {"--dry-run", "band", "get"},
     "--dry-run: band get changes nothing"},
    {"EmptyCardsCsv",
     {"cards", "add", "--csv", "{dir}/empty.csv"},
     "--csv: {dir}/empty.csv holds no entries"},
    {"HeaderOnlyCardsCsv",
     {"cards", "add", "--csv", "{dir}/header.csv"},
     "--csv: {dir}/header.csv holds no entries"},
    {"EmptyAllowList",
     {"poll", "--allow", "{dir}/empty.csv"},
     "--allow: {dir}/empty.csv lists no card"},
    {"EmptyMemoryFile",
     {"memory", "set", "--file", "{dir}/empty.json"},
     "--file: {dir}/empty.json holds no values"},
    {"CardsListCsvInAMissingFolder",
     {"cards", "list", "--csv", "{dir}/no/such/dir/x.csv"},
     "--csv: cannot write {dir}/no/such/dir/x.csv: No such file or directory"},
    {"CardsListCsvThatIsAFolder",
     {"cards", "list", "--csv", "{dir}"},
     "--csv: cannot write {dir}: Is a directory"},
    {"CaptureInAMissingFolder",
     {"--capture", "{dir}/no/such/dir/x.pcap", "poll"},
     "--capture: cannot write {dir}/no/such/dir/x.pcap: No such file or directory"},
    {"TransitsFileCannotBeOpened",
     {"poll", "--transits", "{dir}/no/such/folder/t.jsonl"},
     "--transits: cannot open {dir}/no/such/folder/t.jsonl: No such file or directory"},
};
INSTANTIATE_TEST_SUITE_P(Program, UsageError, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// `memory show --json` read back by `memory set --file`: the program's own
// output is a file of values; the terminal is read before anything is
// written, so that values it already holds send nothing and need no --yes, and
// a change that wipes memory without --yes writes nothing (status 2).
struct MemoryFileCase {
    const char* name;
    std::function<std::string(std::string)> edit; // of the output of memory show --json
    Strings args;                                 // after memory set --file FILE
    int status;
    std::string said; // on stdout (status 0) or stderr
    bool written;     // whether a write of the configuration went out
    int rms, lfn;     // the terminal's values after it
};

std::ostream& operator<<(std::ostream& os, const MemoryFileCase& c) {
    return os << c.name;
}

// The output with one value replaced.
std::function<std::string(std::string)> Replace(const std::string& from, const std::string& to) {
    return [from, to](std::string text) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos)
            throw std::runtime_error("no " + from + " in " + text);
        return text.replace(at, from.size(), to);
    };
}

class MemoryFile : public ::testing::TestWithParam<MemoryFileCase> {};

TEST_P(MemoryFile, TheProgramsOwnOutputIsReadBack) {
    const MemoryFileCase& c = GetParam();
    SimulatedLine line(kDoor);
    Folder dir;
    const Finished shown =
        px3700::testing::Run({"--port", line.Path(), "--json", "memory", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string file = dir.Write("memory.json", c.edit(shown.out));
    const std::size_t before = line.Received().size();

    Strings args = {"--port", line.Path(), "memory", "set", "--file", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = px3700::testing::Run(args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_TRUE(InOrder(c.status == 0 ? f.out : f.err, {c.said}));
    Strings sent = line.Received();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    bool wrote = false;
    for (const std::string& frame : sent)
        wrote = wrote || frame.rfind("L001:E,", 0) == 0;
    EXPECT_EQ(wrote, c.written) << ::testing::PrintToString(sent);
    line.With([&](px3700::sim::Line& l) {
        EXPECT_EQ(l.At(1).memory.RMS, c.rms);
        EXPECT_EQ(l.At(1).memory.LFN, c.lfn);
        EXPECT_EQ(l.At(1).cards.size(), 2u) << "the card memory is kept";
    });
}

const MemoryFileCase kMemoryFileCases[] = {
    {"TheValuesHeldSendNothingWithoutYes",
     [](std::string text) { return text; },
     {},
     0,
     "terminal 1  memory configuration unchanged: it holds these values; nothing was sent",
     false,
     0,
     2},
    {"AChangeThatWipesNothingNeedsNoYes",
     Replace("\"MCA\":0", "\"MCA\":2"),
     {},
     0,
     "terminal 1  memory configuration written; nothing was wiped",
     true,
     0,
     2},
    {"AChangeThatWipesTheTransitsAsksForYes",
     Replace("\"RMS\":0", "\"RMS\":4"),
     {},
     2,
     "px3700: memory set: terminal 1: a change of these values wipes the transits on the "
     "terminal; give --yes to go on",
     false,
     0,
     2},
    {"AChangeThatWipesTheCardMemoryAsksForYes",
     [](std::string text) { return text; },
     {"--LFN", "3"},
     2,
     "px3700: memory set: terminal 1: a change of these values wipes the card memory, the "
     "periods, the personal messages and the transits on the terminal; give --yes to go on",
     false,
     0,
     2},
    {"AChangeGivenYesIsWritten",
     Replace("\"RMS\":0", "\"RMS\":4"),
     {"--yes"},
     0,
     "terminal 1  memory configuration written; the transit memory was wiped",
     true,
     4,
     2},
    {"TheOutputOfAnotherCommandIsRefused",
     Replace("\"memory show\"", "\"poll\""),
     {"--yes"},
     2,
     "memory.json:1: command: \"poll\" is not the output of memory show",
     false,
     0,
     2},
};
INSTANTIATE_TEST_SUITE_P(Program, MemoryFile, ::testing::ValuesIn(kMemoryFileCases),
                         [](const auto& test) { return std::string(test.param.name); });

// `memory show --json` of several terminals read back: each terminal gets its
// own line's values, read first, written only where they change something,
// and without --yes nothing at all while one of them would wipe memory.
constexpr char kThreeMemories[] = R"({"terminals": [
    {"number": 1, "memoryConfig": {"LFN": 2, "CMN": 100}},
    {"number": 2, "memoryConfig": {"LFN": 2, "CMN": 200}},
    {"number": 3, "memoryConfig": {"LFN": 2, "CMN": 300}}
]})";

struct SeveralMemoriesCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits; // "terminal":N's line: from, to
    Strings args;                                           // after memory set --file FILE
    int status;
    Strings said;         // on stdout (status 0) or stderr, in order
    Strings writtenHeads; // the heads of the writes sent ("L002:E,")
    std::array<int, 3> mca, rms;
    const char* only = nullptr; // the one terminal whose line the file keeps
};

std::ostream& operator<<(std::ostream& os, const SeveralMemoriesCase& c) {
    return os << c.name;
}

class SeveralMemories : public ::testing::TestWithParam<SeveralMemoriesCase> {};

TEST_P(SeveralMemories, EachTerminalGetsItsOwnLine) {
    const SeveralMemoriesCase& c = GetParam();
    SimulatedLine line(kThreeMemories);
    Folder dir;
    const Finished shown = px3700::testing::Run(
        {"--port", line.Path(), "--terminal", "1,2,3", "--json", "memory", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string text = shown.out;
    for (const auto& [key, change] : c.edits) {
        const std::size_t at =
            text.find(change.substr(0, change.find('>')), text.find("\"terminal\":" + key));
        ASSERT_NE(at, std::string::npos) << key << " " << change;
        const std::string from = change.substr(0, change.find('>'));
        text.replace(at, from.size(), change.substr(change.find('>') + 1));
    }
    if (c.only != nullptr) {
        std::istringstream lines(text);
        text.clear();
        for (std::string l; std::getline(lines, l);)
            if (l.find(std::string("\"terminal\":") + c.only + ",") != std::string::npos)
                text += l + "\n";
    }
    const std::string file = dir.Write("memory.json", text);
    const std::size_t before = line.Received().size();

    Strings args = {"--port", line.Path(), "memory", "set", "--file", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = px3700::testing::Run(args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_TRUE(InOrder(c.status == 0 ? f.out : f.err, c.said));
    Strings sent = line.Received();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    Strings writes;
    for (const std::string& frame : sent)
        if (frame.size() > 7 && frame.compare(4, 3, ":E,") == 0)
            writes.push_back(frame.substr(0, 7));
    EXPECT_EQ(writes, c.writtenHeads) << ::testing::PrintToString(sent);
    line.With([&](px3700::sim::Line& l) {
        for (int t = 1; t <= 3; ++t) {
            EXPECT_EQ(l.At(t).memory.MCA, c.mca[t - 1]) << "terminal " << t;
            EXPECT_EQ(l.At(t).memory.RMS, c.rms[t - 1]) << "terminal " << t;
            EXPECT_EQ(l.At(t).memory.CMN, 100 * t) << "terminal " << t << " keeps its own";
        }
    });
}

const SeveralMemoriesCase kSeveralMemoriesCases[] = {
    {"OnlyTheTerminalWhoseValuesChangeIsWritten",
     {{"2", "\"MCA\":0>\"MCA\":5"}},
     {},
     0,
     {"terminal 1  memory configuration unchanged: it holds these values; nothing was sent\n",
      "terminal 2  memory configuration written; nothing was wiped\n",
      "terminal 3  memory configuration unchanged"},
     {"L002:E,"},
     {0, 5, 0},
     {0, 0, 0}},
    {"AWipeOnOneTerminalWithoutYesWritesNoneOfThem",
     {{"1", "\"MCA\":0>\"MCA\":5"}, {"3", "\"RMS\":0>\"RMS\":4"}},
     {},
     2,
     {"px3700: memory set: terminal 3: a change of these values wipes the transits"},
     {},
     {0, 0, 0},
     {0, 0, 0}},
    {"WithYesEachIsWrittenWithItsOwnValues",
     {{"1", "\"MCA\":0>\"MCA\":5"}, {"3", "\"RMS\":0>\"RMS\":4"}},
     {"--yes"},
     0,
     {"terminal 1  memory configuration written; nothing was wiped\n",
      "terminal 2  memory configuration unchanged",
      "terminal 3  memory configuration written; the transit memory was wiped\n"},
     {"L001:E,", "L003:E,"},
     {5, 0, 0},
     {0, 0, 4}},
    {"TerminalPicksItsLineOutOfTheFile",
     {{"1", "\"MCA\":0>\"MCA\":5"}, {"3", "\"MCA\":0>\"MCA\":7"}},
     {"--terminal", "3"},
     0,
     {"terminal 3  memory configuration written; nothing was wiped\n"},
     {"L003:E,"},
     {0, 0, 7},
     {0, 0, 0}},
    // One terminal's line goes to that terminal, not to terminal 1.
    {"OneTerminalsLineGoesToItsTerminal",
     {{"2", "\"MCA\":0>\"MCA\":5"}},
     {},
     0,
     {"terminal 2  memory configuration written; nothing was wiped\n"},
     {"L002:E,"},
     {0, 5, 0},
     {0, 0, 0},
     "2"},
    {"ATerminalTheFileDoesNotHoldIsAUsageError",
     {{"1", "\"MCA\":0>\"MCA\":5"}},
     {"--terminal", "1,4"},
     2,
     {"holds no values for terminal 4 of --terminal"},
     {},
     {0, 0, 0},
     {0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Program, SeveralMemories, ::testing::ValuesIn(kSeveralMemoriesCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A bad scenario behind a simulated port is a usage error (status 2) naming the
// file, on either kind of simulated line; nothing aborts or overflows.
struct BadScenarioCase {
    const char* name;
    std::string text;    // "" for a FIFO in place of the file
    const char* message; // what follows "px3700: --port: FILE: "
};

std::ostream& operator<<(std::ostream& os, const BadScenarioCase& c) {
    return os << c.name;
}

class BadScenario : public ::testing::TestWithParam<BadScenarioCase> {};

TEST_P(BadScenario, EndsWithStatus2NamingTheFile) {
    Folder dir;
    const std::string scenario = dir.Path() + "/door.json";
    if (GetParam().text.empty()) {
        ASSERT_EQ(mkfifo(scenario.c_str(), 0600), 0);
    } else {
        dir.Write("door.json", GetParam().text);
    }
    for (const char* kind : {"sim:", "virtual:"}) {
        const Finished f = px3700::testing::Run({"--port", kind + scenario, "poll"});
        EXPECT_EQ(f.status, 2) << kind << " " << f.err;
        EXPECT_TRUE(InOrder(f.err, {"px3700: --port: " + scenario + ": " + GetParam().message}))
            << kind << " " << f.err;
    }
}

const BadScenarioCase kBadScenarios[] = {
    {"UnknownKey", R"({"terminals": [{"numbr": 1}]})", "terminals[0]: unknown key \"numbr\""},
    {"NumberOutOfRange", R"({"terminals": [{"number": 1E400}]})", "not valid JSON"},
    {"NestedTooDeep",
     R"({"terminals": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
     "not valid JSON: nested deeper than 64 levels"},
    {"Fifo", "", "not a regular file (a FIFO)"},
};
INSTANTIATE_TEST_SUITE_P(Port, BadScenario, ::testing::ValuesIn(kBadScenarios),
                         [](const auto& test) { return std::string(test.param.name); });

// An empty port name is a mistake, not a wish for the built-in line.
TEST(Port, AnEmptyPortNameEndsWithStatus2) {
    const Finished f = px3700::testing::Run({"--port", "", "poll"});
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "px3700: --port: the port name is empty\n");
    EXPECT_EQ(f.out, "");
}

// A port that cannot be opened: exit status 3, its path and the cause as the
// system knows it (more causes in PortTroubleTest).
TEST(Port, MissingDeviceEndsWithStatus3) {
    Folder dir;
    const std::string path = dir.Path() + "/ttyNONE";
    const Finished f = px3700::testing::Run({"--port", path, "poll"});
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(f.err, "px3700: cannot open " + path + ": no such device\n");
    EXPECT_EQ(f.out, "");
}

TEST(Port, FileThatIsNoTerminalEndsWithStatus3) {
    Folder dir;
    const std::string path = dir.Write("notes.txt", "not a serial port\n");
    const Finished f = px3700::testing::Run({"--port", path, "memory", "show"});
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(f.err, "px3700: cannot open " + path + ": not a serial device (a regular file)\n");
}

// This process's name, as the system lists a holder of a lock.
std::string OwnName() {
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}

TEST(Port, PortHeldByAnotherHostEndsWithStatus3) {
    SimulatedLine line(kDoor);
    TPx3700 other(nullptr);
    ASSERT_EQ(other.AbrePuerto(const_cast<char*>(line.Path().c_str())), 1);
    const Finished f = px3700::testing::Run({"--port", line.Path(), "poll"});
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(f.err, "px3700: cannot open " + line.Path() + ": held by another process (PID " +
                         std::to_string(::getpid()) + ", " + OwnName() + ")\n");
    EXPECT_EQ(line.Received(), Strings{});
}

// A poll that cannot open its port leaves no transits file behind, nor takes
// one that was there already.
TEST(Port, APollThatCannotOpenItsPortLeavesNoEmptyTransitsFile) {
    Folder dir;
    const std::string made = dir.Path() + "/new.jsonl";
    Finished f = px3700::testing::Run(
        {"--port", dir.Path() + "/no-such-device", "poll", "--transits", made});
    EXPECT_EQ(f.status, 3) << f.err;
    struct stat st {};
    EXPECT_NE(::stat(made.c_str(), &st), 0) << "left behind: " << made;

    const std::string held = dir.Write("held.jsonl", "");
    f = px3700::testing::Run(
        {"--port", dir.Path() + "/no-such-device", "poll", "--transits", held});
    EXPECT_EQ(f.status, 3) << f.err;
    EXPECT_EQ(::stat(held.c_str(), &st), 0) << "a file that was there stays";
}

// The built-in line: no --port, the example door, said so on stderr.
TEST(Port, WithoutAPortTheBuiltInDoorIsPolled) {
    const Finished f = px3700::testing::Run({"poll", "--count", "1"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(
        InOrder(f.err, {"px3700: no --port given: running on the built-in simulated line ("}));
    // Then what a look without a transits file or an allow list does, each once.
    EXPECT_TRUE(InOrder(f.err, {"\npx3700: transits are only shown: they stay on their terminals",
                                "\npx3700: no allow list: every card read is refused"}));
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 3) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  ", "summary"}));
}

// A terminal that does not answer: exit status 1 after the line's time-out,
// here on simulated time.
TEST(SilentTerminal, IsReportedWithStatus1) {
    Folder dir;
    dir.Write("silent.json", kSilent);
    const Finished f =
        px3700::testing::Run({"--port", "virtual:" + dir.Path() + "/silent.json", "poll"});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  error  no valid answer: no reply within the time-out",
                                "1         1       0         0         0        0       1"}));
    EXPECT_TRUE(InOrder(f.err, {"px3700: 1 error on the line"}));
}

// The same over a real pseudo-terminal: the line's own time-out, then the
// terminal is marked down and the program ends.
TEST(SilentTerminal, OverAPseudoTerminalIsReportedWithStatus1) {
    SimulatedLine line(kSilent);
    const Finished f = px3700::testing::Run({"--port", line.Path(), "poll"});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(
        InOrder(f.out, {"terminal 1  error  no valid answer: no reply within the time-out"}));
    EXPECT_TRUE(InOrder(f.err, {"px3700: 1 error on the line"}));
}

TEST(SilentTerminal, CommandEndsWithStatus1) {
    Folder dir;
    dir.Write("silent.json", kSilent);
    const Finished f = px3700::testing::Run(
        {"--port", "virtual:" + dir.Path() + "/silent.json", "memory", "show"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "px3700: terminal 1: E?: no valid answer: no reply within the time-out\n");
}

// A silent terminal is asked again only after its back-off, while the others
// keep their rounds; on simulated time: rounds 100 ms apart, the silent one
// first waits 250 ms for its reply, then 1 s before it is asked again.
TEST(SilentTerminal, DoesNotHoldTheOthers) {
    Folder dir;
    const std::string scenario = dir.Write("two.json", R"({"terminals": [
        {"number": 1}, {"number": 2, "fault": {"kind": "silence"}}]})");
    const Finished f = px3700::testing::Run({"--port", "virtual:" + scenario, "--terminal", "1,2",
                                             "poll", "--count", "5", "--interval", "100"});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 2  error  no valid answer: no reply within the time-out",
                                "summary", "1         5       0", "2         1       0"}))
        << "terminal 2 was asked once in five rounds";
}

// With --watch, a terminal going down and coming up again is said on stderr.
TEST(SilentTerminal, DownAndUpAgainAreSaidWhenWatching) {
    Folder dir;
    const std::string scenario = dir.Write("two.json", R"({"terminals": [
        {"number": 1},
        {"number": 2, "fault": {"kind": "silence", "remaining": 1},
         "transits": [{"FGT": "8", "TPT": "1", "CDT": "42", "O": "1", "DTT": "1", "CTT": "1",
                       "ETT": "0"}]}]})");
    Program program({"--port", "virtual:" + scenario, "--terminal", "1,2", "poll", "--watch"});
    ASSERT_TRUE(program.WaitForOutput("terminal 2  transit"));
    program.Signal(SIGTERM);
    const Finished f = program.Wait();
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(InOrder(f.err, {"px3700: terminal 2: down (no reply within the time-out); asked "
                                "again in 1 s\n",
                                "px3700: terminal 2: up again\n"}));
}

// The other end of the line goes away under a watching poll: the program says
// the line is lost and keeps trying to open it again, until it is stopped.
// The program opens the line through a symlink that goes before the simulator
// does: the freed pseudo-terminal number may be taken at once by another test's
// simulator, which the program must not reach.
TEST(LineLost, IsSaidAndThePollGoesOnUntilStopped) {
    auto line = std::make_unique<SimulatedLine>(kTransits);
    Folder dir;
    const std::string link = dir.Path() + "/line";
    ASSERT_EQ(::symlink(line->Path().c_str(), link.c_str()), 0);
    Program program({"--port", link, "poll", "--watch", "--interval", "1"});
    ASSERT_TRUE(program.WaitForOutput("terminal 1  transit"));
    ASSERT_EQ(::unlink(link.c_str()), 0);
    line.reset();
    ASSERT_TRUE(program.WaitForErrorOutput("px3700: line lost ("));
    program.Signal(SIGTERM);
    const Finished f = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(InOrder(f.err, {"px3700: line lost (", "); opening it again in 1 s\n",
                                "px3700: stopping now", "px3700: 1 error on the line"}));
    EXPECT_TRUE(InOrder(f.out, {"summary"}));
}

// A signal ends a wait at once: here the pause of a minute between two rounds.
TEST(Stopping, ASignalEndsTheWaitUnderWay) {
    SimulatedLine line(kTransits);
    Program program({"--port", line.Path(), "poll", "--watch", "--interval", "60000"});
    ASSERT_TRUE(program.WaitForOutput("terminal 1  transit"));
    program.Signal(SIGINT);
    // Killed (status 137) if it waited out the minute.
    const Finished f = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"summary", "1         1       1"}));
    EXPECT_TRUE(InOrder(f.err, {"px3700: stopping now"}));
}

// A log rotation: the transits file renamed away, then SIGHUP. The watch
// opens its file again and goes on; between the two files every transit is
// there once, and the watch ends with its summary when stopped.
TEST(PollWatch, AHangupOpensTheTransitsFileAgainAndTheWatchGoesOn) {
    SimulatedLine line(kTransits);
    Folder dir;
    const std::string file = dir.Path() + "/transits.jsonl";
    Program program(
        {"--port", line.Path(), "poll", "--watch", "--interval", "300", "--transits", file});
    ASSERT_TRUE(program.WaitForOutput("CDT 1200"));
    ASSERT_EQ(::rename(file.c_str(), (file + ".1").c_str()), 0);
    program.Signal(SIGHUP);
    ASSERT_TRUE(program.WaitForErrorOutput("px3700: hangup: " + file + " opened again\n"));
    ASSERT_TRUE(program.WaitForOutput("CDT 1202"));
    program.Signal(SIGINT);
    const Finished f = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"summary", "1         "})) << f.out;

    std::ifstream old(file + ".1"), now(file);
    std::stringstream both;
    both << old.rdbuf() << now.rdbuf();
    Strings cards;
    for (const nlohmann::json& transit : JsonLines(both.str()))
        cards.push_back(transit["CDT"]);
    EXPECT_EQ(cards, (Strings{"1200", "1201", "1202"}));
    std::ifstream again(file);
    EXPECT_TRUE(InOrder(std::string(std::istreambuf_iterator<char>(again), {}), {"\"1202\""}))
        << "the last transit is in the new file";
    line.With([](px3700::sim::Line& l) { EXPECT_TRUE(l.At(1).transits.empty()); });
}

// By default a round starts when the last one ended: the terminal's transits
// come one poll after another, with no pause the line did not ask for.
TEST(PollWatch, ByDefaultRoundsFollowEachOtherAtTheLinesPace) {
    SimulatedLine line(kTransits);
    Program program({"--port", line.Path(), "poll", "--watch"});
    ASSERT_TRUE(program.WaitForOutput("terminal 1  transit"));
    program.Signal(SIGINT);
    const Finished f = program.Wait(std::chrono::seconds(20));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.err, {"px3700: watching terminal 1 on " + line.Path() +
                                ", rounds back to back; transits only shown: they stay on "
                                "their terminals, not acknowledged; cards all refused; "
                                "Ctrl-C stops"}));
}

// cards list shows each entry as it comes, keeping none: on a paced line of 500
// entries (half a minute of walking) the first is printed long before the last
// is read; a stop (SIGINT or SIGTERM) then leaves the list incomplete: no CSV
// under the name asked for, not even in part, and the entries read under a
// name that says the list is incomplete.
TEST(CardsList, ShowsEachEntryAsItComes) {
    std::string scenario = R"({"baud": 9600, "terminals": [{"number": 1, "cards": [)";
    for (int i = 0; i < 500; ++i)
        scenario += std::string(i == 0 ? "" : ",") + R"({"FLG": 9, "TYP": 1, "CDA": )" +
                    std::to_string(1000 + i) + "}";
    scenario += "]}]}";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        SimulatedLine line(scenario);
        Folder dir;
        const std::string csv = dir.Path() + "/cards.csv";
        Program program({"--port", line.Path(), "cards", "list", "--csv", csv});
        ASSERT_TRUE(program.WaitForOutput("9     1     1002", std::chrono::seconds(5)))
            << "the first entries wait for the whole walk";
        program.Signal(signal);
        const Finished f = program.Wait();
        EXPECT_NE(f.status, 0) << f.err;
        EXPECT_TRUE(InOrder(f.out, {"9     1     1000", " (incomplete)"}));
        EXPECT_NE(::access(csv.c_str(), F_OK), 0) << "an incomplete list is no CSV";
        EXPECT_NE(::access((csv + ".partial").c_str(), F_OK), 0) << "nor a part of one";
        // The entries read, each once, in order, and the count the summary gave.
        const std::string kept = dir.Read("cards.incomplete.csv");
        std::istringstream rows(kept);
        std::string row;
        ASSERT_TRUE(std::getline(rows, row));
        EXPECT_EQ(row, "FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,REV,CRD");
        int count = 0;
        for (; std::getline(rows, row); ++count)
            EXPECT_EQ(row, "9,1," + std::to_string(1000 + count) + ",0,0,0,0,0,0,0,0,0");
        EXPECT_GE(count, 3);
        EXPECT_TRUE(
            InOrder(f.out, {"terminal 1: " + std::to_string(count) + " entries (incomplete)"}));
        EXPECT_TRUE(InOrder(f.err, {"px3700: terminal 1: the list is incomplete: the entries read "
                                    "are in " +
                                    dir.Path() + "/cards.incomplete.csv, not in " + csv}));
    }
}

// cards list writes a CSV that cards add takes back: the same entries on another
// terminal.
TEST(CardsRoundTrip, ListedEntriesAddBackThroughCsv) {
    SimulatedLine from(kDoor);
    SimulatedLine to(R"({"terminals": [{"number": 1}]})");
    Folder dir;
    const std::string csv = dir.Path() + "/cards.csv";

    Finished f = px3700::testing::Run({"--port", from.Path(), "cards", "list", "--csv", csv});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(dir.Read("cards.csv"), "FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,REV,CRD\n"
                                     "9,1,1200,1234,0,0,0,0,0,0,0,0\n"
                                     "6,1,1201,4321,0,0,0,0,0,0,0,-7\n");

    f = px3700::testing::Run({"--port", to.Path(), "cards", "add", "--csv", csv});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  " + csv + ":2  CDA 1200  added (1 entries held)",
                                "terminal 1  " + csv + ":3  CDA 1201  added (2 entries held)"}));
    const auto cards = [](px3700::sim::Line& l) { return l.At(1).cards; };
    EXPECT_EQ(to.With(cards), from.With(cards));

    f = px3700::testing::Run({"--port", to.Path(), "cards", "delete", "1200", "1201"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  deleted 2 entries"}));
    f = px3700::testing::Run({"--port", to.Path(), "cards", "list", "--csv", csv});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1: 0 entries"}));
    EXPECT_EQ(dir.Read("cards.csv"), "FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,REV,CRD\n");
}

// The rows of a file are each reported, and a full memory does not stop the rest.
TEST(CardsRoundTrip, EachRowHasItsResult) {
    SimulatedLine line(R"({"terminals": [{"number": 1, "cardCapacity": 1,
                            "memoryConfig": {"CMN": 10}}]})");
    Folder dir;
    const std::string csv = dir.Write("cards.csv", "CDA\n20\n5\n30\n");
    const Finished f = px3700::testing::Run({"--port", line.Path(), "cards", "add", "--csv", csv});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(InOrder(f.out, {csv + ":2  CDA 20  added (1 entries held)",
                                csv + ":3  CDA 5  refused: card code below the minimum",
                                csv + ":4  CDA 30  refused: memory full"}));
}

// clock set --now: the terminal holds the host's local time.
TEST(Clock, SetNowReadsBackFromTheTerminal) {
    SimulatedLine line(kDoor);
    const std::time_t before = std::time(nullptr);
    const Finished f = px3700::testing::Run({"--port", line.Path(), "clock", "set", "--now"});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(f.status, 0) << f.err;
    const px3700::sim::Clock c = line.With([](px3700::sim::Line& l) { return l.At(1).clock; });
    std::tm held{};
    held.tm_mday = c.day;
    held.tm_mon = c.month - 1;
    held.tm_year = c.year - 1900;
    held.tm_hour = c.hour;
    held.tm_min = c.minute;
    held.tm_sec = c.second;
    held.tm_isdst = -1;
    const std::time_t set = std::mktime(&held);
    EXPECT_GE(set, before - 1);
    EXPECT_LE(set, after);
    std::tm local{};
    localtime_r(&set, &local);
    EXPECT_EQ(c.weekday, local.tm_wday == 0 ? 7 : local.tm_wday);
}

// Every transit lands in the file once, in order, whether the run ends by its
// count or by SIGTERM in the middle of a watch.
std::vector<nlohmann::json> StoredTransits(const Folder& dir, const std::string& name) {
    std::vector<nlohmann::json> stored;
    for (nlohmann::json j : JsonLines(dir.Read(name))) {
        EXPECT_TRUE(j.contains("received"));
        j.erase("received");
        stored.push_back(j);
    }
    return stored;
}

nlohmann::json TransitObject(int terminal, const px3700::sim::Transit& t) {
    return {{"terminal", terminal}, {"FGT", t.FGT}, {"TPT", t.TPT},
            {"CDT", t.CDT},         {"O", t.O},     {"DTT", t.DTT},
            {"CTT", t.CTT},         {"ETT", t.ETT}, {"possible_repeat", false}};
}

TEST(TransitsFile, HoldsEveryTransitOnce) {
    SimulatedLine line(kTransits);
    const auto logged = line.With([](px3700::sim::Line& l) { return l.At(1).transits; });
    Folder dir;
    const Finished f =
        px3700::testing::Run({"--port", line.Path(), "poll", "--count", "5", "--interval", "0",
                              "--transits", dir.Path() + "/transits.jsonl"});
    ASSERT_EQ(f.status, 0) << f.err;
    std::vector<nlohmann::json> expected;
    for (const px3700::sim::Transit& t : logged)
        expected.push_back(TransitObject(1, t));
    EXPECT_EQ(StoredTransits(dir, "transits.jsonl"), expected);
}

// A transit that cannot be written (the file may grow no more) is not
// acknowledged: the terminal keeps it, and the file keeps whole lines.
TEST(TransitsFile, TransitThatCannotBeStoredIsNotAcknowledged) {
    SimulatedLine line(kTransits);
    Folder dir;
    Program program({"--port", line.Path(), "poll", "--count", "3", "--transits",
                     dir.Path() + "/transits.jsonl"},
                    "", 200);
    const Finished f = program.Wait();
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  transit  FGT 8  TPT 1  CDT 1200",
                                "terminal 1  transit  FGT 0  TPT 1  CDT 1201", "NOT STORED"}));
    EXPECT_TRUE(InOrder(f.err, {"px3700: terminal 1: transit not stored (", "File too large",
                                "it was not acknowledged, so the terminal keeps it"}));
    const auto left = line.With([](px3700::sim::Line& l) { return l.At(1).transits; });
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.front().CDT, "1201");
    const auto stored = StoredTransits(dir, "transits.jsonl");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["CDT"], "1200");
}

// The reply to "U" is spoiled, and the terminal's next transit has the same
// fields: it may be the same one again, or a new one that looks alike. It is
// stored again, flagged, never dropped.
TEST(TransitsFile, ATransitLikeTheOneBeforeAnUnconfirmedAcknowledgementIsStoredFlagged) {
    Folder dir;
    const std::string twice = R"({"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625",
                                  "CTT": "080312", "ETT": "0"})";
    const std::string scenario = dir.Write("door.json", R"({"terminals": [{"number": 1,
            "fault": {"kind": "bad-checksum", "after": 1, "remaining": 1},
            "transits": [)" + twice + "," + twice + "]}]}");
    const Finished f = px3700::testing::Run({"--port", "virtual:" + scenario, "poll", "--count",
                                             "2", "--transits", dir.Path() + "/transits.jsonl"});
    EXPECT_EQ(f.status, 1) << "the spoiled acknowledgement is an error";
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  transit  FGT 8  TPT 1  CDT 1200",
                                "terminal 1  transit  FGT 8  TPT 1  CDT 1200",
                                "(stored again: it may repeat the transit before)"}));
    EXPECT_TRUE(InOrder(f.err, {"px3700: terminal 1: acknowledgement of the transit: no valid "
                                "answer: malformed reply"}));
    const std::vector<nlohmann::json> stored = JsonLines(dir.Read("transits.jsonl"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["possible_repeat"], false);
    EXPECT_EQ(stored[1]["possible_repeat"], true);
    EXPECT_EQ(stored[1]["CDT"], "1200");
}

TEST(TransitsFile, HoldsEveryTransitOnceWhenAWatchIsStoppedBySigterm) {
    std::string scenario = R"({"terminals": [{"number": 1, "transits": [)";
    for (int i = 0; i < 200; ++i)
        scenario += std::string(i == 0 ? "" : ",") + R"({"FGT": "8", "TPT": "1", "CDT": ")" +
                    std::to_string(1000 + i) +
                    R"(", "O": "1", "DTT": "020625", "CTT": "080312", "ETT": "0"})";
    scenario += "]}]}";
    SimulatedLine line(scenario);
    const auto logged = line.With([](px3700::sim::Line& l) { return l.At(1).transits; });
    Folder dir;

    Program program({"--port", line.Path(), "poll", "--watch", "--interval", "1", "--transits",
                     dir.Path() + "/transits.jsonl"});
    ASSERT_TRUE(program.WaitForOutput("CDT 1004"));
    program.Signal(SIGTERM);
    const Finished f = program.Wait();

    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(
        InOrder(f.err, {"px3700: watching terminal 1 on " + line.Path() +
                            ", each terminal at most every 1 ms; transits stored in " + dir.Path() +
                            "/transits.jsonl; cards all refused; Ctrl-C stops\n",
                        "px3700: stopping now"}));
    EXPECT_TRUE(InOrder(f.out, {"summary"}));
    const auto left = line.With([](px3700::sim::Line& l) { return l.At(1).transits; });
    ASSERT_LT(left.size(), logged.size());
    // What the terminal forgot the file holds, every transit once; when the
    // stop came between the store and its acknowledgement, the file also holds
    // the transit that the terminal still keeps (it comes again, a duplicate).
    std::vector<nlohmann::json> forgotten;
    for (std::size_t i = 0; i < logged.size() - left.size(); ++i)
        forgotten.push_back(TransitObject(1, logged[i]));
    std::vector<nlohmann::json> stored = StoredTransits(dir, "transits.jsonl");
    if (stored.size() == forgotten.size() + 1 && stored.back() == TransitObject(1, left.front()))
        stored.pop_back();
    EXPECT_EQ(stored, forgotten);
    EXPECT_EQ(left.front(), logged[logged.size() - left.size()]);
}

// Commands that change a terminal, each with the frames it sends.
struct WriteCase {
    const char* name;
    Strings args;
    Strings frames; // what --dry-run shows for terminal 1, in order
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
    return os << c.name;
}

const WriteCase kWriteCases[] = {
    {"CardsAdd",
     {"cards", "add", "--CDA", "5000", "--FLG", "9"},
     {"L001:A,9,0,5000,0,0,0,0,0,0,0,0,0,1650\\r"}},
    {"CardsAddFromCsv",
     {"cards", "add", "--csv", "{dir}/cards.csv"},
     {"L001:A,0,0,5000,0,0,0,0,0,0,0,0,0,1641\\r", "L001:A,0,0,5001,0,0,0,0,0,0,0,0,0,1642\\r"}},
    {"CardsDelete", {"cards", "delete", "10", "20"}, {"L001:D,0,10,20,0766\\r"}},
    {"CardsDeleteEntry", {"cards", "delete-entry", "1201"}, {"L001:D,0,1201,1201,0963\\r"}},
    {"CardsClear", {"cards", "clear", "--yes"}, {"L001:D,0,-2147483648,2147483647,1669\\r"}},
    {"MemorySet",
     {"memory", "set", "--LFN", "3", "--MCA", "2", "--yes"},
     {"L001:E?,0455\\r", "L001:E,FMC,,3,,CMN,CMX,NBN,NMP,NFA,RMS,2,MCR,CHECKSUM\\r"}},
    {"ClockSet",
     {"clock", "set", "--day", "24", "--month", "12", "--year", "2025", "--hour", "18", "--minute",
      "30", "--second", "5"},
     {"L001:V,24,12,2025,18,30,5,3,,1471\\r"}},
    {"ClockReset",
     {"clock", "reset", "--day", "24", "--month", "12", "--year", "2025", "--hour", "18",
      "--minute", "30", "--second", "5"},
     {"L001:K,24,12,2025,18,30,5,1321\\r"}},
    {"BandSet",
     {"band", "set", "1", "2", "3", "4", "5", "6", "7", "8"},
     {"L001:F,1,2,3,4,5,6,7,8,1165\\r"}},
    {"ParamsSet",
     {"params", "set", "8", "7", "6", "5", "4", "3", "2", "1"},
     {"L001:J,8,7,6,5,4,3,2,1,1169\\r"}},
    {"PeriodsSet",
     {"periods", "set", "4", "2", "0800", "Mañana", "3"},
     {"L001:H,4,2,0800,Ma\\xF1ana,3,1431\\r"}},
    {"Raw", {"raw", "U"}, {"L001:U,0408\\r"}},
};

class WriteCommand : public ::testing::TestWithParam<WriteCase> {};

// Without a port a changing command does not run: not even on the built-in
// simulated line.
TEST_P(WriteCommand, WithoutAPortIsRefused) {
    const WriteCase& c = GetParam();
    Folder dir;
    dir.Write("cards.csv", "CDA\n5000\n5001\n");
    const Finished f = px3700::testing::Run(Expand(c.args, "", dir.Path()));
    EXPECT_EQ(f.status, 2) << f.err;
    EXPECT_TRUE(InOrder(f.err, {" changes the terminal: give --port (a serial device, or "
                                "sim:SCENARIO.json) or set PX3700_PORT"}));
    EXPECT_EQ(f.err.find("built-in simulated line"), std::string::npos) << "no line was started";
    EXPECT_EQ(f.out, "");
}

// --dry-run prints every frame, for each terminal, and the terminals hear nothing.
TEST_P(WriteCommand, DryRunShowsTheFramesAndSendsNothing) {
    const WriteCase& c = GetParam();
    SimulatedLine line(kDoor);
    const auto cards = [](px3700::sim::Line& l) { return l.At(1).cards; };
    const auto before = line.With(cards);
    Folder dir;
    dir.Write("cards.csv", "CDA\n5000\n5001\n");
    Strings args = {"--port", "{port}", "--terminal", "1,7", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = px3700::testing::Run(Expand(args, line.Path(), dir.Path()));
    EXPECT_EQ(f.status, 0) << f.err;
    Strings expected;
    for (const std::string& frame : c.frames)
        expected.push_back("terminal 1  would send  " + frame);
    for (std::string frame : c.frames) {
        frame.replace(0, 4, "L007"); // the same command for terminal 7
        expected.push_back("terminal 7  would send  " + frame.substr(0, frame.rfind(',') + 1));
    }
    expected.push_back("dry run: nothing was sent");
    EXPECT_TRUE(InOrder(f.out, expected));
    EXPECT_EQ(line.Received(), Strings{}) << "the simulator's log stays empty";
    EXPECT_EQ(line.With(cards), before);
}

// PX3700_PORT names the port as --port does.
TEST_P(WriteCommand, ThePortMayComeFromTheEnvironment) {
    const WriteCase& c = GetParam();
    SimulatedLine line(kDoor);
    Folder dir;
    dir.Write("cards.csv", "CDA\n5000\n5001\n");
    Strings args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f =
        px3700::testing::RunWith(Expand(args, "", dir.Path()), {{"PX3700_PORT", line.Path()}});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  would send  " + c.frames.front()}));
}

INSTANTIATE_TEST_SUITE_P(Program, WriteCommand, ::testing::ValuesIn(kWriteCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SafeByDefault, PortFromTheEnvironmentChangesTheTerminal) {
    SimulatedLine line(kDoor);
    const Finished f =
        px3700::testing::RunWith({"memory", "set", "--MCA", "7"}, {{"PX3700_PORT", line.Path()}});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.out, {"terminal 1  memory configuration written; nothing was wiped"}));
    EXPECT_EQ(f.out.find("[simulated]"), std::string::npos);
    EXPECT_EQ(line.With([](px3700::sim::Line& l) { return l.At(1).memory.MCA; }), 7);
}

// On the built-in simulated line every line and every object says so.
TEST(SafeByDefault, ReadingCommandsOnTheBuiltInLineAreMarkedSimulated) {
    for (const Strings& args : {Strings{"cards", "list"}, Strings{"memory", "show"},
                                Strings{"poll", "--count", "2", "--interval", "0"}}) {
        const Finished f = px3700::testing::Run(args);
        EXPECT_EQ(f.status, 0) << args[0] << ": " << f.err;
        std::istringstream lines(f.out);
        int count = 0;
        for (std::string l; std::getline(lines, l); ++count)
            EXPECT_TRUE(l == "[simulated]" || l.rfind("[simulated] ", 0) == 0)
                << args[0] << ": " << l;
        EXPECT_GT(count, 0) << args[0];

        Strings json = {"--json"};
        json.insert(json.end(), args.begin(), args.end());
        const Finished j = px3700::testing::Run(json);
        EXPECT_EQ(j.status, 0) << j.err;
        for (const nlohmann::json& o : JsonLines(j.out))
            EXPECT_EQ(o.value("simulated", false), true) << o;
    }
}

TEST(SafeByDefault, MemorySetThatWipesGoesOnWithYesAndSaysWhatWasWiped) {
    // LFN 2 held, 3 written: a change of the card layout.
    SimulatedLine line(kDoor);
    const Finished f =
        px3700::testing::Run({"--port", line.Path(), "memory", "set", "--LFN", "3", "--yes"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(InOrder(f.err, {"px3700: terminal 1: writing the configuration wipes the card "
                                "memory, the periods, the personal messages and the transits"}));
    EXPECT_TRUE(InOrder(f.out, {"memory configuration written; the card memory was wiped"}));
    EXPECT_TRUE(line.With([](px3700::sim::Line& l) { return l.At(1).cards.empty(); }));
}

// Under --json every error is one object on stdout that names the command and
// the error, whatever the path that ended the run.
struct JsonErrorCase {
    const char* name;
    const char* scenario; // null: no simulated line
    Strings args;
    int status;
    nlohmann::json expected; // members the object holds
};

std::ostream& operator<<(std::ostream& os, const JsonErrorCase& c) {
    return os << c.name;
}

class JsonError : public ::testing::TestWithParam<JsonErrorCase> {};

TEST_P(JsonError, IsOneObjectOnStdout) {
    const JsonErrorCase& c = GetParam();
    std::unique_ptr<SimulatedLine> line;
    if (c.scenario != nullptr)
        line = std::make_unique<SimulatedLine>(c.scenario);
    Folder dir;
    dir.Write("silent.json", kSilent);
    Strings args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = px3700::testing::Run(Expand(args, line ? line->Path() : "", dir.Path()));
    EXPECT_EQ(f.status, c.status) << f.err;
    const auto objects = JsonLines(f.out);
    ASSERT_EQ(objects.size(), 1u) << f.out;
    const nlohmann::json& o = objects.front();
    EXPECT_TRUE(o.contains("command")) << o;
    // The error is one object: a machine's code and a person's message.
    ASSERT_TRUE(o.contains("error") && o["error"].is_object()) << o;
    EXPECT_TRUE(o["error"].contains("code")) << o;
    EXPECT_TRUE(o["error"].contains("message")) << o;
    EXPECT_FALSE(o.contains("message")) << "the message is the error's: " << o;
    for (const auto& [key, value] : c.expected.items()) {
        const nlohmann::json::json_pointer at("/" + key);
        EXPECT_EQ(o.contains(at) ? o[at] : nlohmann::json(), value) << key << " in " << o;
    }
}

const JsonErrorCase kJsonErrorCases[] = {
    {"UnknownCommand", nullptr, {"pol"}, 2, {{"command", "px3700"}, {"error/code", "usage"}}},
    {"BadValue",
     nullptr,
     {"poll", "--count", "0"},
     2,
     {{"command", "px3700"}, {"error/code", "usage"}}},
    {"ValueChecked",
     kDoor,
     {"--port", "{port}", "cards", "delete", "20", "10"},
     2,
     {{"command", "cards delete"}, {"error/code", "usage"}}},
    {"NoPort",
     nullptr,
     {"clock", "set", "--now"},
     2,
     {{"command", "clock set"}, {"error/code", "usage"}}},
    {"PortCannotBeOpened",
     nullptr,
     {"--port", "{dir}/ttyNONE", "memory", "show"},
     3,
     {{"command", "memory show"}, {"error/code", "port"}}},
    {"PrefixRefused",
     kDoor,
     {"--port", "{port}", "prefix", "get", "5"},
     1,
     {{"command", "prefix get"},
      {"terminal", 1},
      {"error/code", "refused"},
      {"error/reply", "L001:E,9,0493"}}},
    {"RawRefused",
     kDoor,
     {"--port", "{port}", "raw", "U"},
     1,
     {{"command", "raw"},
      {"terminal", 1},
      {"text", "U"},
      {"reply", "L001:E,9,0493"},
      {"error/code", "refused"}}},
    {"CardsAddRefused",
     kDoor,
     {"--port", "{port}", "cards", "add", "--CDA", "99"},
     1,
     {{"command", "cards add"},
      {"terminal", 1},
      {"added", false},
      {"result", -8},
      {"error/code", "refused"}}},
    {"SystemMessageRefused",
     kDoor,
     {"--port", "{port}", "messages", "system", "3"},
     1,
     {{"command", "messages system"}, {"terminal", 1}}},
    {"SilentTerminal",
     nullptr,
     {"--port", "virtual:{dir}/silent.json", "memory", "show"},
     1,
     {{"command", "memory show"}, {"terminal", 1}, {"error/code", "no_answer"}}},
};
INSTANTIATE_TEST_SUITE_P(Program, JsonError, ::testing::ValuesIn(kJsonErrorCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Conventions, VersionIsTheProjectsVersion) {
    const Finished f = px3700::testing::Run({"--version"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "px3700 " PX3700_VERSION "\n");
    EXPECT_EQ(f.err, "");
}

// The completion script, made from the option definitions, completes commands
// at each level and the options of the command typed.
TEST(Conventions, BashCompletesCommandsAndOptions) {
    Folder dir;
    const Finished script = px3700::testing::Run({"--bash-completion"});
    ASSERT_EQ(script.status, 0);
    const std::string file = dir.Write("px3700.bash", script.out);
    const auto complete = [&](const std::string& words, int current) {
        const std::string command = "bash -c 'source " + file + "; COMP_WORDS=(" + words +
                                    "); COMP_CWORD=" + std::to_string(current) +
                                    "; _px3700; echo \"${COMPREPLY[*]}\"'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[512];
        for (std::size_t n;
             pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        if (pipe != nullptr)
            ::pclose(pipe);
        return out;
    };
    EXPECT_EQ(complete("px3700 car", 1), "cards\n");
    EXPECT_EQ(complete("px3700 cards d", 2), "delete delete-entry\n");
    EXPECT_EQ(complete("px3700 --port /dev/ttyS0 memory set --L", 5), "--LFN\n");
    EXPECT_EQ(complete("px3700 poll --wa", 2), "--watch\n");
    EXPECT_EQ(complete("px3700 band --dr", 2), "--dry-run\n") << "global options at every level";
}

// The serial trace of a poll round, on simulated time (each frame takes its 1.04
// ms a character on the line, the passage goes 1000 ms after the verdict went
// out): every frame and reply one line, with the time since the line opened, the direction, the
// terminal, the reply code of a valid reply and the fault of one that failed.
TEST(Trace, APollRoundShowsEveryFrameReplyAndFault) {
    Folder dir;
    dir.Write("door.json", R"({"terminals": [
        {"number": 1, "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}]},
        {"number": 2, "fault": {"kind": "silence"}},
        {"number": 3, "fault": {"kind": "bad-checksum"}}]})");
    dir.Write("allow.csv", "4711,5,3,Hola\n");
    const Finished f =
        px3700::testing::Run({"--port", "virtual:" + dir.Path() + "/door.json", "--terminal",
                              "1,2,3", "--trace", "poll", "--allow", dir.Path() + "/allow.csv"});
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_TRUE(InOrder(f.err,
                        {
                            "    13 > T001 L001:I,0396\\r\n",
                            "    13 < T001 L001:H,8,1,4711,0837\\r code H\n",
                            "    37 > T001 L001:R, 5, 3,Hola,1093\\r\n",
                            "    37 < T001 L001:X,0411\\r code X\n",
                            "    50 > T002 L002:I,0397\\r\n",
                            "   300 < T002 fault: time-out\n",
                            "   313 > T003 L003:I,0398\\r\n",
                            "   313 < T003 L003:R,0408\\r fault: checksum\n",
                            "  1052 > T001 L001:P,1,0496\\r\n",
                            "  1052 < T001 L001:X,0411\\r code X\n",
                        }))
        << "the others are polled while the admitted terminal waits for its passage";
}

} // namespace
