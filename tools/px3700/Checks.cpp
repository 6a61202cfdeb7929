/*
 * Tests a parsed Invocation and throws service::UsageError at the first fault found. CheckValues
 * picks its tests by command, while CheckBeforePort applies the port, dry-run and confirmation
 * rules and probes the output files. MemoryChangesOf and ClockValues also produce data: the dry
 * run calls them again to build its frames, so the values checked and the values shown come from
 * the same routines. Nothing is cached between calls, so an input file is read and parsed anew
 * each time one of these functions needs it.
 */
#include "Checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "CardFile.h"
#include "JsonValues.h"
#include "RecordNames.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

namespace {

void CheckClock(const Invocation& o) {
    // With --now the values come from the host's clock in ClockValues, so no typed value is left
    // to check.
    if (o.now)
        return;
    // The names follow the order of the clock values (day, month, year, hour, minute, second,
    // weekday). Both arrays must keep that order, or a problem would be reported under the wrong
    // option.
    static const std::array<const char*, 7> kNames = {"--day",    "--month",  "--year",   "--hour",
                                                      "--minute", "--second", "--weekday"};
    if (const std::string why = service::ClockProblem(o.clock, kNames); !why.empty())
        throw service::UsageError(why);
}

} // namespace

// MAC and NCR are the terminal's to report: never written.
constexpr std::size_t kMAC = 1, kNCR = 3;

namespace {

// One object's values, by record index; its terminal when it names one.
std::array<std::optional<std::int32_t>, 12>
FileValues(const Invocation& o, const NamedObject& object, std::optional<int>& terminal) {
    // An empty entry means that the object did not give the value, which is not the same as a
    // given 0. MemoryChangesOf counts the 0 as a value to write and leaves an empty entry to the
    // options.
    std::array<std::optional<std::int32_t>, 12> values;
    for (const NamedValue& v : object.values) {
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < 12; ++i)
            if (v.name == kMemoryFields[i])
                index = i;
        if (v.name == "terminal") {
            if (v.value < px3700::wire::kMinTerminal || v.value > px3700::wire::kMaxTerminal)
                throw service::UsageError(
                    service::At(o.memoryFile, v.line,
                                "terminal: " + std::to_string(v.value) + " is no terminal number"));
            terminal = v.value;
            continue;
        }
        // What `memory show --json` writes besides the values reads back.
        if (index == kMAC || index == kNCR)
            continue;
        // An empty optional equals neither kMAC nor kNCR, so an unknown name passes the skip above
        // and ends here.
        if (!index)
            throw service::UsageError(
                service::At(o.memoryFile, v.line,
                            "unknown name \"" + v.name +
                                "\" (names: FMC, LFN, CMN, CMX, NBN, NMP, NFA, RMS, MCA, "
                                "MCR)"));
        // The JSON reader refuses a name that occurs twice in one object, so no earlier value is
        // overwritten.
        values[*index] = v.value;
    }
    return values;
}

} // namespace

std::vector<MemoryChanges> MemoryChangesOf(const Invocation& o) {
    std::vector<MemoryChanges> file; // the file's, by terminal; terminal 0: for every one
    if (!o.memoryFile.empty()) {
        const std::vector<NamedObject> objects =
            LoadNamedObjects(o.memoryFile, "--file", CommandName(Command::MemoryShow));
        std::map<int, int> lines; // terminal -> the line of its object
        for (const NamedObject& object : objects) {
            std::optional<int> terminal;
            auto values = FileValues(o, object, terminal);
            // An object may leave out its terminal only when it is alone in the file. It is then
            // stored under 0, and the test of file[0] below relies on no other object standing
            // beside it.
            if (!terminal && objects.size() > 1)
                throw service::UsageError(
                    service::At(o.memoryFile, object.line,
                                "an object without its terminal: in a file of several "
                                "objects each names its \"terminal\" (as memory show --json "
                                "writes them)"));
            if (terminal) {
                // The map keeps the line of the first object for each terminal, so the message can
                // point to both places: the second object's line and the first one's.
                if (const auto it = lines.find(*terminal); it != lines.end())
                    throw service::UsageError(service::At(o.memoryFile, object.line,
                                                          "terminal " + std::to_string(*terminal) +
                                                              " is given twice (first on line " +
                                                              std::to_string(it->second) + ")"));
                lines[*terminal] = object.line;
            }
            file.push_back({terminal.value_or(0), values});
        }
    }
    std::vector<MemoryChanges> changes;
    // One object goes to every terminal listed (one terminal's values copied
    // to others); without --terminal to the terminal it names.
    const bool forEvery =
        file.empty() || file[0].terminal == 0 || (file.size() == 1 && o.terminalsGiven);
    // Without a file each listed terminal starts from twelve empty values, which the options fill
    // in below. With a lone object that names terminal 2 and a --terminal listing 5 and 7, both 5
    // and 7 get the values of 2.
    if (forEvery) {
        for (int terminal : o.terminals)
            changes.push_back({terminal, file.empty() ? MemoryChanges{}.values : file[0].values});
    } else if (o.terminalsGiven) {
        // Follows the order of --terminal, not that of the file. For a file with terminals 2 and
        // 5, listing 5 picks that object alone, and listing 5 and 7 fails at 7 instead of writing
        // a part.
        for (int terminal : o.terminals) {
            const auto it = std::find_if(file.begin(), file.end(), [&](const MemoryChanges& f) {
                return f.terminal == terminal;
            });
            if (it == file.end())
                throw service::UsageError("--file: " + o.memoryFile +
                                          " holds no values for terminal " +
                                          std::to_string(terminal) + " of --terminal");
            changes.push_back(*it);
        }
    } else {
        changes = file; // the terminals the file names, in its order
    }
    for (MemoryChanges& c : changes) {
        // Options win over the file.
        bool any = false;
        // Runs for each terminal on its own copy, so one option overrides the file for all of
        // them. If the file gives item 4 as 10 and the option says 20, 20 is written; items
        // without an option keep the file's value.
        for (std::size_t i = 0; i < 12; ++i) {
            if (o.memory[i])
                c.values[i] = o.memory[i];
            any = any || c.values[i].has_value();
        }
        // Tested after the merge, so an object that holds only its terminal number is accepted
        // when an option supplies a value.
        if (!any)
            throw service::UsageError(
                "memory set: give at least one value (--FMC N, --LFN N, ...) or --file FILE" +
                (o.memoryFile.empty() ? std::string()
                                      : " (" + o.memoryFile + " holds none for terminal " +
                                            std::to_string(c.terminal) + ")"));
    }
    return changes;
}

std::array<std::int32_t, 7> ClockValues(const Invocation& o) {
    // The time zone matters only here: values typed on the command line are taken as they stand.
    if (o.now)
        return service::LocalClockValues(px3700::service::ZoneOption(o.timeZone, "--time-zone: "));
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
        // Refuses a lone empty object even when options give values; MemoryChangesOf would let
        // that pass, since the merged values are not empty.
        if (!o.memoryFile.empty()) {
            const auto objects =
                LoadNamedObjects(o.memoryFile, "--file", CommandName(Command::MemoryShow));
            if (objects.size() == 1 && objects[0].values.empty())
                throw service::UsageError("--file: " + o.memoryFile + " holds no values");
        }
        // Also runs the file and terminal checks of MemoryChangesOf. The flags, item 0, are tested
        // after the merge because an option may have replaced the file's; flags that are not given
        // are not tested.
        for (const MemoryChanges& c : MemoryChangesOf(o)) {
            if (c.values[0])
                if (const std::string why = service::MemoryFlagsProblem(*c.values[0]); !why.empty())
                    throw service::UsageError(why);
        }
        break;
    }
    case Command::CardsAdd:
        // The rows are dropped: loading them here makes a faulty line stop the command early, and
        // PlannedCommands loads the file again.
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
    // Noted before the open, because O_CREAT makes the file and the difference would be lost.
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // No O_TRUNC: an existing file keeps its contents while it is only being probed.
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
    // Comes before the port rules, so a command that only reads gets this reason and not one about
    // the port.
    if (o.dryRun && !changes)
        throw service::UsageError(std::string("--dry-run: ") + name +
                                  " changes nothing on the terminal; run it without --dry-run");
    if (changes && !o.portGiven && !o.dryRun)
        throw service::UsageError(std::string(name) +
                                  " changes the terminal: give --port (a serial device, or "
                                  "sim:SCENARIO.json) or set " +
                                  kPortVariable + "; --dry-run shows what it would send");
    // A dry run needs no --yes, since it only prints the delete command.
    if (o.command == Command::CardsClear && !o.yes && !o.dryRun)
        throw service::UsageError(
            "cards clear deletes every entry of the card memory; give --yes to go on");
    if (!o.captureFile.empty())
        CheckWritable(o.captureFile, "--capture");
    if (o.command == Command::CardsList && !o.csvFile.empty())
        CheckWritable(o.csvFile, "--csv");
}

} // namespace px3700::cli
