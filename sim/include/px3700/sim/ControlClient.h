// A client of a running simulator's control channel (ControlChannel.h): what
// px3700-sim ctl, the program's tests and other front ends use to play the
// terminals while a host talks to them.
//
//   px3700::sim::ControlClient ctl(px3700::sim::ControlPathForLine("/tmp/gate-1"));
//   ctl.Present(1, 4711);                       // at the external reader
//   ctl.Silence(2);
//   px3700::sim::Terminal t = ctl.Show(1);        // its state, verdicts too
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "px3700/sim/ControlChannel.h"
#include "px3700/sim/Terminal.h"

namespace px3700::sim {

// The simulator turned a request down; what() is its reason in words.
class ControlRefused : public ControlError {
public:
    using ControlError::ControlError;
};

enum class Reader { External, Internal };

// A transit to log as if a card had gone through. The date and time are the
// terminal's clock.
struct MadeTransit {
    std::int32_t card = 0;            // CDT
    Reader reader = Reader::External; // FGT: the reader's flag
    std::int32_t type = 1;            // TPT
    std::optional<int> direction;     // O, 1 or 2; the reader's way when left out
    std::int32_t result = 0;          // ETT
};

// Thread safety: one client serves one thread at a time; clients of their
// own on several threads or processes may talk to one simulator at once.
class ControlClient {
public:
    // Connects to the control socket at `path`. `patience` bounds the wait
    // for each answer (a stopped simulator never hangs its client).
    // Throws ControlError when nobody listens there, naming the path and the
    // cause (no such socket; a stale socket; permission denied).
    explicit ControlClient(const std::string& path,
                           std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // One request line (a JSON object, without LF) out, its answer line back
    // as it came, a refusal ({"ok": false, ...}) included.
    // Throws ControlError when the line is not one line, the simulator is
    // gone or does not answer within the patience.
    std::string Exchange(const std::string& request);
    // The last answer line that came, as it came: what a front end prints
    // when asked for the simulator's own JSON.
    const std::string& LastAnswer() const { return lastAnswer_; }

    // The calls below return the simulator's words for what it did, and
    // throw ControlRefused with its reason when it refuses (no such terminal,
    // a value out of range), ControlError as Exchange does.

    // A card read at a reader of `terminal`, waiting for the host's decision
    // (the next poll answers 'H'). `type` is its TPA.
    std::string Present(int terminal, std::int32_t card, Reader reader = Reader::External,
                        std::int32_t type = 1);
    // A transit on the terminal's log (the next poll answers 'T').
    std::string MakeTransit(int terminal, const MadeTransit& transit);
    // The next poll answers 'A', once.
    std::string Alarm(int terminal);
    // The terminal neither acts on requests nor answers, until revived.
    std::string Silence(int terminal);
    std::string Revive(int terminal);
    // The terminal's own fault, as a scenario's "fault"; Clear removes it.
    std::string SetFault(int terminal, const Fault& fault);
    std::string ClearFault(int terminal);
    // The terminal's state, with the verdicts it took.
    Terminal Show(int terminal);
    // The answer to "show" as JSON text: one terminal, or the whole line as a
    // scenario when `terminal` is left out.
    std::string ShowJson(std::optional<int> terminal = std::nullopt);

private:
    std::string Call(const std::string& request);

    std::string path_;
    std::chrono::milliseconds patience_;
    int fd_ = -1;
    std::string pending_; // bytes of answers not yet taken
    std::string lastAnswer_;
};

} // namespace px3700::sim
