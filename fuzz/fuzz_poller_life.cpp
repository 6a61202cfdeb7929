// The host engine's poller over its whole life on a line that comes and goes:
// terminals 1, 2 and 3 answering a fuzzed sequence of replies, a device that may
// vanish and refuse to open again for a while, a round interval, back-offs and
// passages on a virtual clock, with every event recorded.
//
// Input: one byte of flags, one byte giving the number of rounds (1 to 16), then
// one reply body per request in turn, split at line feeds. A body is framed with
// the head of the terminal that the request went to, a comma, its checksum and a
// CR; "!" before it puts it on the line as it stands, "~" is silence, and "^"
// followed by a digit N is the device going away under that request (its reply
// never comes: the read fails) and refusing the next N openings. When they run out the line is
// silent.
//   flags bit 0: the store fails its first append; bit 1: the decider admits;
//   bit 2: a round interval of 500 ms; bit 3: the passage follows at once; bit 4:
//   the poller has no events handler (the checks that follow its events are off);
//   bit 5: the poller is stopped and finished after the rounds; bit 6: it is
//   stopped before the last round, and finished after it.
// A body "=" has the next request written only in half (a stalled line).
//
// Checks: "U" goes to a terminal only after the store took a transit of it since
// its last poll; a transit flagged a possible repeat has the fields of the one
// stored before it from that terminal; every error an event carries has its text and its name; no
// more "P" than admissions the terminal accepted; a lost line is reported once until it is back; a
// terminal comes up only after it went down, and the poller's view of each terminal (up, its
// back-off) is the one its events told; no back-off or reopen wait beyond its maximum; and no round
// spins: each writes a request, waits on the clock or ends with an error, within the longest wait
// it may make.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoorOracle.h"
#include "ExchangeModel.h"
#include "FuzzInput.h"
#include "FuzzLine.h"
#include "px3700/host/Host.h"
#include "px3700/testing/HangUpPort.h"
#include "px3700/testing/VirtualClock.h"
#include "px3700/wire/Checksum.h"
#include "px3700/wire/Limits.h"

namespace host = px3700::host;
namespace model = px3700::model;
using px3700::fuzz::Fail;
using std::chrono::milliseconds;

namespace {

constexpr int kMaxRounds = 16;
// The head "L001:" ends where the command letter or the reply code stands.
constexpr std::size_t kHead = px3700::wire::kCodeIndex;

// The reply to a request: the body framed with the request's head, or as it
// stands after "!".
std::string Reply(const std::string& body, const std::string& request) {
    if (!body.empty() && body[0] == '!')
        return body.substr(1);
    const std::string text = request.substr(0, kHead) + body + ",";
    char digits[px3700::wire::kMaxChecksumChars + 1];
    return text +
           std::string(digits, px3700::wire::ChecksumText(px3700::wire::Checksum(text), digits)) +
           "\r";
}

// What the line plays: a reply body per request, and the device going away.
struct Script {
    std::deque<std::string> bodies;
    px3700::testing::HangUpPort* port = nullptr;
    bool gone = false;
    int refusals = 0;    // openings refused before the device is back
    int opensAtLoss = 0; // the port's openings when it went
    bool stalled = false;
    std::vector<std::string> frames;

    std::string Answer(const std::string& frame) {
        frames.push_back(frame);
        std::string body = "~";
        if (!bodies.empty()) {
            body = bodies.front();
            bodies.pop_front();
        }
        if (body == "=") {
            stalled = true; // the next request is written only in half
            port->SetStalled(true);
            return "";
        }
        if (body.size() == 2 && body[0] == '^' && body[1] >= '0' && body[1] <= '9') {
            gone = true;
            refusals = body[1] - '0';
            opensAtLoss = port->Opens();
            port->SetGone(true);
            return "";
        }
        return body == "~" || frame.size() < kHead ? "" : Reply(body, frame);
    }
    // Between rounds: the device is back once it refused its openings.
    void Settle() {
        if (stalled) {
            stalled = false;
            port->SetStalled(false);
        }
        if (gone && port->Opens() - opensAtLoss >= refusals) {
            gone = false;
            port->SetGone(false);
        }
    }
};

// What the checks follow for one terminal.
struct Seen {
    std::optional<std::array<host::FieldText, 7>> lastStored;
    bool up = true;
    int settled = 0; // passages raised (sent, refused or given up)
};

class Checks final : public host::TransitStore, public host::Decider, public host::PollerEvents {
public:
    Checks(std::uint8_t flags, const host::PollerOptions& options, const std::string& input)
        : failFirst_((flags & 1) != 0), admit_((flags & 2) != 0), options_(options), input_(input),
          door_(input) {}

    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        if (failFirst_) {
            failFirst_ = false;
            return host::Errc::store_failed;
        }
        Seen& s = seen_[t.terminal];
        for (const host::FieldText& f : t.fields)
            if (f.size() != std::strlen(f.c_str()) || f.empty() != (f.size() == 0))
                Fail("a field that does not hold its text whole", input_);
        if (t.possibleRepeat && (!s.lastStored || *s.lastStored != t.fields))
            Fail("a possible repeat unlike the transit stored before it", input_);
        s.lastStored = t.fields;
        door_.Stored(t.terminal);
        return host::StoredTransit{};
    }
    host::Verdict Decide(const host::CardRequest&) noexcept override {
        host::Verdict verdict;
        verdict.admit = admit_;
        verdict.TPR = 5;
        verdict.PNR = 3;
        verdict.message = "Hola";
        return verdict;
    }

    void StoreFailed(const host::Transit&, const host::Error& e) noexcept override { Described(e); }
    void CardRejected(int, const host::Error& e, const host::Status&) noexcept override {
        Described(e);
    }
    void Fault(int, const host::Error& e) noexcept override { Described(e); }
    void TerminalDown(int terminal, const host::Error& e, milliseconds retryIn) noexcept override {
        Described(e);
        if (retryIn > std::max(options_.backoffMax, options_.reopenMax))
            Fail("terminal " + std::to_string(terminal) + " retried in " +
                     std::to_string(retryIn.count()) + " ms",
                 input_);
        seen_[terminal].up = false;
    }
    void TerminalUp(int terminal) noexcept override {
        if (seen_[terminal].up)
            Fail("terminal " + std::to_string(terminal) + " up without being down", input_);
        seen_[terminal].up = true;
    }
    void LineLost(const host::Error& e, milliseconds retryIn) noexcept override {
        Described(e);
        if (lost_)
            Fail("the line reported lost twice", input_);
        if (retryIn > options_.reopenMax)
            Fail("a reopening after " + std::to_string(retryIn.count()) + " ms", input_);
        lost_ = true;
    }
    void PassageOpened(int terminal, int, const host::Status& opened) noexcept override {
        if (opened.is_error())
            Described(opened.error());
        Seen& s = seen_[terminal];
        if (++s.settled > door_.Admitted(terminal))
            Fail("a passage raised for terminal " + std::to_string(terminal) +
                     " without an accepted admission",
                 input_);
    }
    // After Finish(): every accepted admission has had its passage raised.
    void CheckFinished(const host::Poller& poller) {
        for (const int terminal : poller.Terminals()) {
            const int admitted = door_.Admitted(terminal);
            const int settled = seen_[terminal].settled;
            if (settled != admitted)
                Fail("terminal " + std::to_string(terminal) + ": " + std::to_string(admitted) +
                         " admissions, " + std::to_string(settled) + " passages raised",
                     input_);
        }
    }
    void LineBack() noexcept override {
        if (!lost_)
            Fail("the line back without being lost", input_);
        lost_ = false;
    }

    // Every request the device took, in turn.
    void Request(const std::string& frame) {
        if (const std::string fault = px3700::fuzz::FrameFault(frame); !fault.empty())
            Fail("request " + model::Escaped(frame) + ": " + fault, input_);
        door_.Sent(std::atoi(frame.substr(1, 3).c_str()), frame[kHead], frame);
    }
    // Every valid reply, in turn.
    void Replied(int terminal, char code) { door_.Replied(terminal, code); }

    // With events (else only what needs none).
    void CheckView(const host::Poller& poller, bool events) {
        for (const int t : poller.Terminals()) {
            if (events && poller.IsUp(t) != seen_[t].up)
                Fail("terminal " + std::to_string(t) + " is " + (poller.IsUp(t) ? "up" : "down") +
                         " unlike its events",
                     input_);
            if (poller.Backoff(t) > options_.backoffMax ||
                (poller.IsUp(t) && poller.Backoff(t).count() != 0))
                Fail("terminal " + std::to_string(t) + " backs off " +
                         std::to_string(poller.Backoff(t).count()) + " ms",
                     input_);
        }
    }

private:
    void Described(const host::Error& e) const {
        const auto unknown = static_cast<host::Errc>(0xff);
        if (std::string(e.what()) == host::Describe(unknown) ||
            std::string(host::Name(e.code)) == host::Name(unknown))
            Fail("an error without its text or its name", input_);
    }

    bool failFirst_, admit_;
    host::PollerOptions options_;
    const std::string& input_;
    std::map<int, Seen> seen_;
    px3700::fuzz::DoorOracle door_;
    bool lost_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const int rounds = 1 + data[1] % kMaxRounds;
    Script script;
    std::string input =
        "flags " + std::to_string(flags) + ", " + std::to_string(rounds) + " rounds, replies:";
    std::string body;
    for (std::size_t i = 2; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            body.push_back(static_cast<char>(data[i]));
            continue;
        }
        input += " " + model::Escaped(body);
        script.bodies.push_back(body);
        body.clear();
    }

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    px3700::testing::HangUpPort port(
        [&script](const std::string& frame) { return script.Answer(frame); });
    script.port = &port;

    host::PollerOptions options;
    options.roundInterval = milliseconds((flags & 4) != 0 ? 500 : 0);
    options.passageDelay = milliseconds((flags & 8) != 0 ? 0 : 1000);
    auto opened = host::Line::Open(port.Name());
    if (!opened.ok())
        Fail("the line did not open", input);
    host::Line line = std::move(opened).value();
    Checks checks(flags, options, input);
    std::size_t framesSeen = 0;
    line.SetTrace([&](const host::TraceEvent& e) {
        for (; framesSeen < script.frames.size(); ++framesSeen)
            checks.Request(script.frames[framesSeen]);
        if (e.direction == host::Direction::from_terminal && !e.fault)
            checks.Replied(e.terminal, e.code);
    });
    const bool events = (flags & 16) == 0;
    host::Poller poller(line, {1, 2, 3}, checks, checks, options, events ? &checks : nullptr);

    // The longest a round may take: its longest wait, and every exchange of it
    // (a poll and what follows it, for each terminal) at its time-outs, with the
    // passages' delay.
    const milliseconds exchange = line.ReplyTimeout() + line.InterByteTimeout();
    const milliseconds longestWait =
        std::max({options.backoffMax, options.reopenMax, options.roundInterval});
    for (int i = 0; i < rounds; ++i) {
        const std::size_t framesBefore = script.frames.size();
        const std::uint64_t start = clock.NowMs();
        const host::Status status = poller.Round();
        const std::uint64_t took = clock.NowMs() - start;
        const std::size_t exchanges = script.frames.size() - framesBefore;
        if (exchanges == 0 && took == 0 && status.ok())
            Fail("round " + std::to_string(i + 1) + " did nothing and waited for nothing", input);
        const auto bound =
            longestWait + options.passageDelay * 3 + exchange * static_cast<long>(exchanges + 3);
        if (took > static_cast<std::uint64_t>(bound.count()))
            Fail("round " + std::to_string(i + 1) + " took " + std::to_string(took) + " ms", input);
        for (; framesSeen < script.frames.size(); ++framesSeen)
            checks.Request(script.frames[framesSeen]);
        checks.CheckView(poller, events);
        script.Settle();
        if ((flags & 64) != 0 && i + 2 == rounds)
            poller.Stop(); // the last round finds the poller stopping
    }
    if ((flags & 32) != 0 || (flags & 64) != 0) {
        poller.Stop();
        const std::uint64_t start = clock.NowMs();
        const host::Status finished = poller.Finish(milliseconds(0));
        const auto bound = options.passageDelay + exchange * 3 * 4;
        if (clock.NowMs() - start > static_cast<std::uint64_t>(bound.count()))
            Fail("Finish took " + std::to_string(clock.NowMs() - start) + " ms", input);
        if (finished.is_error() && finished.code() != host::Errc::cancelled &&
            finished.code() != host::Errc::line_lost)
            Fail(std::string("Finish: ") + finished.error().what(), input);
        if (events)
            checks.CheckFinished(poller);
        const std::size_t framesBefore = script.frames.size();
        if (poller.Round().code() != host::Errc::cancelled || script.frames.size() != framesBefore)
            Fail("a round after the stop polled, or did not end as cancelled", input);
    }
    return 0;
}
