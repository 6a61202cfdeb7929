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

namespace px3700host {

namespace {

void CheckClock(const Invocation& o) {
    if (o.now)
        return;
    static const std::array<const char*, 7> kNames = {"--day",    "--month",  "--year",   "--hour",
                                                      "--minute", "--second", "--weekday"};
    if (const std::string why = ClockProblem(o.clock, kNames); !why.empty())
        throw UsageError(why);
}

} // namespace

std::array<std::optional<std::int32_t>, 12> MemoryChanges(const Invocation& o) {
    std::array<std::optional<std::int32_t>, 12> changes;
    if (!o.memoryFile.empty()) {
        for (const NamedValue& v :
             LoadNamedValues(o.memoryFile, "--file", CommandName(Command::MemoryShow))) {
            const std::optional<std::size_t> index = WritableMemoryField(v.name);
            // What `memory show --json` writes besides the values reads back.
            if (v.name == "terminal" || v.name == kMemoryFields[1] || v.name == kMemoryFields[3])
                continue;
            if (!index)
                throw UsageError(
                    At(o.memoryFile, v.line,
                       "unknown name \"" + v.name + "\" (names: " + kWritableMemoryNames + ")"));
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
        throw UsageError("memory set: give at least one value (--FMC N, --LFN N, ...) or --file "
                         "FILE");
    return changes;
}

std::array<std::int32_t, 7> ClockValues(const Invocation& o) {
    if (o.now)
        return LocalClockValues();
    return ClockFrom(o.clock);
}

void CheckValues(const Invocation& o) {
    switch (o.command) {
    case Command::CardsDelete:
        if (const std::string why = DeleteRangeProblem(o.first, o.last); !why.empty())
            throw UsageError("cards delete: " + why);
        break;
    case Command::MessagesSystem:
        if (const std::string why = SystemMessageNumberProblem(o.number); !why.empty())
            throw UsageError("N: " + why);
        break;
    case Command::ClockSet:
    case Command::ClockReset:
        CheckClock(o);
        break;
    case Command::MemorySet: {
        if (!o.memoryFile.empty() &&
            LoadNamedValues(o.memoryFile, "--file", CommandName(Command::MemoryShow)).empty())
            throw UsageError("--file: " + o.memoryFile + " holds no values");
        const auto given = MemoryChanges(o);
        if (given[0])
            if (const std::string why = MemoryFlagsProblem(*given[0]); !why.empty())
                throw UsageError(why);
        break;
    }
    case Command::CardsAdd:
        if (!o.csvFile.empty() && LoadCards(o.csvFile).empty())
            throw UsageError("--csv: " + o.csvFile + " holds no entries");
        break;
    case Command::Poll:
        if (!o.allowFile.empty())
            RefuseAnEmptyList(AllowList::Load(o.allowFile).Size(), "--allow", o.allowFile);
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
        throw UsageError(option + ": cannot write " + path + ": " + std::strerror(errno));
    ::close(fd);
    if (!existed)
        ::unlink(path.c_str());
}

void CheckBeforePort(const Invocation& o) {
    const char* name = CommandName(o.command);
    const bool changes = ChangesTerminal(o.command);
    if (o.dryRun && !changes)
        throw UsageError(std::string("--dry-run: ") + name +
                         " changes nothing on the terminal; run it without --dry-run");
    if (changes && !o.portGiven && !o.dryRun)
        throw UsageError(std::string(name) +
                         " changes the terminal: give --port (a serial device, or "
                         "sim:SCENARIO.json) or set " +
                         kPortVariable + "; --dry-run shows what it would send");
    if (o.command == Command::CardsClear && !o.yes && !o.dryRun)
        throw UsageError("cards clear deletes every entry of the card memory; give --yes to go on");
    if (!o.captureFile.empty())
        CheckWritable(o.captureFile, "--capture");
    if (o.command == Command::CardsList && !o.csvFile.empty())
        CheckWritable(o.csvFile, "--csv");
}

} // namespace px3700host
