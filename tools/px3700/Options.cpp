#include "Options.h"

#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>

#include "StoreOptions.h"
#include "Values.h"

namespace px3700host {

namespace {

constexpr const char* kCardNames[12] = {"FLG", "TYP", "CDA", "PIN", "GIS", "MES",
                                        "ANS", "ORS", "MIS", "SES", "REV", "CRD"};
constexpr const char* kMemoryNames[12] = {"FMC", "MAC", "LFN", "NCR", "CMN", "CMX",
                                          "NBN", "NMP", "NFA", "RMS", "MCA", "MCR"};
constexpr const char* kClockNames[7] = {"day",    "month",  "year",   "hour",
                                        "minute", "second", "weekday"};

// A whole number from lo to hi; every number of the program goes through one,
// so a value out of range is refused with its option's name.
CLI::Validator Whole(std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                     std::int64_t hi = std::numeric_limits<std::int32_t>::max()) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            const auto v = ParseInt32(text);
            if (!v || *v < lo || *v > hi)
                return text + " is not a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi);
            return {};
        },
        "");
}

// Adds --day ... --second (and --weekday) and --now to a clock command.
void ClockOptions(CLI::App* sub, Invocation& inv, bool weekday) {
    auto* now = sub->add_flag("--now", inv.now, "the host's local time");
    const std::size_t n = weekday ? 7 : 6;
    for (std::size_t i = 0; i < n; ++i) {
        auto* o = sub->add_option(std::string("--") + kClockNames[i], inv.clock[i])->check(Whole());
        o->excludes(now);
    }
}

CLI::App* AddCommand(CLI::App& parent, const char* name, const char* help, Invocation& inv,
                     px3700host::Command command) {
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->fallthrough();
    sub->callback([&inv, command] { inv.command = command; });
    return sub;
}

// A group of commands (cards, memory, ...): one of them must follow.
CLI::App* Group(CLI::App& parent, const char* name, const char* help) {
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->fallthrough();
    // At most one; a missing one is reported after parsing, so that an unknown
    // word is named as such rather than taken for a missing command.
    sub->require_subcommand(0, 1);
    return sub;
}

} // namespace

Parsed ParseCommandLine(int argc, const char* const* argv) {
    Parsed parsed;
    Invocation& inv = parsed.invocation;

    CLI::App app("Runs a line of PX3700 access-control terminals.", "px3700");
    app.require_subcommand(0, 1);
    CLI::Option* port = app.add_option(
        "--port", inv.port,
        "a serial device; sim:SCENARIO.json, terminals simulated on a pseudo-terminal; "
        "virtual:SCENARIO.json, the same on simulated time (default: sim: with the "
        "example door)");
    app.add_option("--terminal", inv.terminals, "terminal numbers, N[,M,...] (default 1)")
        ->delimiter(',')
        ->check(Whole(0, 999));
    app.add_flag("--trace", inv.trace, "every text of the conversation on stderr");
    app.add_flag("--json", inv.json, "one JSON object per line on stdout");

    CLI::App* poll = AddCommand(app, "poll", "poll the terminals: transits, card reads, alarms",
                                inv, Command::Poll);
    auto* watch = poll->add_flag("--watch", inv.watch, "poll until SIGINT or SIGTERM");
    poll->add_option("--count", inv.count, "rounds to poll (default 1)")
        ->check(Whole(1))
        ->excludes(watch);
    poll->add_option("--interval", inv.intervalMs, "milliseconds between rounds (default 500)")
        ->check(Whole(0));
    poll->add_option("--transits", inv.transitsFile,
                     "append every transit to this JSON-lines file");
    poll->add_option("--allow", inv.allowFile, "CSV of admitted cards: card,TPR,PNR,message");
    poll->add_option("--refuse-message", inv.refusal,
                     std::string("text sent with a refused card (default \"") + kDefaultRefusal +
                         "\")");

    CLI::App* cards = Group(app, "cards", "the card memory");
    CLI::App* list = AddCommand(*cards, "list", "list every entry", inv, Command::CardsList);
    list->add_option("--csv", inv.csvFile, "also write the entries to this CSV file");
    CLI::App* add = AddCommand(*cards, "add", "add one entry, or every row of a CSV file", inv,
                               Command::CardsAdd);
    auto* csv = add->add_option("--csv", inv.csvFile, "a CSV file of entries");
    for (std::size_t i = 0; i < 12; ++i)
        add->add_option(std::string("--") + kCardNames[i], inv.card[i])
            ->check(Whole())
            ->excludes(csv);
    CLI::App* del =
        AddCommand(*cards, "delete", "delete the entries FIRST to LAST", inv, Command::CardsDelete);
    del->add_option("FIRST", inv.first)->required()->check(Whole());
    del->add_option("LAST", inv.last)->required()->check(Whole());
    CLI::App* delAll = AddCommand(*cards, "delete-all", "delete with one number N (D,0,N,N)", inv,
                                  Command::CardsDeleteAll);
    delAll->add_option("N", inv.first)->required()->check(Whole());

    CLI::App* memory = Group(app, "memory", "the memory configuration");
    AddCommand(*memory, "show", "read the configuration", inv, Command::MemoryShow);
    CLI::App* mset =
        AddCommand(*memory, "set", "change values of the configuration", inv, Command::MemorySet);
    for (std::size_t i = 0; i < 12; ++i)
        if (i != 1 && i != 3) // MAC and NCR are the terminal's to report
            mset->add_option(std::string("--") + kMemoryNames[i], inv.memory[i])->check(Whole());
    mset->add_option("--file", inv.memoryFile, "a JSON object of the values by name");

    CLI::App* clock = Group(app, "clock", "the terminal's clock");
    ClockOptions(
        AddCommand(*clock, "set", "set the time (with the weekday)", inv, Command::ClockSet), inv,
        true);
    ClockOptions(
        AddCommand(*clock, "reset", "reset the clock to a date and time", inv, Command::ClockReset),
        inv, false);

    CLI::App* band = Group(app, "band", "the characters on the band");
    AddCommand(*band, "get", "read the eight band characters", inv, Command::BandGet);
    AddCommand(*band, "set", "write the eight band characters", inv, Command::BandSet)
        ->add_option("VALUES", inv.values, "eight numbers")
        ->required()
        ->expected(8)
        ->check(Whole());

    CLI::App* params = Group(app, "params", "the operation parameters");
    AddCommand(*params, "set", "write the eight operation parameters", inv, Command::ParamsSet)
        ->add_option("VALUES", inv.values, "eight numbers")
        ->required()
        ->expected(8)
        ->check(Whole());

    CLI::App* periods = Group(app, "periods", "the periods");
    CLI::App* pset = AddCommand(*periods, "set", "program a period", inv, Command::PeriodsSet);
    pset->add_option("NUMA", inv.numA)->required()->check(Whole());
    pset->add_option("NUMB", inv.numB)->required()->check(Whole());
    pset->add_option("TEXTA", inv.textA)->required();
    pset->add_option("TEXTB", inv.textB)->required();
    pset->add_option("NUMC", inv.numC)->required()->check(Whole());

    CLI::App* prefix = Group(app, "prefix", "the prefixes");
    AddCommand(*prefix, "get", "read prefix N", inv, Command::PrefixGet)
        ->add_option("N", inv.number)
        ->required()
        ->check(Whole());

    CLI::App* messages = Group(app, "messages", "personal and system messages");
    AddCommand(*messages, "personal", "read the current personal message", inv,
               Command::MessagesPersonal)
        ->add_flag("--all", inv.all, "read every personal message in turn");
    AddCommand(*messages, "system", "read system message N", inv, Command::MessagesSystem)
        ->add_option("N", inv.number)
        ->required()
        ->check(Whole());

    AddCommand(app, "raw", "one exchange of a command text; prints the reply", inv, Command::Raw)
        ->add_option("TEXT", inv.text, "the command text, e.g. I or A?")
        ->required();

    px3700::service::AddStoreCommands(app, inv.store, inv.storeCommand);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        parsed.output = out.str();
        parsed.error = err.str().empty() ? std::string() : "px3700: " + err.str();
        // Help asked for ends well; anything else is a usage error.
        parsed.exitCode = code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2;
        return parsed;
    }
    // An empty name is a mistake (an unset variable in a script), not a wish for
    // the built-in simulated line, which is what leaving --port out gives.
    if (port->count() > 0 && inv.port.empty()) {
        parsed.exitCode = 2;
        parsed.error = "px3700: --port: the port name is empty\n";
        return parsed;
    }
    // A command, and in a group one of its commands, must be given.
    const CLI::App* level = &app;
    std::string path;
    while (level != nullptr) {
        const std::vector<CLI::App*> chosen = level->get_subcommands();
        if (!chosen.empty()) {
            path += (path.empty() ? "" : " ") + chosen.front()->get_name();
            level = chosen.front();
            continue;
        }
        const std::vector<const CLI::App*> offered = level->get_subcommands({});
        if (offered.empty())
            break;
        std::string names;
        for (const CLI::App* sub : offered)
            names += (names.empty() ? "" : ", ") + sub->get_name();
        parsed.exitCode = 2;
        parsed.error = "px3700: " + (path.empty() ? std::string() : path + ": ") +
                       "give a command: " + names + "\nRun with --help for more information.\n";
        return parsed;
    }
    parsed.run = true;
    return parsed;
}

} // namespace px3700host
