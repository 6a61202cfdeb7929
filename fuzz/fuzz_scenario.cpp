// The scenario loader: any text either loads or is refused with ScenarioError
// (nothing else escapes, nothing aborts, no depth of nesting overflows the
// stack), and a scenario that loads saves to a text that loads back to the same
// state.
//
// Input: the JSON text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzLine.h"
#include "px3700/sim/Scenario.h"

using px3700::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    px3700::sim::Line line;
    try {
        line = px3700::sim::LoadScenario(text, "fuzz.json");
    } catch (const px3700::sim::ScenarioError&) {
        return 0; // refused, as it should be, with a message
    }
    const std::string saved = px3700::sim::SaveScenario(line);
    try {
        const std::string again =
            px3700::sim::SaveScenario(px3700::sim::LoadScenario(saved, "saved"));
        if (again != saved)
            Fail("a loaded scenario saves to a text that loads to another state:\n" + saved + "\n" +
                     again,
                 text);
    } catch (const px3700::sim::ScenarioError& e) {
        Fail(std::string("a loaded scenario saves to a text that does not load: ") + e.what() +
                 "\n" + saved,
             text);
    }
    return 0;
}
