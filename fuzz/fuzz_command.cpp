// EnviarComando with arbitrary command texts and terminal numbers.
//
// Input: four bytes of terminal number (little-endian, signed), one byte of
// flags (bit 0: the terminal answers with a valid reply, else it stays silent),
// then the command text (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeModel.h"
#include "FuzzLine.h"

namespace model = px3700::model;
using px3700::fuzz::Check;
using px3700::fuzz::Fail;
using px3700::fuzz::FuzzLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i)
        raw = (raw << 8) | data[i];
    std::int32_t terminal = 0;
    std::memcpy(&terminal, &raw, sizeof terminal);
    const bool answers = (data[4] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string command = bytes.substr(0, bytes.find('\0'));
    const std::string input =
        "terminal " + std::to_string(terminal) + ", command \"" + model::Escaped(command) + "\"";

    FuzzLine fuzz(true, true);
    const std::string answer = "L001:X,0411\r";
    if (answers)
        fuzz.port->QueueReply(px3700::testing::Bytes(answer));

    // The command in a heap block of exactly its size: nothing reads past it.
    const auto text = std::make_unique<char[]>(command.size() + 1);
    std::memcpy(text.get(), command.c_str(), command.size() + 1);
    const auto reply = std::make_unique<char[]>(model::kReplyBuffer);
    fuzz.px.EnviarComando(text.get(), static_cast<int>(terminal), reply.get());

    if (command != text.get())
        Fail("the command text was changed", input);
    const std::vector<std::string> frames = fuzz.port->WrittenFrames();
    for (const std::string& frame : frames)
        Check(model::FrameFault(frame), input);
    Check(model::ReplyBufferFault(reply.get()), input);

    const std::string frame = model::FrameOf(command, static_cast<int>(terminal));
    if (frame.empty()) {
        if (!frames.empty())
            Fail("a command that does not fit was sent as " + model::Escaped(frames[0]), input);
        if (std::strncmp(reply.get(), "ERROR", 5) != 0)
            Fail("a command that was not sent left no error text", input);
        if (!fuzz.messages.empty())
            Fail("a command that was not sent raised a message", input);
        return 0;
    }
    if (frames != std::vector<std::string>{frame})
        Fail("the frame is not " + model::Escaped(frame), input);
    const model::Outcome expected = model::ReadOutcome(
        answers ? std::vector<int>(answer.begin(), answer.end()) : std::vector<int>{}, true);
    Check(model::OutcomeFault(expected, reply.get()), input);
    if (fuzz.messages != model::ExpectedMessages(frame, expected.kind, reply.get()))
        Fail("unexpected messages", input);
    return 0;
}
