// The command line: global options, the commands and their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StoreRun.h"

namespace px3700host {

enum class Command {
    Poll,
    CardsList,
    CardsAdd,
    CardsDelete,
    CardsDeleteAll,
    MemoryShow,
    MemorySet,
    ClockSet,
    ClockReset,
    BandGet,
    BandSet,
    ParamsSet,
    PeriodsSet,
    PrefixGet,
    MessagesPersonal,
    MessagesSystem,
    Raw,
};

// The default text sent with a refused card.
constexpr char kDefaultRefusal[] = "Not allowed";
constexpr int kDefaultIntervalMs = 500;

struct Invocation {
    // Global options.
    std::string port; // empty: the built-in simulated line
    std::vector<int> terminals{1};
    bool trace = false;
    bool json = false;

    Command command = Command::Poll;

    // poll
    bool watch = false;
    int count = 1; // rounds, when not watching
    int intervalMs = kDefaultIntervalMs;
    std::string transitsFile;
    std::string allowFile;
    std::string refusal = kDefaultRefusal; // UTF-8, as given

    // cards list / cards add
    std::string csvFile;
    std::array<std::optional<std::int32_t>, 12> card; // FLG..CRD from the options
    // cards delete / delete-all
    std::int32_t first = 0, last = 0;

    // memory set: FMC..MCR from the options (MAC and NCR are never set), and
    // a JSON file of the same names
    std::array<std::optional<std::int32_t>, 12> memory;
    std::string memoryFile;

    // clock set / clock reset: day, month, year, hour, minute, second, weekday
    bool now = false;
    std::array<std::optional<std::int32_t>, 7> clock;

    // band set, params set: eight values
    std::vector<std::int32_t> values;

    // periods set
    std::int32_t numA = 0, numB = 0, numC = 0;
    std::string textA, textB; // UTF-8, as given

    // prefix get, messages system
    std::int32_t number = 0;
    // messages personal
    bool all = false;
    // raw
    std::string text;

    // allow, transits, status, serve: the store's commands, and --store
    bool storeCommand = false;
    px3700::service::StoreInvocation store;
};

// What the command line asks for: run `invocation`, or end at once with
// `exitCode` after printing `output` (help, on stdout) or `error` (stderr).
struct Parsed {
    bool run = false;
    int exitCode = 0;
    std::string output;
    std::string error;
    Invocation invocation;
};

Parsed ParseCommandLine(int argc, const char* const* argv);

} // namespace px3700host
