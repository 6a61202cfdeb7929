// The service's site configuration: any text is taken whole or refused with a
// ConfigError that names the file, nothing else escapes; what is taken can run:
// one to 64 lines, each with a name and a port of its own and terminals 0 to 999
// listed once, times within a day and a back-off that does not shrink, and a
// refusal message that the terminals can show (Latin-1).
//
// Input: the file's text.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzLine.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Limits.h"

namespace service = px3700::service;
using px3700::fuzz::Fail;

namespace {

constexpr char kFile[] = "site.json";
constexpr std::size_t kMaxLines = 64;
constexpr std::chrono::milliseconds kDay = std::chrono::hours(24);

bool WithinDay(std::chrono::milliseconds t) {
    return t.count() >= 0 && t <= kDay;
}

void CheckLines(const service::SiteConfig& site, const std::string& input) {
    if (site.lines.empty() || site.lines.size() > kMaxLines)
        Fail(std::to_string(site.lines.size()) + " lines taken", input);
    std::set<std::string> names, ports;
    for (const service::LineConfig& line : site.lines) {
        const std::string what = "line \"" + line.name + "\": ";
        if (line.name.empty() || line.port.empty())
            Fail(what + "a line without a name or a port", input);
        if (!names.insert(line.name).second || !ports.insert(line.port).second)
            Fail(what + "a name or a port taken twice", input);
        if (line.terminals.empty())
            Fail(what + "no terminal", input);
        std::set<int> terminals;
        for (const int t : line.terminals)
            if (t < px3700::wire::kMinTerminal || t > px3700::wire::kMaxTerminal ||
                !terminals.insert(t).second)
                Fail(what + "terminal " + std::to_string(t), input);
        if (!WithinDay(line.interval) || !WithinDay(line.replyTimeout) ||
            !WithinDay(line.interByteTimeout) || !WithinDay(line.backoffFirst) ||
            !WithinDay(line.backoffMax) || line.backoffMax < line.backoffFirst)
            Fail(what + "a time out of range", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string input = "a configuration of " + std::to_string(size) + " bytes";
    try {
        const service::SiteConfig site = service::ParseSiteConfig(text, kFile);
        CheckLines(site, input);
        if (!px3700::service::Utf8ToLatin1(site.refuseMessage))
            Fail("a refusal message that is not Latin-1", input);
        if (site.clock.dailyAtMinute &&
            (*site.clock.dailyAtMinute < 0 || *site.clock.dailyAtMinute >= 24 * 60))
            Fail("a daily clock time outside the day", input);
    } catch (const service::ConfigError& e) {
        if (std::string(e.what()).rfind(std::string(kFile) + ": ", 0) != 0)
            Fail(std::string("a refusal that does not name the file: ") + e.what(), input);
    }
    return 0;
}
