#include "ScriptedLine.h"

#include <atomic>
#include <stdexcept>

#include "px3700/wire/Checksum.h"

namespace px3700::testing {

bool IsExchangeReport(const std::string& text) {
    return text.rfind("\nEnviado: ", 0) == 0 || text.rfind("Recibido: ", 0) == 0;
}

std::vector<std::string> WithoutExchangeReports(const std::vector<std::string>& texts) {
    std::vector<std::string> own;
    for (const std::string& t : texts)
        if (!IsExchangeReport(t))
            own.push_back(t);
    return own;
}

ScriptedLine::ScriptedLine(bool open) {
    static std::atomic<int> next{0};
    name = "scripted:line" + std::to_string(++next);
    port = px3700::testing::ScriptedPort::Register(name);
    px.OnVerboseMessage = [this](AnsiString msg) {
        messages.push_back(msg.str());
        return true;
    };
    if (open && px.AbrePuerto(const_cast<char*>(name.c_str())) != 1)
        throw std::runtime_error("cannot open " + name);
}

ScriptedLine::~ScriptedLine() {
    px.CierraPuerto();
}

std::vector<std::string> ScriptedLine::TakeMessages() {
    std::vector<std::string> taken;
    taken.swap(messages);
    return taken;
}

} // namespace px3700::testing
