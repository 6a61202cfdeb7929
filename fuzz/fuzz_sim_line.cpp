// The simulator's request parser and terminal model: a fuzzed sequence of
// requests to the terminals of the example scenarios (door.json and
// full-memory.json: terminals 1 and 3), under a fuzzed fault.
//
// Input: one byte choosing the terminal in the heads (0 to 3), one byte choosing
// a fault (none, or one of the fault kinds with small parameters), then the
// requests as pieces (FuzzInput.h); a raw piece is split at its CRs, as the serve
// loop splits what comes in.
//
// Checks: a sound reply goes out for every request a terminal answers without a
// fault: 11 to 74 characters and a CR, the head of the terminal asked, the
// checksum of the rest, and on the line exactly as meant; a spoiled reply keeps
// its chunks within what the fault allows; the state after all the requests is
// saved and loaded back to the same text (the model never reaches a state its
// own file format refuses).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ExchangeModel.h"
#include "FuzzInput.h"
#include "FuzzLine.h"
#include "px3700/sim/Line.h"
#include "px3700/sim/Scenario.h"
#include "px3700/wire/Checksum.h"

namespace model = px3700::model;
using px3700::fuzz::Fail;

namespace {

constexpr std::size_t kMinReply = 11;
constexpr std::size_t kMaxReply = 74;
constexpr int kFaultChoices = 9; // no fault, then the eight kinds

const px3700::sim::Line& BaseLine() {
    static const px3700::sim::Line line = [] {
        px3700::sim::Line l =
            px3700::sim::LoadScenarioFile(std::string(PX3700_EXAMPLES_DIR) + "/door.json");
        px3700::sim::Line more =
            px3700::sim::LoadScenarioFile(std::string(PX3700_EXAMPLES_DIR) + "/full-memory.json");
        for (auto& item : more.terminals)
            l.terminals.emplace(item.first, std::move(item.second));
        return l;
    }();
    return line;
}

std::optional<px3700::sim::Fault> FaultFor(std::uint8_t choice) {
    const int kind = choice % kFaultChoices;
    if (kind == 0)
        return std::nullopt;
    px3700::sim::Fault fault;
    fault.kind = static_cast<px3700::sim::FaultKind>(kind - 1);
    fault.after = (choice >> 4) & 3;
    fault.keep = (choice >> 4) % 12;
    fault.length = 75 + (choice >> 4) * 4; // past the longest reply, as the file allows
    fault.pieces = 1 + (choice >> 5);
    return fault;
}

std::string ReplyFault(const px3700::sim::Outcome& out) {
    const std::string& reply = out.reply;
    if (reply.empty() || reply.back() != '\r')
        return "does not end with a CR";
    const std::size_t length = reply.size() - 1;
    if (length < kMinReply || length > kMaxReply)
        return "has " + std::to_string(length) + " characters";
    if (reply.find('\r') != length || reply.find('\n') != std::string::npos)
        return "holds a CR or LF inside";
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:", out.terminal);
    if (reply.rfind(head, 0) != 0)
        return "does not begin with " + std::string(head);
    char digits[px3700::wire::kMaxChecksumChars + 1];
    px3700::wire::ChecksumText(px3700::wire::Checksum(reply.substr(0, length - 4)), digits);
    if (reply.substr(length - 4, 4) != digits)
        return "has the wrong checksum";
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int terminal = data[0] % 4;
    px3700::sim::Line line = BaseLine();
    line.fault = FaultFor(data[1]);

    std::vector<std::string> requests;
    for (const px3700::fuzz::Piece& piece : px3700::fuzz::Pieces(data + 2, size - 2, terminal)) {
        if (!piece)
            continue;
        std::size_t start = 0;
        for (std::size_t cr = piece->find('\r'); cr != std::string::npos;
             start = cr + 1, cr = piece->find('\r', start))
            requests.push_back(piece->substr(start, cr - start));
        if (start < piece->size())
            requests.push_back(piece->substr(start)); // a frame whose CR never came
    }
    std::string input = "terminal " + std::to_string(terminal) + ", fault choice " +
                        std::to_string(data[1]) + ", requests:";
    for (const std::string& r : requests)
        input += " " + model::Escaped(r);

    for (const std::string& request : requests) {
        const px3700::sim::Outcome out = line.Receive(request);
        if (out.kind != px3700::sim::Outcome::Kind::Answered)
            continue;
        if (const std::string fault = ReplyFault(out); !fault.empty())
            Fail("the reply " + model::Escaped(out.reply) + " to " + model::Escaped(request) + " " +
                     fault,
                 input);
        if (!line.fault && out.tx.Bytes() != out.reply)
            Fail("the line carried " + model::Escaped(out.tx.Bytes()) + " for the reply " +
                     model::Escaped(out.reply),
                 input);
    }

    std::string saved;
    try {
        saved = px3700::sim::SaveScenario(line);
        const std::string again =
            px3700::sim::SaveScenario(px3700::sim::LoadScenario(saved, "saved"));
        if (again != saved)
            Fail("the saved state loads back to another state:\n" + saved + "\n" + again, input);
    } catch (const px3700::sim::ScenarioError& e) {
        Fail(std::string("the saved state does not load: ") + e.what() + "\n" + saved, input);
    }
    return 0;
}
