// The command line: global options, the commands and their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StoreRun.h"

namespace px3700::cli {

enum class Command {
    Poll,
    CardsList,
    CardsAdd,
    CardsDelete,
    CardsDeleteEntry,
    CardsClear,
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
constexpr int kDefaultIntervalMs = 0;

// Whether a command changes what a terminal holds: such a command needs an
// explicit port, and --dry-run shows its frames instead of sending them.
bool ChangesTerminal(Command command);

// The command's words as the user types them ("cards delete-entry").
const char* CommandName(Command command);

// The variable that names the port when --port is not given.
constexpr char kPortVariable[] = "PX3700_PORT";

struct Invocation {
    // Global options.
    std::string port;       // empty: the built-in simulated line
    bool portGiven = false; // --port, or the variable, named one
    // --rs485 (the kernel's RS-485 mode on the port), --rs485-delays BEFORE,AFTER
    bool rs485 = false;
    std::vector<std::int64_t> rs485Delays;
    std::vector<int> terminals{1};
    bool terminalsGiven = false; // --terminal named them
    bool trace = false;
    bool json = false;
    bool dryRun = false;     // show the frames of a changing command, send nothing
    std::string captureFile; // every frame and reply in a pcap file
    // --service URL: the terminal command goes through the API of the service
    // there, --port naming the line; empty: through a service only when it
    // holds the port
    std::string service;
    // --ca FILE: the authorities (PEM) an https service's certificate is
    // checked against; empty: the system's
    std::string authority;
    // --time-zone: the site's zone (IANA name) for the terminals' clocks and
    // the times they stamp; empty: the host's
    std::string timeZone;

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
    // cards delete / delete-entry
    std::int32_t first = 0, last = 0;
    // memory set, cards clear: go on with a change that wipes memory
    bool yes = false;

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

// Reads the command line; `port` stands for the PX3700_PORT variable (null
// when it is not set).
Parsed ParseCommandLine(int argc, const char* const* argv, const char* portVariable);
Parsed ParseCommandLine(int argc, const char* const* argv); // the variable from the environment

// The program's man page (roff) and bash completion script, made from the
// same definitions as --help.
std::string ManPage();
std::string BashCompletion();

// The names of the record fields, in record order, and what each means.
struct FieldHelp {
    const char* name;
    const char* help;
};
extern const std::array<FieldHelp, 12> kCardFieldHelp;
extern const std::array<FieldHelp, 12> kMemoryFieldHelp;

} // namespace px3700::cli
