// The checks a command line passes before the port is opened, on top of those
// of the option parser: values that are well-formed numbers but no valid input
// (a range backwards, a message number 0, a date that no calendar has, a year
// of two digits, memory flags that may not be set together), files that would
// be written but cannot be, input files that hold nothing, and the rules that
// keep a command from changing a terminal by mistake. Each fault is a
// UsageError (exit status 2) and nothing goes on the line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "px3700/service/LocalClock.h"
#include "px3700/service/TerminalChanges.h"

namespace px3700::cli {

// The values of the command line (ranges, dates, flags, empty files). Throws
// UsageError naming the option or the file.
void CheckValues(const Invocation& options);

// What may run on which line: a changing command needs an explicit port
// (--port or PX3700_PORT) unless it is a dry run; --dry-run is for changing
// commands; a change that wipes memory needs --yes; every file the command
// writes can be written. Throws UsageError with the reason.
void CheckBeforePort(const Invocation& options);

// Whether `path` can be opened for writing (created when missing; a file
// created by the check is removed again). Throws UsageError
// "OPTION: cannot write PATH: REASON".
void CheckWritable(const std::string& path, const std::string& option);

// The date and time a clock command sends: the host's local time for --now,
// else the values given; the weekday (1 Monday to 7 Sunday) of the date when
// --weekday is not given. Day, month, year, hour, minute, second, weekday.
std::array<std::int32_t, 7> ClockValues(const Invocation& options);

// The values `memory set` changes on one terminal, by record index (FMC..MCR):
// those of --file, with the options over them.
struct MemoryChanges {
    int terminal = 0;
    std::array<std::optional<std::int32_t>, 12> values;
};
// Every terminal's, in order. A --file of one object goes to every terminal
// of --terminal (one terminal's values copied to others), or without
// --terminal to the terminal it names (1 when it names none). In a file of
// several objects (`memory show --json` of several terminals, one a line)
// each names its terminal and is that terminal's: without --terminal the
// file's terminals are written; with it, those listed, each of which the file
// must hold (the file's others are left alone). Throws UsageError for an
// unknown name in the file or a terminal given twice (naming the line), a
// terminal listed that the file does not hold, or when no value is given.
std::vector<MemoryChanges> MemoryChangesOf(const Invocation& options);

} // namespace px3700::cli
