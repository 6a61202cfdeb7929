/*
 * Registers a scripted port, then opens the component on it by the same name and closes it on
 * destruction; a failed open ends in the same abort as a broken rule.
 */
#include "FuzzLine.h"

#include <stdexcept>

namespace px3700::fuzz {

FuzzLine::FuzzLine(bool open, bool recordMessages)
    : port(px3700::testing::ScriptedPort::Register("fuzz:line")) {
    // Without this the component runs with no message handler.
    if (recordMessages)
        px.OnVerboseMessage = [this](AnsiString msg) {
            messages.push_back(msg.str());
            return true;
        };
    if (open && px.AbrePuerto(const_cast<char*>("fuzz:line")) != 1)
        Fail("the scripted port did not open", "");
}

FuzzLine::~FuzzLine() {
    px.CierraPuerto();
}

void Fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "\n*** %s\n*** input: %s\n", what.c_str(), input.c_str());
    std::abort();
}

} // namespace px3700::fuzz
