// The control channel of a running simulator over a real Unix-domain socket,
// with a host of the test's own on the simulator's pseudo-terminal: each
// command as the host then sees it, the refusals, where the socket may be
// placed, and that a command changes nothing but what it names.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "PtyClient.h"
#include "TempFolder.h"
#include "px3700/sim/ControlClient.h"
#include "px3700/sim/Frame.h"
#include "px3700/sim/Simulator.h"

namespace {

using px3700::sim::ControlClient;
using px3700::sim::FrameReply;
using px3700::sim::test::PtyClient;
using px3700::sim::test::Request;

// Terminal 1 starts empty and takes most of the commands; terminal 2 holds a waiting transit, so
// that it has state to lose if a command reached too far.
constexpr const char* kTwoTerminals = R"({"terminals": [
    {"number": 1},
    {"number": 2, "transits": [{"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1",
                                "DTT": "020625", "CTT": "080312", "ETT": "0"}]}]})";

// A folder of the test's own, removed with what is in it.
using Folder = px3700::testing::TempFolder;

// A Unix-domain socket bound at `path`; listening or not.
int BoundSocket(const std::string& path, bool listening) {
    // The caller owns the descriptor returned. Closing it leaves the socket's file on disk, which
    // is how the tests make a stale socket. The address is zeroed and at most its size less one is
    // copied, so the path stays terminated.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, 1) != 0))
        throw std::runtime_error("cannot bind " + path);
    return fd;
}

// A terminal's state as a scenario holds it, to compare whole states.
std::string Saved(const px3700::sim::Terminal& t) {
    // The terminal is put alone on a fresh line, so the text holds nothing of the real line's
    // other terminals or of its own fault.
    px3700::sim::Line line;
    line.terminals.emplace(t.number, t);
    return px3700::sim::SaveScenario(line);
}

std::string Error(const std::string& answer) {
    // An answer without "error" gives an empty string, so comparing with a reason also fails when
    // the request was accepted.
    return nlohmann::json::parse(answer).value("error", "");
}

// A simulator serving two terminals with its control channel open, and a
// host on its line that has added a card entry and set terminal 1's clock
// (as `cards add` and `clock set` do): what a scenario reload used to undo.
class ControlTest : public ::testing::Test {
protected:
    // The order matters: the client can connect only once StartControl has made the socket. The K
    // request sets 24-12-25, 9:05:30, which is where the stamps 241225 and 090530 expected further
    // down come from. These two exchanges are also the first two frames the line hears, a number
    // that a later test counts on.
    void SetUp() override {
        sim_ = px3700::sim::Simulator::FromText(kTwoTerminals, "control test");
        sim_->StartControl(Socket());
        host_ = std::make_unique<PtyClient>(sim_->Path());
        ASSERT_EQ(host_->Exchange(1, "A,9,1,4711,1234,0,0,0,0,0,0,0,0"), FrameReply(1, 'X', {"1"}));
        ASSERT_EQ(host_->Exchange(1, "K,24,12,25,9,5,30"), FrameReply(1, 'X', {}));
        ctl_ = std::make_unique<ControlClient>(Socket());
    }

    std::string Socket() const { return dir_.Path() + "/sim.ctl"; }
    // Gives a copy taken inside With, so a state held before a command is not altered by it.
    px3700::sim::Terminal Held(int number) {
        return sim_->With([number](px3700::sim::Line& l) { return l.At(number); });
    }
    std::string WholeLine() {
        return sim_->With([](px3700::sim::Line& l) { return px3700::sim::SaveScenario(l); });
    }

    // Members are destroyed in reverse order: client, host and simulator go first, and the folder
    // with the socket in it goes last.
    Folder dir_;
    std::unique_ptr<px3700::sim::Simulator> sim_;
    std::unique_ptr<PtyClient> host_;
    std::unique_ptr<ControlClient> ctl_;
};

// One command and its whole effect, told three ways: the words it answers, the change to the
// terminal's state, and what the host hears at its next poll.
struct CommandCase {
    const char* name;
    // May send several commands; just the last answer is returned and compared.
    std::function<std::string(ControlClient&)> act; // the simulator's words back
    const char* message;
    // Applied by the test to a copy taken before the command, which must then equal the terminal's
    // real state.
    std::function<void(px3700::sim::Terminal&)> change; // all the command changes of terminal 1
    std::string poll; // terminal 1's reply to "I" afterwards; empty: none comes
};

// GoogleTest finds this by the argument's namespace and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// Everything but the card keeps its default, which the first transit case shows to be the external
// reader, type 1, direction 1 and result 0.
px3700::sim::MadeTransit Transit(std::int32_t card) {
    px3700::sim::MadeTransit t;
    t.card = card;
    return t;
}

// With the default length, the reply L001:R,0405 is cut to its first eight characters and still
// ends in CR, hence the "L001:R,0\r" in the table below.
px3700::sim::Fault CutShort() {
    px3700::sim::Fault f;
    f.kind = px3700::sim::FaultKind::CutShort;
    return f;
}

// The first field of a read or a transit is "8" at the external reader and "4" at the internal
// one. A presented card without a type gets type 1. In the Silence case a default Fault is the
// expected state, since a fault left at its defaults is a silence.
const CommandCase kCommands[] = {
    {"PresentAtTheExternalReader", [](ControlClient& c) { return c.Present(1, 4711); },
     "terminal 1: card 4711 at the external reader; 1 card read waits for the host's decision",
     [](px3700::sim::Terminal& t) {
         t.cardReads.push_back({8, 1, 4711});
     },
     FrameReply(1, 'H', {"8", "1", "4711"})},
    {"PresentAtTheInternalReaderWithAType",
     [](ControlClient& c) { return c.Present(1, 815, px3700::sim::Reader::Internal, 2); },
     "terminal 1: card 815 at the internal reader; 1 card read waits for the host's decision",
     [](px3700::sim::Terminal& t) {
         t.cardReads.push_back({4, 2, 815});
     },
     FrameReply(1, 'H', {"4", "2", "815"})},
    {"TransitStampedWithTheTerminalsClock",
     [](ControlClient& c) { return c.MakeTransit(1, Transit(99)); },
     "terminal 1: transit of card 99 logged (external reader, direction 1); 1 transit waits",
     [](px3700::sim::Terminal& t) {
         t.transits.push_back({"8", "1", "99", "1", "241225", "090530", "0"});
     },
     FrameReply(1, 'T', {"8", "1", "99", "1", "241225", "090530", "0"})},
    {"TransitAtTheInternalReaderTheOtherWay",
     [](ControlClient& c) {
         // Sets each field that the other transit case leaves alone, so that none of them can be
         // dropped on the way: type 3 and result 5 come back as the second and the last field.
         px3700::sim::MadeTransit t = Transit(99);
         t.reader = px3700::sim::Reader::Internal;
         t.type = 3;
         t.direction = 1;
         t.result = 5;
         return c.MakeTransit(1, t);
     },
     "terminal 1: transit of card 99 logged (internal reader, direction 1); 1 transit waits",
     [](px3700::sim::Terminal& t) {
         t.transits.push_back({"4", "3", "99", "1", "241225", "090530", "5"});
     },
     FrameReply(1, 'T', {"4", "3", "99", "1", "241225", "090530", "5"})},
    {"Alarm", [](ControlClient& c) { return c.Alarm(1); },
     "terminal 1: alarm raised; the next poll reports it",
     [](px3700::sim::Terminal& t) { t.alarm = true; }, FrameReply(1, 'A', {})},
    {"Silence", [](ControlClient& c) { return c.Silence(1); },
     "terminal 1 silenced: it neither acts on requests nor answers them",
     [](px3700::sim::Terminal& t) { t.fault = px3700::sim::Fault{}; }, ""},
    {"ReviveAfterSilence",
     [](ControlClient& c) {
         // The silence has to come first, as Revive on a terminal that answers reports that
         // nothing changed. Its own answer is dropped.
         c.Silence(1);
         return c.Revive(1);
     },
     "terminal 1 answers again", [](px3700::sim::Terminal&) {}, FrameReply(1, 'R', {})},
    {"ReviveOfATerminalThatAnswers", [](ControlClient& c) { return c.Revive(1); },
     "terminal 1 was not silenced; nothing changed", [](px3700::sim::Terminal&) {},
     FrameReply(1, 'R', {})},
    {"FaultSet", [](ControlClient& c) { return c.SetFault(1, CutShort()); },
     "terminal 1: fault cut-short set", [](px3700::sim::Terminal& t) { t.fault = CutShort(); },
     "L001:R,0\r"},
    {"FaultCleared",
     [](ControlClient& c) {
         c.SetFault(1, CutShort());
         return c.ClearFault(1);
     },
     "terminal 1: fault cleared", [](px3700::sim::Terminal&) {}, FrameReply(1, 'R', {})},
};

// WithParamInterface is used because ControlTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class EachCommand : public ControlTest, public ::testing::WithParamInterface<CommandCase> {};

// The command does what it says on the line, changes nothing else of its
// terminal (the card entry and the clock the host set stay) and nothing of
// the other terminal.
TEST_P(EachCommand, ChangesOnlyWhatItNames) {
    const CommandCase& c = GetParam();
    // Both states are taken before the command runs; taken later, they would hold the very change
    // that the test looks for.
    px3700::sim::Terminal expected = Held(1);
    const std::string other = Saved(Held(2));
    EXPECT_EQ(c.act(*ctl_), c.message);
    c.change(expected);
    EXPECT_EQ(Saved(Held(1)), Saved(expected));
    EXPECT_EQ(Saved(Held(2)), other);

    // Frames are answered in order: what terminal 1 sent comes before
    // terminal 2's answer, so an empty start means it sent nothing.
    host_->Send(Request(1, "I"));
    // Terminal 2's answer marks the end, so a silent terminal 1 is seen at once and not by waiting
    // for a time-out.
    host_->Send(Request(2, "O?"));
    std::string got = host_->ReadReply();
    // With a poll reply expected, the first frame read was terminal 1's and terminal 2's is still
    // to come. For Silence, the first frame is already terminal 2's.
    if (!c.poll.empty())
        got += host_->ReadReply();
    EXPECT_EQ(got, c.poll + FrameReply(2, 'X', {}));
}

INSTANTIATE_TEST_SUITE_P(Control, EachCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& p) {
                             // GoogleTest takes letters, digits and underscores in these names and
                             // wants them unique within the table.
                             return std::string(p.param.name);
                         });

// A presented card goes through the host's decision; the verdict and the
// transit it made show, as a scenario holds the state.
TEST_F(ControlTest, ShowGivesTheStateTheVerdictsAndTheWholeLine) {
    ctl_->Present(1, 4711);
    ASSERT_EQ(host_->Exchange(1, "I"), FrameReply(1, 'H', {"8", "1", "4711"}));
    // The verdict alone logs no transit; the passage request after it does. The 5 sent here comes
    // back as the last field of that transit.
    ASSERT_EQ(host_->Exchange(1, "R, 5, 3,Hola"), FrameReply(1, 'X', {}));
    ASSERT_EQ(host_->Exchange(1, "P,1"), FrameReply(1, 'X', {}));

    const px3700::sim::Terminal shown = ctl_->Show(1);
    EXPECT_EQ(Saved(shown), Saved(Held(1)));
    ASSERT_EQ(shown.verdicts.size(), 1u);
    EXPECT_TRUE(shown.verdicts[0].admitted);
    EXPECT_EQ(shown.verdicts[0].card, (px3700::sim::CardRead{8, 1, 4711}));
    EXPECT_EQ(shown.verdicts[0].message, "Hola");
    ASSERT_EQ(shown.transits.size(), 1u);
    EXPECT_EQ(shown.transits[0],
              (px3700::sim::Transit{"8", "1", "4711", "1", "241225", "090530", "5"}));

    const auto line = nlohmann::json::parse(ctl_->ShowJson())["line"];
    // What the channel shows is loaded and saved again before it is compared, so that both sides
    // have the same layout and the check is on content. It also shows that the answer is itself a
    // usable scenario.
    EXPECT_EQ(px3700::sim::SaveScenario(px3700::sim::LoadScenario(line.dump())), WholeLine());
}

// A raw request line and the reason it is refused for. Raw text is needed because the typed calls
// could not send most of these.
struct ErrorCase {
    const char* name;
    std::string request;
    std::string error; // how the simulator's reason begins
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Once the command is known, faults in its keys are reported with its name in front. In UnknownKey
// the card is missing as well, yet the unknown key is what gets reported, so that check comes
// first. Terminal 1000 is out of range, while 5 is in range but absent, which gives a different
// reason.
const ErrorCase kErrors[] = {
    {"UnknownTerminal", R"({"command": "present", "terminal": 5, "card": 1})",
     "no terminal 5 on the line"},
    {"NotJson", "present 1 4711", "not valid JSON: a request is one JSON object on one line"},
    {"NotAnObject", "[1]", "a request is a JSON object, got [1]"},
    {"NoCommand", R"({"terminal": 1})",
     R"(a request needs a "command" (present, transit, alarm, silence, revive, fault, show))"},
    {"UnknownCommand", R"({"command": "presnt", "terminal": 1})",
     R"(unknown command "presnt" (present, transit, alarm, silence, revive, fault, show))"},
    {"NoCard", R"({"command": "present", "terminal": 1})", R"(present: "card" is needed)"},
    {"CardNotANumber", R"({"command": "present", "terminal": 1, "card": "12a"})",
     R"(present: card: expected an integer, got "12a")"},
    {"TerminalOutOfRange", R"({"command": "alarm", "terminal": 1000})",
     "alarm: terminal: expected an integer from 0 to 999, got 1000"},
    {"UnknownReader", R"({"command": "present", "terminal": 1, "card": 1, "reader": "left"})",
     R"(present: reader: expected "external" or "internal", got "left")"},
    {"UnknownKey", R"({"command": "present", "terminal": 1, "crad": 1})",
     R"(present: unknown key "crad")"},
    {"NoSuchDirection", R"({"command": "transit", "terminal": 1, "card": 1, "direction": 3})",
     "transit: direction: expected an integer from 1 to 2, got 3"},
    {"NoFault", R"({"command": "fault", "terminal": 1})",
     R"(fault: "fault" is needed (an object, or null to clear))"},
    {"UnknownFault", R"({"command": "fault", "terminal": 1, "fault": {"kind": "melt"}})",
     R"(fault: fault: kind: unknown fault "melt")"},
    {"FaultParameterOutOfRange",
     R"({"command": "fault", "terminal": 1, "fault": {"kind": "cut-short", "keep": 99}})",
     "fault: fault: keep: expected an integer from 0 to 74, got 99"},
};

class Refused : public ControlTest, public ::testing::WithParamInterface<ErrorCase> {};

// A refusal says why in words, changes nothing, and the channel goes on.
TEST_P(Refused, SaysWhyAndChangesNothing) {
    const std::string before = WholeLine();
    const std::string answer = ctl_->Exchange(GetParam().request);
    const auto reply = nlohmann::json::parse(answer);
    EXPECT_EQ(reply["ok"], false) << answer;
    // Only the beginning is compared, so detail may follow the reason. A shorter answer gives a
    // shorter string and fails the comparison without throwing.
    EXPECT_EQ(Error(answer).substr(0, GetParam().error.size()), GetParam().error) << answer;
    EXPECT_EQ(WholeLine(), before);
    // Sent on the same connection to show that it is still served, and after the state was
    // compared, since the alarm changes it.
    EXPECT_EQ(ctl_->Alarm(2), "terminal 2: alarm raised; the next poll reports it");
}

INSTANTIATE_TEST_SUITE_P(Control, Refused, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ControlTest, TheTypedCallsThrowTheSimulatorsReason) {
    // Caught by hand because EXPECT_THROW would check the type of the exception but not its text.
    try {
        ctl_->Present(5, 4711);
        FAIL() << "no refusal";
    } catch (const px3700::sim::ControlRefused& e) {
        EXPECT_STREQ(e.what(), "no terminal 5 on the line");
    }
}

// Revive undoes the terminal's own silence; the line's fault is the
// scenario's, which the channel says rather than pretend.
TEST_F(ControlTest, ReviveSaysWhenTheLinesFaultSilencesTheTerminal) {
    // Set straight on the line, since the channel's fault command names a terminal. Terminal 1 has
    // no silence of its own here, but the answer is an error and not the "was not silenced" of the
    // table above.
    sim_->With([](px3700::sim::Line& l) { l.fault = px3700::sim::Fault{}; });
    const std::string answer = ctl_->Exchange(R"({"command": "revive", "terminal": 1})");
    EXPECT_EQ(Error(answer), "terminal 1 is silenced by the line's fault (the scenario's "
                             "top-level \"fault\"), which the control channel leaves as it is");
}

TEST_F(ControlTest, ARequestTooLongIsRefusedAndItsConnectionClosed) {
    // 5000 bytes are past the limit of 4096, so the length decides before the content can.
    const std::string answer = ctl_->Exchange(std::string(5000, ' '));
    EXPECT_EQ(Error(answer), "a request is one line of at most 4096 bytes");
    // The client does not reconnect by itself, so its next call throws. A new client is served,
    // which shows that just the one connection was ended.
    EXPECT_THROW(ctl_->Alarm(1), px3700::sim::ControlError);
    ControlClient again(Socket());
    EXPECT_EQ(again.Alarm(1), "terminal 1: alarm raised; the next poll reports it");
}

// A client that sends half a request and waits holds up neither the line
// nor the other clients.
TEST_F(ControlTest, AClientThatStopsHalfWayHoldsUpNothing) {
    // A plain socket is used because half a line has to be written, without the newline that ends
    // a request.
    const int idle = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The 15 bytes are the whole of the text, from the brace to the "al" of an unfinished command.
    ASSERT_EQ(write(idle, R"({"command": "al)", 15), 15);

    EXPECT_EQ(host_->Exchange(1, "I"), FrameReply(1, 'R', {}));
    EXPECT_EQ(ctl_->Alarm(1), "terminal 1: alarm raised; the next poll reports it");
    EXPECT_EQ(host_->Exchange(1, "I"), FrameReply(1, 'A', {}));
    // Closed last, so that the half request is still pending during all the exchanges above.
    close(idle);
}

// A fault set through the channel keeps its parameters: replies under another
// terminal's head, records cut to their first fields.
TEST_F(ControlTest, AFaultKeepsItsParametersOnTheWay) {
    px3700::sim::Fault wrongHead;
    wrongHead.kind = px3700::sim::FaultKind::WrongHead;
    wrongHead.head = 7;
    // One reply is spoilt and the fault is then used up. Without this limit the later exchanges
    // would go wrong as well.
    wrongHead.remaining = 1;
    ctl_->SetFault(1, wrongHead);
    EXPECT_EQ(host_->Exchange(1, "I"), FrameReply(7, 'R', {}));
    px3700::sim::Fault shortRecord;
    shortRecord.kind = px3700::sim::FaultKind::ShortRecord;
    // The F? record is cut to its first field, "0".
    shortRecord.fields = 1;
    shortRecord.remaining = 1;
    ctl_->SetFault(1, shortRecord);
    EXPECT_EQ(host_->Exchange(1, "F?"), FrameReply(1, 'X', {"0"}));
    // Both faults have run out by now, so the terminal answers under its own head again.
    EXPECT_EQ(host_->Exchange(1, "I"), FrameReply(1, 'R', {}));
}

// While the line waits to send a late reply, the channel still answers: it
// never waits on the line.
TEST_F(ControlTest, TheChannelAnswersWhileAReplyWaitsOnTheLine) {
    px3700::sim::Fault late;
    late.kind = px3700::sim::FaultKind::Late;
    // An hour outlasts the test, so the reply is certain to be still waiting while the channel is
    // asked.
    late.delay = std::chrono::hours(1);
    ctl_->SetFault(1, late);
    host_->Send(Request(1, "I"));
    // The set-up sent two requests, so the third one heard is this poll. Without the wait the
    // channel could be asked before the line had taken the poll, and the test would show nothing.
    while (sim_->With([](px3700::sim::Line& l) { return l.heard.size(); }) < 3)
        std::this_thread::yield();
    EXPECT_EQ(ctl_->Present(2, 1), "terminal 2: card 1 at the external reader; 1 card read "
                                   "waits for the host's decision");
    EXPECT_EQ(ctl_->Show(2).cardReads.size(), 1u);
}

TEST_F(ControlTest, TheSocketIsPrivateAndGoesWithTheSimulator) {
    // lstat looks at the path itself and does not follow a link, so S_ISSOCK is about what really
    // lies there.
    struct stat st {};
    ASSERT_EQ(lstat(Socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sim_->ControlPath(), Socket());
    ctl_.reset();
    sim_->Stop();
    // The lookup fails because stopping the simulator removed the socket's file.
    EXPECT_NE(lstat(Socket().c_str(), &st), 0);
}

// What may lie at the socket's path before the simulator starts.
struct PlaceCase {
    const char* name;
    // The descriptor is held open through the test and closed at its end; -1 means there is
    // nothing to close.
    std::function<int(const std::string& path, const std::string& dir)> make; // an fd to close
    const char* error; // null: the channel takes the place
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

// A stale and a live socket look the same on disk; what differs is whether somebody listens. The
// stale one is closed at once, the live one is returned still listening. The symlink points at a
// file that does not exist, so that a socket made through it would show up as a new file.
const PlaceCase kPlaces[] = {
    {"Nothing", [](const std::string&, const std::string&) { return -1; }, nullptr},
    {"StaleSocket",
     [](const std::string& path, const std::string&) {
         close(BoundSocket(path, false));
         return -1;
     },
     nullptr},
    {"LiveSocket",
     [](const std::string& path, const std::string&) { return BoundSocket(path, true); },
     "another simulator's control channel listens there"},
    {"Symlink",
     [](const std::string& path, const std::string& dir) {
         std::filesystem::create_symlink(dir + "/elsewhere", path);
         return -1;
     },
     "a symlink; the control socket is not placed through one"},
    {"RegularFile",
     [](const std::string& path, const std::string&) {
         std::ofstream(path) << "notes";
         return -1;
     },
     "exists and is not a socket; it is left alone"},
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, IsTakenOnlyWhenNothingLiveOrForeignIsThere) {
    Folder dir;
    const std::string path = dir.Path() + "/sim.ctl";
    const int held = GetParam().make(path, dir.Path());
    // symlink_status gives the type of the entry itself. Followed, the dangling link would look
    // like nothing at all.
    const auto before = std::filesystem::symlink_status(path).type();
    auto sim = px3700::sim::Simulator::FromText(R"({"terminals": [{"number": 1}]})");
    if (GetParam().error == nullptr) {
        sim->StartControl(path);
        // A real client's command is the proof that the place was taken: for a stale socket, a
        // file at the path would have been there anyway.
        EXPECT_EQ(ControlClient(path).Alarm(1),
                  "terminal 1: alarm raised; the next poll reports it");
    } else {
        try {
            sim->StartControl(path);
            ADD_FAILURE() << "the channel took " << path;
        } catch (const px3700::sim::ControlError& e) {
            // The message is the path, a colon and the table's reason, compared whole.
            EXPECT_EQ(e.what(), path + ": " + GetParam().error);
        }
        // After a refusal the entry is still of its old kind, nothing was made at the link's
        // target, and the simulator claims no control path.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/elsewhere"));
        EXPECT_EQ(sim->ControlPath(), "");
    }
    // Closed only now, because the live socket has to be listening while StartControl runs.
    if (held >= 0)
        close(held);
}

INSTANTIATE_TEST_SUITE_P(Control, Place, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceCase>& p) {
                             return std::string(p.param.name);
                         });

// Two failures that a user would mend differently: no file at the path, and a file whose simulator
// has gone.
TEST(ControlClientErrors, NameThePathAndTheCause) {
    Folder dir;
    const std::string missing = dir.Path() + "/none.ctl";
    const std::string stale = dir.Path() + "/stale.ctl";
    close(BoundSocket(stale, false));
    // The first pair names its type in full because the list's element type is deduced from it;
    // the second can then be written in braces alone.
    for (const auto& [path, cause] :
         {std::pair<std::string, std::string>{missing, ": no simulator's control socket there (is "
                                                       "the simulator running, and on this line?)"},
          {stale, ": nobody listens there (a socket left by a simulator that ended)"}}) {
        try {
            // Connecting is part of the constructor, so the error comes here, before any command.
            ControlClient client(path);
            ADD_FAILURE() << path;
        } catch (const px3700::sim::ControlError& e) {
            EXPECT_EQ(e.what(), path + cause);
        }
    }
}

// Without a path the socket goes beside the link, or into a runtime folder
// private to the user, made when missing and refused when others may write.
TEST(DefaultControlPath, BesideTheLinkOrInAPrivateRuntimeFolder) {
    Folder dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may overwrite the text that the pointer refers to. The pointer
    // itself then serves just to tell an unset variable from an empty one.
    const std::string before = saved == nullptr ? "" : saved;
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    // With a link given, the name is the link plus ".ctl" and the runtime folder plays no part.
    // Without one, the device loses its "/dev/" and its slashes become dashes: /dev/pts/7 gives
    // pts-7.ctl.
    EXPECT_EQ(px3700::sim::DefaultControlPath("/tmp/gate-1", "/dev/pts/7"), "/tmp/gate-1.ctl");
    EXPECT_EQ(px3700::sim::DefaultControlPath("", "/dev/pts/7"),
              dir.Path() + "/px3700-sim/pts-7.ctl");
    EXPECT_EQ(px3700::sim::DefaultControlPath("", "/dev/serial/by-id/usb-1"),
              dir.Path() + "/px3700-sim/serial-by-id-usb-1.ctl");

    auto sim = px3700::sim::Simulator::FromText(R"({"terminals": [{"number": 1}]})");
    const std::string path = px3700::sim::DefaultControlPath("", sim->Path());
    sim->StartControl(path);
    // The line's path alone leads back to the socket, so a client that knows just the line can
    // find it.
    EXPECT_EQ(px3700::sim::ControlPathForLine(sim->Path()), path);
    EXPECT_EQ(std::filesystem::status(dir.Path() + "/px3700-sim").permissions(),
              std::filesystem::perms::owner_all);
    // The first simulator ends before the folder's mode is widened, so the refusal below comes
    // from a fresh start.
    sim.reset();

    // A runtime folder others may write into is not used.
    chmod((dir.Path() + "/px3700-sim").c_str(), 0777);
    sim = px3700::sim::Simulator::FromText(R"({"terminals": [{"number": 1}]})");
    try {
        // Both calls stand inside the try, so the refusal counts whichever of the two makes it.
        sim->StartControl(px3700::sim::DefaultControlPath("", sim->Path()));
        ADD_FAILURE() << "a folder of mode 0777 was used";
    } catch (const px3700::sim::ControlError& e) {
        EXPECT_NE(std::string(e.what()).find("px3700-sim: the folder is not private to this user"),
                  std::string::npos)
            << e.what();
    }
    // The environment belongs to the whole process, so it is put back for the tests that follow,
    // with unset kept apart from empty.
    if (saved == nullptr)
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

} // namespace
