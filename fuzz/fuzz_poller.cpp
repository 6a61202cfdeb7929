// The host engine's poller over a scripted line on a virtual clock, fed a fuzzed
// sequence of replies for terminals 1 and 2, with a store that may fail and a
// decider that admits or refuses.
//
// Input: one byte of flags, one byte giving the number of rounds (1 to 8), then
// one reply per request in turn as pieces (FuzzInput.h), each under the head of
// the terminal whose request it answers; a piece that begins with '^' comes
// under the head of the other terminal instead (a reply of another terminal, a
// late one crossing into this exchange). When the pieces run out the line is
// silent.
//   flags bit 0: the store fails its first append; bit 1: it fails every append;
//   bit 2: the decider admits.
//
// Checks: every request is a sound frame for terminal 1 or 2; a reply is taken
// for a terminal only under that terminal's head; a transit is stored for a
// terminal only with the fields that a 'T' reply under its head carried to its
// last poll; "U" goes to a terminal only after the store took a transit of that
// terminal since its last poll; no more "P" than admissions that terminal
// accepted ('X' under its head); the decider is asked only about values that fit
// 32 bits; a transit stored as a possible repeat has the fields of the transit
// stored before it from that terminal; every round returns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DoorOracle.h"
#include "ExchangeModel.h"
#include "FuzzInput.h"
#include "FuzzLine.h"
#include "px3700/host/Host.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"
#include "px3700/wire/Limits.h"

namespace model = px3700::model;
namespace host = px3700::host;
using px3700::fuzz::Fail;

namespace {

constexpr int kMaxRounds = 8;

// What the checks follow for one terminal.
struct Seen {
    std::array<host::FieldText, 7> lastStored;
    bool anyStored = false;
    std::string pollReply; // the bytes that answered this terminal's last poll
};

constexpr char kCrossed = '^';

// The head a terminal answers with, spelled here as a terminal spells it.
std::string HeadOf(int terminal) {
    char head[8];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    return head;
}

// Whether bytes hold a 'T' reply under the head of t's terminal whose fields 2
// to 8 are t's, each followed by a comma.
bool Carried(const std::string& bytes, const host::Transit& t) {
    std::string fields;
    for (const host::FieldText& field : t.fields)
        fields += "," + std::string(field.view());
    fields += ",";
    const std::string start = HeadOf(t.terminal) + "T";
    for (std::size_t at = bytes.find(start); at != std::string::npos;
         at = bytes.find(start, at + 1)) {
        const std::size_t comma = bytes.find(',', at);
        if (comma != std::string::npos && bytes.compare(comma, fields.size(), fields) == 0)
            return true;
    }
    return false;
}

class Checks final : public host::TransitStore, public host::Decider {
public:
    Checks(std::uint8_t flags, const std::string& input)
        : failFirst_((flags & 1) != 0), failAll_((flags & 2) != 0), admit_((flags & 4) != 0),
          input_(input), door_(input) {}

    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        if (failAll_ || failFirst_) {
            failFirst_ = false;
            host::Error e;
            e.code = host::Errc::store_failed;
            return e;
        }
        Seen& s = seen_[t.terminal];
        if (t.possibleRepeat && (!s.anyStored || s.lastStored != t.fields))
            Fail("a possible repeat unlike the transit stored before it", input_);
        if (!Carried(s.pollReply, t))
            Fail("a transit stored for terminal " + std::to_string(t.terminal) +
                     " that no reply under its head carried",
                 input_);
        s.lastStored = t.fields;
        s.anyStored = true;
        door_.Stored(t.terminal);
        return host::StoredTransit{};
    }

    host::Verdict Decide(const host::CardRequest& r) noexcept override {
        for (std::int64_t v : {r.FGA, r.TPA, r.CDA})
            if (v < std::numeric_limits<std::int32_t>::min() ||
                v > std::numeric_limits<std::int32_t>::max())
                Fail("the decider was asked about " + std::to_string(v), input_);
        host::Verdict verdict;
        verdict.admit = admit_;
        verdict.message = "Hola";
        return verdict;
    }

    // What the line brought in answer to a request of terminal asked, under its
    // head or another's.
    void Delivered(int asked, const std::string& bytes, const std::string& request) {
        if (request.compare(HeadOf(asked).size(), 2, "I,") == 0)
            seen_[asked].pollReply = bytes;
    }

    void Trace(const host::TraceEvent& e) {
        if (e.direction == host::Direction::from_terminal) {
            if (e.fault)
                return; // not taken
            if (e.bytes.substr(0, HeadOf(e.terminal).size()) != HeadOf(e.terminal))
                Fail("a reply taken for terminal " + std::to_string(e.terminal) +
                         " under another head: " + model::Escaped(std::string(e.bytes)),
                     input_);
            door_.Replied(e.terminal, e.code);
            return;
        }
        const std::string frame(e.bytes);
        if (e.fault)
            return; // refused locally, nothing went out
        if (const std::string fault = px3700::fuzz::FrameFault(frame); !fault.empty())
            Fail("request " + model::Escaped(frame) + ": " + fault, input_);
        if (frame.rfind("L001:", 0) != 0 && frame.rfind("L002:", 0) != 0)
            Fail("request " + model::Escaped(frame) + " for a terminal not polled", input_);
        door_.Sent(e.terminal, frame[px3700::wire::kCodeIndex], frame);
    }

private:
    bool failFirst_, failAll_, admit_;
    const std::string& input_;
    std::map<int, Seen> seen_;
    px3700::fuzz::DoorOracle door_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const int rounds = 1 + data[1] % kMaxRounds;

    // The pieces without their marks, and which were marked to cross.
    std::string bodies;
    std::vector<bool> crossed;
    for (std::size_t i = 2, start = 2; i <= size; ++i) {
        if (i < size && data[i] != '\n')
            continue;
        const bool marked = i > start && data[start] == kCrossed;
        crossed.push_back(marked);
        bodies.append(reinterpret_cast<const char*>(data) + start + (marked ? 1 : 0),
                      i - start - (marked ? 1 : 0));
        if (i < size)
            bodies.push_back('\n');
        start = i + 1;
    }
    const auto* text = reinterpret_cast<const std::uint8_t*>(bodies.data());
    const std::map<int, std::vector<px3700::fuzz::Piece>> replies = {
        {1, px3700::fuzz::Pieces(text, bodies.size(), 1)},
        {2, px3700::fuzz::Pieces(text, bodies.size(), 2)}};

    std::string input = "flags " + std::to_string(flags) + ", " + std::to_string(rounds) +
                        " rounds, replies (each under the head of terminal 1 here):";
    for (std::size_t i = 0; i < crossed.size(); ++i) {
        const px3700::fuzz::Piece& reply = replies.at(1)[i];
        input += std::string(crossed[i] ? " crossed " : " ") +
                 (reply ? model::Escaped(*reply) : "(silence)");
    }
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register("fuzz:poller");
    Checks checks(flags, input);
    std::size_t next = 0;
    port->SetResponder([&](const std::string& request) {
        if (next >= crossed.size())
            return px3700::testing::Silence();
        const std::size_t i = next++;
        const int asked = request.rfind(HeadOf(2), 0) == 0 ? 2 : 1;
        const int head = crossed[i] ? 3 - asked : asked;
        const px3700::fuzz::Piece& reply = replies.at(head)[i];
        checks.Delivered(asked, reply ? *reply : std::string(), request);
        return reply ? px3700::testing::Bytes(*reply) : px3700::testing::Silence();
    });
    auto opened = host::Line::Open("fuzz:poller");
    if (!opened.ok())
        Fail("the scripted line did not open", input);
    host::Line line = std::move(opened).value();
    line.SetTrace([&checks](const host::TraceEvent& e) { checks.Trace(e); });
    host::Poller poller(line, {1, 2}, checks, checks);
    for (int i = 0; i < rounds; ++i)
        poller.Round();
    return 0;
}
