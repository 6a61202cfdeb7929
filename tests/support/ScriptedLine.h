// A component on a scripted line with a virtual clock: what most unit tests need.
//
//   ScriptedLine line;                      // open, messages recorded
//   line.Answer("L001:R,");                 // the next reply, checksum and CR added
//   char reply[80];
//   line.px.SimpleInterrogation(1, reply);
//   EXPECT_EQ(line.Frames(), std::vector<std::string>{"L001:I,0396\r"});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Framed.h"
#include "Px3700.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::testing {

// Whether a text is one of the exchange's own reports ("\nEnviado: ...",
// "Recibido: ..."), which every operation's messages come mixed with.
bool IsExchangeReport(const std::string& text);
// The texts without the exchange's own reports.
std::vector<std::string> WithoutExchangeReports(const std::vector<std::string>& texts);

class ScriptedLine {
public:
    // Registers a port under a fresh name; opens it unless told not to.
    explicit ScriptedLine(bool open = true);
    ~ScriptedLine();

    // Queues a reply: a body to frame, or raw bytes as they go on the line.
    void Answer(const std::string& body) { port->QueueReply(px3700::testing::Bytes(Framed(body))); }
    void AnswerRaw(const px3700::testing::Reply& reply) { port->QueueReply(reply); }
    void AnswerSilence() { port->QueueReply(px3700::testing::Silence()); }

    std::vector<std::string> Frames() const { return port->WrittenFrames(); }
    // The messages raised so far, and forgetting them.
    std::vector<std::string> TakeMessages();

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    std::string name;
    std::shared_ptr<px3700::testing::ScriptedPort> port;
    TPx3700 px{nullptr};
    std::vector<std::string> messages;
};

// The messages an operation raised itself since the last take.
inline std::vector<std::string> OwnMessages(ScriptedLine& line) {
    return WithoutExchangeReports(line.TakeMessages());
}

} // namespace px3700::testing
