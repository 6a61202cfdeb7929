// Arbitrary bytes as a terminal's reply, read by ObtenerRespuesta alone or by
// EnviarComando after it sends "I" to terminal 1.
//
// Input: one byte of flags, then the line's bytes in order.
//   bit 0: EnviarComando (else ObtenerRespuesta alone)
//   bit 1: the port stays closed
//   bit 2: a handler is assigned to OnVerboseMessage
//   bit 3: the byte 0xFF stands for a read that brings nothing
// When the bytes run out, every further read brings nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ExchangeModel.h"
#include "FuzzLine.h"

namespace model = px3700::model;
using px3700::fuzz::Check;
using px3700::fuzz::Fail;
using px3700::fuzz::FuzzLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const bool send = (flags & 1) != 0;
    const bool open = (flags & 2) == 0;
    const bool handler = (flags & 4) != 0;
    const bool emptyReads = (flags & 8) != 0;

    std::vector<int> items;
    px3700::testing::Reply line;
    for (std::size_t i = 1; i < size; ++i) {
        if (emptyReads && data[i] == 0xFF) {
            items.push_back(model::kEmptyRead);
            line.EmptyReads(1);
        } else {
            items.push_back(data[i]);
            line.Bytes(std::string(1, static_cast<char>(data[i])));
        }
    }
    const std::string input = std::string(send ? "EnviarComando" : "ObtenerRespuesta") +
                              (open ? "" : ", closed") + (handler ? ", handler" : "") +
                              ", line: " + model::Escaped(items);

    FuzzLine fuzz(open, handler);
    if (send)
        fuzz.port->QueueReply(line);
    else
        fuzz.port->Feed(line);

    // Exactly 80 bytes on the heap: the address sanitizer sees any byte past them.
    const auto reply = std::make_unique<char[]>(model::kReplyBuffer);
    char command[] = "I";
    char* result = send ? fuzz.px.EnviarComando(command, 1, reply.get())
                        : fuzz.px.ObtenerRespuesta(reply.get());
    if (result != reply.get())
        Fail("the reply buffer was not returned", input);

    Check(model::ReplyBufferFault(reply.get()), input);
    const model::Outcome expected = model::ReadOutcome(items, open);
    Check(model::OutcomeFault(expected, reply.get()), input);

    const std::string frame = send ? "L001:I,0396\r" : "";
    const std::vector<std::string> frames = fuzz.port->WrittenFrames();
    if (frames != (send && open ? std::vector<std::string>{frame} : std::vector<std::string>{}))
        Fail("unexpected frames on the line", input);
    if (handler && fuzz.messages != model::ExpectedMessages(frame, expected.kind, reply.get()))
        Fail("unexpected messages", input);
    return 0;
}
