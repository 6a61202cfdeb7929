// Every operation of the host engine (Terminal.h) on a scripted line under a
// virtual clock, a fuzzed sequence of them fed a fuzzed sequence of replies.
//
// Input: a first line (up to the first '\n') of a flags byte and up to eight
// operation bytes (each taken modulo the number of operations, in the order of
// Terminal.h), then one reply per request in turn as pieces (FuzzInput.h); when
// they run out the line is silent.
//   flags bit 0: every number the caller gives is INT_MIN (commands too long for
//   a frame); bit 1: every text is 100 characters; bit 2: a text holds a CR (a
//   NUL with bit 0); bit 3: the terminal is 999, else 1; bit 4: the line is
//   closed first; bit 5: the line is cancelled for the first call; bit 6: the
//   line's cancel token is set; bit 7: the port cannot be configured once the
//   line is open, so that it does not open again.
// Besides the operations, the line's own calls: Close, Reopen, and opening the
// port again (refused while the line holds it) to take the line's place.
//
// Checks, for every call: every error has its text and its name, a malformed reply the reason
// of its validation; the line opens again only when the port is free and can
// be configured, and an open refused names the port; at most one request goes out, a sound frame
// with the head of the terminal asked; none when the call fails locally (not open, too long, a line
// break); the call returns within one reply time-out and one inter-byte time-out of the virtual
// clock; an ok result comes with a valid reply of a code the call takes ('X' for a command,
// anything but 'E' for a read, 'A', 'H', 'R' or 'T' for the poll), refused with an 'E' reply whose
// field 2 is the reason, unexpected_code with a valid reply that is not 'E'; every number and
// record returned is the one that the reply's fields hold, read as atol reads
// them (worked out here from the reply's text).
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeModel.h"
#include "FuzzInput.h"
#include "FuzzLine.h"
#include "px3700/host/Host.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"
#include "px3700/wire/Reply.h"

namespace host = px3700::host;
namespace model = px3700::model;
using px3700::fuzz::Fail;

namespace {

constexpr char kPort[] = "fuzz:terminal";
constexpr std::size_t kMaxCalls = 8;
constexpr int kLongText = 100;

enum Call : std::uint8_t {
    kPoll,
    kAcknowledge,
    kAdmit,
    kRefuse,
    kOpenPassage,
    kReadCard,
    kFirstCard,
    kNextCard,
    kAddCard,
    kDeleteCards,
    kReadMemoryConfig,
    kWriteMemoryConfig,
    kProgramPeriods,
    kSetBand,
    kGetBand,
    kSetParameters,
    kResetClock,
    kSetTime,
    kReadPrefix,
    kStartMessages,
    kReadMessage,
    kNextMessage,
    kReadSystemMessage,
    // The line's own calls between them.
    kClose,
    kReopen,
    kOpenAgain,
    kCalls
};

const char* const kNames[kCalls] = {"Poll",           "Acknowledge",       "Admit",
                                    "Refuse",         "OpenPassage",       "ReadCard",
                                    "FirstCard",      "NextCard",          "AddCard",
                                    "DeleteCards",    "ReadMemoryConfig",  "WriteMemoryConfig",
                                    "ProgramPeriods", "SetBand",           "GetBand",
                                    "SetParameters",  "ResetClock",        "SetTime",
                                    "ReadPrefix",     "StartMessages",     "ReadMessage",
                                    "NextMessage",    "ReadSystemMessage", "Close",
                                    "Reopen",         "OpenAgain"};

// The reply codes that give a call an ok result, as the terminal answers each
// command: a poll's four reports, an entry ('M') or the end of the memory ('X'),
// a message ('P') or none left ('X'), the step to the next message either of its
// two; every other command its 'X'.
const char* TakesOf(Call call) {
    switch (call) {
    case kPoll:
        return "AHRT";
    case kReadCard:
        return "MX";
    case kReadMessage:
        return "PX";
    case kNextMessage:
        return "XE"; // the reply is handed back on either
    default:
        return "X";
    }
}

// How many data fields the record of a reply with this code holds (0: none): a
// reply with fewer is malformed, however sound its checksum.
int RecordFields(Call call, char code) {
    switch (call) {
    case kPoll:
        return code == 'T' ? 7 : code == 'H' ? 3 : 0;
    case kReadCard:
        return 12; // an entry; the end of the memory has its one field
    case kReadMemoryConfig:
        return code == 'X' ? 12 : 0;
    case kGetBand:
        return code == 'X' ? 8 : 0;
    case kReadPrefix:
        return code == 'X' ? 1 : 0;
    case kReadMessage:
        return code == 'P' ? 3 : 0;
    default:
        return 0;
    }
}

// The data fields of a reply (without its CR): the fields between the head and
// the checksum.
int DataFields(std::string_view reply) {
    return static_cast<int>(std::count(reply.begin(), reply.end(), ',')) - 1;
}

// Field n (from 1) of a reply, split at its commas here: past the last comma
// every field is the checksum digits. The reply is given without its CR.
std::string FieldOf(std::string_view reply, int n) {
    std::vector<std::string> fields(1);
    for (const char c : reply) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    const auto index = static_cast<std::size_t>(n - 1);
    return fields[index < fields.size() ? index : fields.size() - 1];
}

// The value of field n, as atol reads it (strtol saturates where atol may not).
long ValueOf(std::string_view reply, int n) {
    return std::strtol(FieldOf(reply, n).c_str(), nullptr, 10);
}

template <std::size_t N> std::array<int, N> ValuesOf(std::string_view reply) {
    std::array<int, N> values{};
    for (std::size_t i = 0; i < N; ++i)
        values[i] = static_cast<int>(ValueOf(reply, static_cast<int>(i) + 2));
    return values;
}

template <std::size_t N, class Record> std::array<int, N> Elements(const Record& record) {
    static_assert(sizeof(Record) == N * sizeof(int), "a record is a sequence of ints");
    std::array<int, N> values{};
    std::memcpy(values.data(), &record, sizeof(Record));
    return values;
}

// What the trace saw of one call.
struct Seen {
    std::vector<std::string> requests; // the frames written
    std::optional<std::string> reply;  // the valid reply, without its CR
};

// One call with the caller's values of the flags.
class Caller {
public:
    Caller(host::Line& line, int terminal, std::uint8_t flags)
        : line_(line), terminal_(terminal), number_((flags & 1) != 0 ? INT_MIN : 3),
          text_((flags & 2) != 0 ? std::string(kLongText, 'm') : std::string("Hola")) {
        if ((flags & 4) != 0)
            text_ += (flags & 1) != 0 ? std::string("\0X", 2) : std::string("\rX");
    }

    // Runs the call; the result as a Status, with what it gave checked against
    // the reply in `check`.
    template <class Check> host::Status Run(Call call, Check&& check) {
        const int n = number_;
        const std::array<int, 12> twelve{n, n, n, n, n, n, n, n, n, n, n, n};
        switch (call) {
        case kPoll: {
            auto r = host::Poll(line_, terminal_);
            if (r)
                check.Text(*r);
            return host::StatusOf(r);
        }
        case kAcknowledge:
            return host::Acknowledge(line_, terminal_);
        case kAdmit:
            return host::Admit(line_, terminal_, n, n, text_);
        case kRefuse:
            return host::Refuse(line_, terminal_, text_);
        case kOpenPassage:
            return host::OpenPassage(line_, terminal_, n);
        case kReadCard: {
            auto r = host::ReadCard(line_, terminal_);
            if (r)
                check.Card(*r);
            return host::StatusOf(r);
        }
        case kFirstCard:
            return host::FirstCard(line_, terminal_);
        case kNextCard:
            return host::NextCard(line_, terminal_);
        case kAddCard: {
            host::Card card{};
            Fill(card, twelve);
            return Value(host::AddCard(line_, terminal_, card), check);
        }
        case kDeleteCards:
            return Value(host::DeleteCards(line_, terminal_, n, n), check);
        case kReadMemoryConfig: {
            auto r = host::ReadMemoryConfig(line_, terminal_);
            if (r)
                check.Values(Elements<12>(*r));
            return host::StatusOf(r);
        }
        case kWriteMemoryConfig: {
            host::MemoryConfig mem{};
            Fill(mem, twelve);
            return Value(host::WriteMemoryConfig(line_, terminal_, mem), check);
        }
        case kProgramPeriods:
            return host::ProgramPeriods(line_, terminal_, n, n, text_, text_, n);
        case kSetBand: {
            host::Band band{};
            Fill(band, twelve);
            return host::SetBand(line_, terminal_, band);
        }
        case kGetBand: {
            auto r = host::GetBand(line_, terminal_);
            if (r)
                check.Values(Elements<8>(*r));
            return host::StatusOf(r);
        }
        case kSetParameters: {
            host::Parameters pop{};
            Fill(pop, twelve);
            return host::SetParameters(line_, terminal_, pop);
        }
        case kResetClock: {
            host::ClockSetting clock{};
            Fill(clock, twelve);
            return host::ResetClock(line_, terminal_, clock);
        }
        case kSetTime: {
            host::TimeSetting tsd{};
            Fill(tsd, twelve);
            return host::SetTime(line_, terminal_, tsd);
        }
        case kReadPrefix:
            return Value(host::ReadPrefix(line_, terminal_, n), check);
        case kStartMessages:
            return host::StartMessages(line_, terminal_);
        case kReadMessage: {
            auto r = host::ReadMessage(line_, terminal_);
            if (r)
                check.Message(*r);
            return host::StatusOf(r);
        }
        case kNextMessage: {
            auto r = host::NextMessage(line_, terminal_);
            if (r)
                check.Text(*r);
            return host::StatusOf(r);
        }
        case kReadSystemMessage: {
            auto r = host::ReadSystemMessage(line_, terminal_, n);
            if (r)
                check.Text(*r);
            return host::StatusOf(r);
        }
        case kClose:
        case kReopen:
        case kOpenAgain:
        case kCalls:
            break;
        }
        return {};
    }

private:
    template <class Record, std::size_t N>
    static void Fill(Record& record, const std::array<int, N>& v) {
        static_assert(sizeof(Record) <= N * sizeof(int), "enough values");
        std::memcpy(&record, v.data(), sizeof(Record));
    }

    template <class Check> static host::Status Value(const host::Result<long>& r, Check& check) {
        if (r)
            check.Number(*r);
        return host::StatusOf(r);
    }

    host::Line& line_;
    int terminal_;
    int number_;
    std::string text_;
};

// Holds what a call gave to the reply that the trace saw.
class ReplyCheck {
public:
    ReplyCheck(const Seen& seen, const std::string& where) : seen_(seen), where_(where) {}

    void Text(const host::Reply& reply) const {
        if (!seen_.reply || *seen_.reply != reply.view())
            Fail("the reply returned is not the one read", where_);
        if (reply.field(2) != FieldOf(*seen_.reply, 2) ||
            reply.value(2) != ValueOf(*seen_.reply, 2))
            Fail("the reply's field 2 is not the one it holds", where_);
    }
    void Number(long value) const {
        if (seen_.reply && value != ValueOf(*seen_.reply, 2))
            Fail("returned " + std::to_string(value) + ", field 2 holds " +
                     FieldOf(*seen_.reply, 2),
                 where_);
    }
    template <std::size_t N> void Values(const std::array<int, N>& values) const {
        if (seen_.reply && values != ValuesOf<N>(*seen_.reply))
            Fail("a record unlike the reply's fields", where_);
    }
    void Card(const std::optional<host::Card>& card) const {
        if (!seen_.reply)
            return;
        const std::string& r = *seen_.reply;
        const bool noCard = r.size() > 7 && r[5] == 'X' && r[7] == '1';
        if (noCard != !card)
            Fail(card ? "an entry for the no-card reply" : "no entry for an entry's reply", where_);
        if (card)
            Values(Elements<12>(*card));
    }
    void Message(const std::optional<host::PersonalMessage>& message) const {
        if (!seen_.reply)
            return;
        if ((*seen_.reply)[5] == 'X' ? message.has_value() : !message.has_value())
            Fail("a message where there is none, or none where there is one", where_);
        if (message)
            Values(Elements<3>(*message));
    }

private:
    const Seen& seen_;
    const std::string& where_;
};

bool CodeTaken(const char* takes, char code) {
    return code != '\0' && std::strchr(takes, code) != nullptr;
}

void CheckOutcome(Call call, const host::Status& status, const Seen& seen, int terminal,
                  const std::string& where) {
    char head[8];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    if (seen.requests.size() > 1)
        Fail(std::to_string(seen.requests.size()) + " requests for one call", where);
    for (const std::string& frame : seen.requests) {
        if (const std::string fault = px3700::fuzz::FrameFault(frame); !fault.empty())
            Fail("request " + model::Escaped(frame) + ": " + fault, where);
        if (frame.rfind(head, 0) != 0)
            Fail("request " + model::Escaped(frame) + " for another terminal", where);
    }
    if (status.ok()) {
        if (!seen.reply)
            Fail("ok without a valid reply", where);
        if (!CodeTaken(TakesOf(call), (*seen.reply)[5]))
            Fail("ok on the reply " + model::Escaped(*seen.reply), where);
        return;
    }
    const host::Error& e = status.error();
    const auto unknown = static_cast<host::Errc>(0xff);
    if (std::string(e.what()) == host::Describe(unknown) ||
        std::string(host::Name(e.code)) == host::Name(unknown))
        Fail("an error without its text or its name", where);
    switch (e.code) {
    case host::Errc::not_open:
    case host::Errc::too_long:
    case host::Errc::line_break:
        if (!seen.requests.empty())
            Fail(std::string(e.what()) + ", yet a request went out", where);
        break;
    case host::Errc::refused:
        if (!seen.reply || (*seen.reply)[5] != 'E')
            Fail("refused without an 'E' reply", where);
        // A card add's reason is the digit that starts field 2, when it is one.
        if (call != kAddCard && e.reason != ValueOf(*seen.reply, 2))
            Fail("refused with reason " + std::to_string(e.reason), where);
        break;
    case host::Errc::unexpected_code:
        if (!seen.reply || (*seen.reply)[5] == 'E' || CodeTaken(TakesOf(call), (*seen.reply)[5]))
            Fail("unexpected_code for a reply the call takes", where);
        break;
    case host::Errc::malformed:
        if (std::string(px3700::wire::ToText(static_cast<px3700::wire::ReplyStatus>(e.reason))) ==
            px3700::wire::ToText(static_cast<px3700::wire::ReplyStatus>(0xff)))
            Fail("malformed without the reason of its validation", where);
        [[fallthrough]];
    default:
        if (seen.reply && !(e.code == host::Errc::malformed &&
                            DataFields(*seen.reply) < RecordFields(call, (*seen.reply)[5])))
            Fail(std::string(e.what()) + " after a valid reply", where);
        break;
    }
}

// The line's own calls, with what each must leave.
void LineCall(Call call, host::Line& line, bool configurable, const host::LineOptions& options,
              const host::TraceHook& trace, const std::string& where) {
    switch (call) {
    case kClose:
        line.Close();
        if (line.IsOpen())
            Fail("the line is open after Close", where);
        break;
    case kReopen: {
        const host::Status reopened = line.Reopen();
        if (reopened.ok() != configurable || line.IsOpen() != configurable)
            Fail(std::string("Reopen: ") + (reopened.ok() ? "ok" : reopened.error().what()), where);
        break;
    }
    case kOpenAgain: {
        const bool free = !line.IsOpen();
        auto other = host::Line::Open(kPort, options);
        if (other.ok() != (free && configurable))
            Fail(std::string("a second open: ") + (other.ok() ? "ok" : other.error().what()),
                 where);
        if (!other.ok() &&
            (other.code() != host::Errc::open_failed || other.error().detail() != kPort ||
             std::string(other.error().what()) == host::Describe(static_cast<host::Errc>(0xff))))
            Fail("an open refused without naming the port", where);
        for (const std::string_view bad : {std::string_view(), std::string_view("fuzz\0x", 6)})
            if (host::Line::Open(bad, options).code() != host::Errc::open_failed)
                Fail("a port name that names no port opened", where);
        if (other.ok()) {
            other->SetTrace(trace);
            line = std::move(other).value();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t first = 0;
    while (first < size && data[first] != '\n')
        ++first;
    if (first < 2)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<Call> calls;
    for (std::size_t i = 1; i < first && calls.size() < kMaxCalls; ++i)
        calls.push_back(static_cast<Call>(data[i] % kCalls));
    const int terminal = (flags & 8) != 0 ? 999 : 1;
    const std::vector<px3700::fuzz::Piece> replies =
        first < size ? px3700::fuzz::Pieces(data + first + 1, size - first - 1, terminal)
                     : std::vector<px3700::fuzz::Piece>();

    std::string input = "flags " + std::to_string(flags) + ", calls:";
    for (const Call call : calls)
        input += std::string(" ") + kNames[call];
    input += ", replies:";
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register(kPort);
    for (const px3700::fuzz::Piece& reply : replies) {
        input += reply ? " " + model::Escaped(*reply) : " (silence)";
        port->QueueReply(reply ? px3700::testing::Bytes(*reply) : px3700::testing::Silence());
    }
    host::CancelToken token;
    host::LineOptions options;
    options.cancel = &token;
    auto opened = host::Line::Open(kPort, options);
    if (!opened.ok())
        Fail("the scripted line did not open", input);
    host::Line line = std::move(opened).value();
    if ((flags & 16) != 0)
        line.Close();
    if ((flags & 32) != 0)
        line.Cancel();
    if ((flags & 64) != 0)
        token.Cancel();
    if (line.Cancelled() != ((flags & 96) != 0) || line.IsOpen() != ((flags & 16) == 0))
        Fail("the line is not as it was left", input);
    Seen seen;
    const host::TraceHook trace = [&seen](const host::TraceEvent& e) {
        if (e.direction == host::Direction::to_terminal)
            return;
        if (!e.fault && !e.bytes.empty())
            seen.reply = std::string(e.bytes.substr(0, e.bytes.size() - 1));
    };
    line.SetTrace(trace);
    const std::uint64_t bound =
        static_cast<std::uint64_t>((line.ReplyTimeout() + line.InterByteTimeout()).count());

    if ((flags & 128) != 0)
        port->FailSetCommState(ERROR_INVALID_PARAMETER);
    Caller caller(line, terminal, flags);
    for (const Call call : calls) {
        if (call >= kClose) {
            LineCall(call, line, (flags & 128) == 0, options, trace,
                     input + "; at " + kNames[call]);
            continue;
        }
        seen = Seen();
        const std::string where = input + "; at " + kNames[call];
        const std::uint64_t start = clock.NowMs();
        const std::size_t written = port->WrittenFrames().size();
        const ReplyCheck check(seen, where);
        const host::Status status = caller.Run(call, check);
        const std::vector<std::string> frames = port->WrittenFrames();
        seen.requests.assign(frames.begin() + static_cast<std::ptrdiff_t>(written), frames.end());
        if (clock.NowMs() - start > bound)
            Fail(std::to_string(clock.NowMs() - start) + " ms in one call", where);
        CheckOutcome(call, status, seen, terminal, where);
        line.ResumeAfterCancel(); // a cancellation for the first call only
    }
    return 0;
}
