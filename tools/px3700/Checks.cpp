#include "Checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "CardFile.h"
#include "JsonValues.h"
#include "RecordNames.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

namespace {

void CheckClock(const Invocation& o) {
    if (o.now)
        return;
    static const std::array<const char*, 7> kNames = {"--day",    "--month",  "--year",   "--hour",
                                                      "--minute", "--second", "--weekday"};
    if (const std::string why = service::ClockProblem(o.clock, kNames); !why.empty())
        throw service::UsageError(why);
}

} // namespace

std::array<std::optional<std::int32_t>, 12> MemoryChanges(const Invocation& o) {
    std::array<std::optional<std::int32_t>, 12> changes;
    if (!o.memoryFile.empty()) {
        for (const NamedValue& v :
             LoadNamedValues(o.memoryFile, "--file", CommandName(Command::MemoryShow))) {
            const std::optional<std::size_t> index = service::WritableMemoryField(v.name);
            // What `memory show --json` writes besides the values (MAC and NCR
            // among them, the terminal's to report) reads back.
            if (v.name == "terminal" || v.name == kMemoryFields[1] || v.name == kMemoryFields[3])
                continue;
            if (!index)
                throw service::UsageError(service::At(o.memoryFile, v.line,
                                                      "unknown name \"" + v.name + "\" (names: " +
                                                          service::kWritableMemoryNames + ")"));
            changes[*index] = v.value;
        }
    }
    // Options win over the file.
    for (std::size_t i = 0; i < 12; ++i)
        if (o.memory[i])
            changes[i] = o.memory[i];
    bool any = false;
    for (const auto& c : changes)
        any = any || c.has_value();
    if (!any)
        throw service::UsageError(
            "memory set: give at least one value (--FMC N, --LFN N, ...) or --file "
            "FILE");
    return changes;
}

std::array<std::int32_t, 7> ClockValues(const Invocation& o) {
    if (o.now)
        return service::LocalClockValues();
    return service::ClockFrom(o.clock);
}

void CheckValues(const Invocation& o) {
    switch (o.command) {
    case Command::CardsDelete:
        if (const std::string why = service::DeleteRangeProblem(o.first, o.last); !why.empty())
            throw service::UsageError("cards delete: " + why);
        break;
    case Command::MessagesSystem:
        if (const std::string why = service::SystemMessageNumberProblem(o.number); !why.empty())
            throw service::UsageError("N: " + why);
        break;
    case Command::ClockSet:
    case Command::ClockReset:
        CheckClock(o);
        break;
    case Command::MemorySet: {
        if (!o.memoryFile.empty() &&
            LoadNamedValues(o.memoryFile, "--file", CommandName(Command::MemoryShow)).empty())
            throw service::UsageError("--file: " + o.memoryFile + " holds no values");
        const auto given = MemoryChanges(o);
        if (given[0])
            if (const std::string why = service::MemoryFlagsProblem(*given[0]); !why.empty())
                throw service::UsageError(why);
        break;
    }
    case Command::CardsAdd:
        if (!o.csvFile.empty() && LoadCards(o.csvFile).empty())
            throw service::UsageError("--csv: " + o.csvFile + " holds no entries");
        break;
    case Command::Poll:
        if (!o.allowFile.empty())
            service::RefuseAnEmptyList(service::AllowList::Load(o.allowFile).Size(), "--allow",
                                       o.allowFile);
        break;
    default:
        break;
    }
}

void CheckWritable(const std::string& path, const std::string& option) {
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw service::UsageError(option + ": cannot write " + path + ": " + std::strerror(errno));
    ::close(fd);
    if (!existed)
        ::unlink(path.c_str());
}

void CheckBeforePort(const Invocation& o) {
    const char* name = CommandName(o.command);
    const bool changes = ChangesTerminal(o.command);
    if (o.dryRun && !changes)
        throw service::UsageError(std::string("--dry-run: ") + name +
                                  " changes nothing on the terminal; run it without --dry-run");
    if (changes && !o.portGiven && !o.dryRun)
        throw service::UsageError(std::string(name) +
                                  " changes the terminal: give --port (a serial device, or "
                                  "sim:SCENARIO.json) or set " +
                                  kPortVariable + "; --dry-run shows what it would send");
    if (o.command == Command::CardsClear && !o.yes && !o.dryRun)
        throw service::UsageError(
            "cards clear deletes every entry of the card memory; give --yes to go on");
    if (!o.captureFile.empty())
        CheckWritable(o.captureFile, "--capture");
    if (o.command == Command::CardsList && !o.csvFile.empty())
        CheckWritable(o.csvFile, "--csv");
}

} // namespace px3700::cli
