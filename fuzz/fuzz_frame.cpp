// wire's framing against the simulator's own (written apart, as a check): for
// any terminal number and command text, wire builds the frame the simulator
// builds, or refuses it for a reason it names; the head of every frame is its
// terminal's and no other's.
//
// Input: two bytes of terminal number (little-endian, signed, so -32768..32767
// reaches past 999 and below 0), then the command text, NULs included.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "FuzzLine.h"
#include "px3700/sim/Frame.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"

namespace wire = px3700::wire;
using px3700::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto terminal = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    const std::string command(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string input = "terminal " + std::to_string(terminal) + ", command of " +
                              std::to_string(command.size()) + " bytes";

    char out[wire::kBufferSize];
    std::size_t length = 0;
    const wire::FrameError built = wire::BuildFrame(terminal, command, out, length);
    const char* text = wire::ToText(built);
    if (text == nullptr || *text == '\0')
        Fail("a frame outcome without its text", input);
    static const std::set<std::string> texts = [] {
        std::set<std::string> all;
        for (auto e : {wire::FrameError::ok, wire::FrameError::too_long,
                       wire::FrameError::line_break, wire::FrameError::nul_inside})
            all.insert(wire::ToText(e));
        return all;
    }();
    if (texts.size() != 4)
        Fail("two frame outcomes share a text", input);

    const std::string expected = px3700::sim::FrameRequest(terminal, command);
    const bool breaks = command.find_first_of("\r\n") != std::string::npos;
    const bool nul = command.find('\0') != std::string::npos;
    const bool fits = expected.size() < wire::kBufferSize;
    const wire::FrameError due = breaks ? wire::FrameError::line_break
                                 : nul  ? wire::FrameError::nul_inside
                                 : fits ? wire::FrameError::ok
                                        : wire::FrameError::too_long;
    if (built != due)
        Fail(std::string("outcome ") + text + ", not " + wire::ToText(due), input);
    if (wire::CommandFits(terminal, command) != (due == wire::FrameError::ok))
        Fail("CommandFits disagrees with BuildFrame", input);
    if (built != wire::FrameError::ok)
        return 0;
    const std::string_view frame(out, length);
    if (frame != expected)
        Fail("the frame differs from the simulator's", input);
    if (out[length] != '\0')
        Fail("the frame has no NUL after it", input);
    if (wire::HeadLength(frame) == 0 || !wire::MayBeginHead(frame.substr(0, 1)))
        Fail("a frame that does not begin with a head", input);
    if (!wire::IsHeadOf(frame, terminal))
        Fail("the frame's head is not its terminal's", input);
    if (wire::IsHeadOf(frame, terminal + 1) || wire::IsHeadOf(frame, terminal - 1))
        Fail("the frame's head is another terminal's too", input);
    return 0;
}
