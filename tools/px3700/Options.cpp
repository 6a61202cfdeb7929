/*
 * Declares the command line of px3700 and turns argv into a Parsed: an Invocation to run, a text
 * to print, or an error with an exit status. Define builds a tree of CLI11 commands whose options
 * write straight into the Invocation's fields, and ParseCommandLine parses with it, then applies
 * the rules that the tree does not express. When the parse fails, FindSlip walks argv again to
 * name the mistyped word. ManPage and BashCompletion build the same tree without parsing, so help,
 * man page and completion come from one definition. The Invocation must outlive the tree that is
 * bound to it.
 */
#include "Options.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>

#include "Conventions.h"
#include "StoreOptions.h"
#include "px3700/service/ExitStatus.h"
#include "px3700/service/Rs485.h"
#include "px3700/service/Values.h"
#include "px3700/store/TimeZone.h"
#include "px3700/wire/Limits.h"

#ifndef PX3700_VERSION
// Used when the build defines no version; --version and the man page both print it.
#define PX3700_VERSION "unknown"
#endif

namespace px3700::cli {

// What each value of a card-memory entry is. The terminal interprets them; the
// program passes every one through as a number.
const std::array<FieldHelp, 12> kCardFieldHelp = {{
    {"FLG", "flag bits of the entry: 8 external reader, 4 internal reader, 2 passage from left to "
            "right, 1 from right to left"},
    {"TYP", "the entry's type (value 2 of the entry)"},
    {"CDA", "the card code; the terminal refuses one below the configuration's CMN"},
    {"PIN", "the card's PIN (value 4 of the entry)"},
    {"GIS", "value 5 of the entry, kept by the terminal"},
    {"MES", "value 6 of the entry, kept by the terminal"},
    {"ANS", "value 7 of the entry, kept by the terminal"},
    {"ORS", "value 8 of the entry, kept by the terminal"},
    {"MIS", "value 9 of the entry, kept by the terminal"},
    {"SES", "value 10 of the entry, kept by the terminal"},
    {"REV", "value 11 of the entry, kept by the terminal"},
    {"CRD", "value 12 of the entry, kept by the terminal"},
}};

// The memory configuration, with what a change of each value wipes (the
// terminal reports it after the write).
const std::array<FieldHelp, 12> kMemoryFieldHelp = {{
    {"FMC", "flag bits of the card memory: 0x01 long card codes, 0x10 mini memory (not both); a "
            "change wipes the card memory and everything else"},
    {"MAC", "the number of entries the card memory holds (read only)"},
    {"LFN", "value 3 of the card layout; a change wipes the card memory and everything else"},
    {"NCR", "the number of entries held (read only)"},
    {"CMN", "the lowest card code taken; a change wipes the card memory and everything else"},
    {"CMX", "the highest card code taken (0: no limit); a change wipes the card memory and "
            "everything else"},
    {"NBN", "value 7 of the card layout; a change wipes the card memory and everything else"},
    {"NMP", "the personal-message memory; a change wipes the personal messages and the transits"},
    {"NFA", "the period memory; a change wipes the periods, the personal messages and the "
            "transits"},
    {"RMS", "the transit memory; a change wipes the transits"},
    {"MCA", "value 11 of the configuration; a change wipes nothing"},
    {"MCR", "value 12 of the configuration; a change wipes nothing"},
}};

namespace {

// The index is the slot in Invocation::clock, and kClockHelp runs in the same order. The weekday
// stands last so that ClockOptions can leave it out by stopping after six.
constexpr const char* kClockNames[7] = {"day",    "month",  "year",   "hour",
                                        "minute", "second", "weekday"};
// Parallel to kClockNames: an entry moved in one array must move in the other, or an option shows
// the help of its neighbour.
constexpr const char* kClockHelp[7] = {
    "day of the month, 1 to 31",
    "month, 1 to 12",
    "year, with four digits (2025)",
    "hour, 0 to 23",
    "minute, 0 to 59",
    "second, 0 to 59",
    "weekday, 1 (Monday) to 7 (Sunday); default: the weekday of the date"};

constexpr const char* kExitStatuses = px3700::service::kExitStatusText;

// One row for each terminal command, so that its printed name and whether it changes the terminal
// are kept in one place.
struct CommandEntry {
    Command command;
    // The words as typed, group first, with one space between them.
    const char* name;
    // What ChangesTerminal answers. It belongs to the command and not to its arguments, so raw
    // counts as a change whatever text it sends.
    bool changes;
};

// Searched from the top by ChangesTerminal and CommandName. A command with no row is taken as
// changing nothing and has an empty name, so a new command that writes to the terminal needs its
// row here as well as its AddCommand call in Define.
constexpr CommandEntry kCommands[] = {
    {Command::Poll, "poll", false},
    {Command::CardsList, "cards list", false},
    {Command::CardsAdd, "cards add", true},
    {Command::CardsDelete, "cards delete", true},
    {Command::CardsDeleteEntry, "cards delete-entry", true},
    {Command::CardsClear, "cards clear", true},
    {Command::MemoryShow, "memory show", false},
    {Command::MemorySet, "memory set", true},
    {Command::ClockSet, "clock set", true},
    {Command::ClockReset, "clock reset", true},
    {Command::BandGet, "band get", false},
    {Command::BandSet, "band set", true},
    {Command::ParamsSet, "params set", true},
    {Command::PeriodsSet, "periods set", true},
    {Command::PrefixGet, "prefix get", false},
    {Command::MessagesPersonal, "messages personal", false},
    {Command::MessagesSystem, "messages system", false},
    {Command::Raw, "raw", true},
};

// A whole number from lo to hi; every number of the program goes through one,
// so a value out of range is refused with its option's name.
CLI::Validator Whole(std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                     std::int64_t hi = std::numeric_limits<std::int32_t>::max()) {
    // CLI11 takes an empty string as "accepted" and any other as the error text. The second
    // argument, the validator's description, is empty so that nothing is added to the option's
    // type name in the help.
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            // No value means the text is not a 32-bit whole number. Both bounds are included: with
            // Whole(1), as --count has it, "1" passes and "0" gives "0 is not a whole number from
            // 1 to 2147483647".
            const auto v = service::ParseInt32(text);
            if (!v || *v < lo || *v > hi)
                return text + " is not a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi);
            return {};
        },
        "");
}

// Adds --day ... --second (and --weekday) and --now to a clock command.
void ClockOptions(CLI::App* sub, Invocation& inv, bool weekday) {
    // Each single value below excludes this flag, so a line takes the time either from --now or
    // from the values, and a mix of the two is a usage error.
    auto* now =
        sub->add_flag("--now", inv.now, "the site's time now (--time-zone, else the host's)");
    // The first six names are date and time; the seventh is the weekday, which clock reset does
    // not offer.
    const std::size_t n = weekday ? 7 : 6;
    for (std::size_t i = 0; i < n; ++i) {
        // Whole() without bounds asks only for a 32-bit number here; the ranges named in
        // kClockHelp are help text and are not applied by the parse.
        auto* o = sub->add_option(std::string("--") + kClockNames[i], inv.clock[i], kClockHelp[i])
                      ->check(Whole());
        o->excludes(now);
    }
}

// The help that every command shows after its own options: the global ones,
// which may stand before or after the command, and the exit statuses.
std::string Footer(const CLI::App& app) {
    // Reads the options back from the app, so it must run after the global ones are declared; one
    // added later would be missing from the text.
    std::string text = "Global options (before or after the command):\n";
    for (const CLI::Option* o : app.get_options()) {
        // An empty group marks an option hidden from help, such as --man-page. The help flag is
        // left out because each command lists its own.
        if (o->get_group().empty() || o->get_single_name() == "help")
            continue;
        // Takes the first long name, so a global option needs one: front() on an empty list is
        // undefined.
        std::string label = "--" + o->get_lnames().front();
        // A flag expects no items and shows its name alone; an option with a value shows its type
        // as well.
        if (o->get_items_expected_max() > 0)
            label += " " + o->get_type_name();
        // Descriptions start in one column: "--port PORT" has 11 characters and gets 11 spaces to
        // reach 22. A label of 22 or more gets a single space, so that it never runs into its
        // description.
        text += "  " + label + std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') +
                o->get_description() + "\n";
    }
    return text + "\n" + kExitStatuses;
}

// The app owns its subcommands, and `commands` only points into it, so the pointers are good for
// as long as this object lives.
struct Definition {
    CLI::App app{"Runs a line of PX3700 access-control terminals.", "px3700"};
    std::vector<CLI::App*> commands; // every level below the program, to give the footer
};

// Adds a command that runs, as opposed to a Group, and returns it so that the caller can hang its
// own options on it.
CLI::App* AddCommand(Definition& d, CLI::App& parent, const char* name, const char* help,
                     Invocation& inv, Command command) {
    CLI::App* sub = parent.add_subcommand(name, help);
    // An option the command does not know is passed to its parent. This is what lets --port stand
    // after the command as well as before it.
    sub->fallthrough();
    // Runs when the parse has succeeded, so after a failed one inv.command does not tell which
    // command was typed. `inv` is captured by reference and must still exist then; `command` is
    // copied because the parameter is gone by that time.
    sub->callback([&inv, command] { inv.command = command; });
    d.commands.push_back(sub);
    return sub;
}

// A group of commands (cards, memory, ...): one of them must follow.
CLI::App* Group(Definition& d, CLI::App& parent, const char* name, const char* help) {
    // A group has no callback: it sets no command, and choosing one is left to the subcommands
    // added to it.
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->fallthrough();
    // At most one; a missing one is reported after parsing, so that an unknown
    // word is named as such rather than taken for a missing command.
    sub->require_subcommand(0, 1);
    d.commands.push_back(sub);
    return sub;
}

// Returns a string by value. Callers pass its c_str() within the same expression, which is long
// enough because CLI11 copies the text into the new subcommand; a pointer kept beyond that
// statement would dangle.
std::string WithChange(const char* help) {
    return std::string(help) + " (changes the terminal: needs --port)";
}

// Binds each option to a field of `inv` by reference; nothing is written until the app parses.
// Several commands share a field (inv.first, inv.values, inv.number, inv.yes), which works because
// one line runs one command, and inv.command tells how to read it.
void Define(Definition& d, Invocation& inv) {
    CLI::App& app = d.app;
    // None is allowed here too, as in Group: ParseCommandLine reports the missing command itself,
    // with the names to choose from.
    app.require_subcommand(0, 1);
    // CLI11 ends the parse with an exception for this flag, as it does for --help;
    // ParseCommandLine turns that into output and the status for done.
    app.set_version_flag("--version", std::string("px3700 ") + PX3700_VERSION,
                         "print the program's version and end");
    app.add_option("--port", inv.port,
                   "a serial device; sim:SCENARIO.json, terminals simulated on a "
                   "pseudo-terminal; virtual:SCENARIO.json, the same on simulated time "
                   "(default: $PX3700_PORT; without either, read-only commands run on the "
                   "built-in simulated line and say so on every line)")
        ->type_name("PORT");
    app.add_option("--service", inv.service,
                   "send the terminal command through the API of the running service at this "
                   "URL (http://127.0.0.1:8080), --port naming its line (its name in the "
                   "service's configuration, or its port); without it, a command goes through "
                   "the service only when the service holds the port")
        ->type_name("URL");
    app.add_option("--ca", inv.authority,
                   "for an https --service: the certificates (PEM) of the authorities that "
                   "sign its certificate (default: the system's; a service of this machine "
                   "that holds the port is checked against its own certificate)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    // The list is split at the commas before the check, so each number is tested by itself: "1,2"
    // gives two terminals, and one number out of range refuses the whole option.
    app.add_option("--terminal", inv.terminals, "terminal numbers, N[,M,...] (default 1)")
        ->type_name("N[,M...]")
        ->delimiter(',')
        ->check(Whole(px3700::wire::kMinTerminal, px3700::wire::kMaxTerminal));
    app.add_flag("--rs485", inv.rs485,
                 "put the port in the kernel's RS-485 mode after opening it (RTS raised while "
                 "sending), for an adapter on a two-wire line that needs it");
    // Exactly two values, kept in the order typed: "5,10" is 5 ms before the send and 10 ms after
    // it.
    app.add_option("--rs485-delays", inv.rs485Delays,
                   "the delays around a send, in ms: before it and after it (with --rs485)")
        ->type_name("BEFORE,AFTER")
        ->delimiter(',')
        ->expected(2)
        ->check(Whole(0, px3700::service::kMaxRs485DelayMs));
    app.add_flag("--trace", inv.trace,
                 "every frame and reply on stderr: time, direction, terminal, code, fault");
    app.add_option("--capture", inv.captureFile,
                   "write every frame and reply to this pcap file (Wireshark, with "
                   "tools/wireshark/px3700.lua)")
        ->type_name("FILE");
    app.add_flag("--json", inv.json,
                 "one JSON object per result or error on stdout (schema: tools/px3700/README.md)");
    app.add_option("--time-zone", inv.timeZone,
                   "the site's time zone, an IANA name such as Europe/Vienna, for clock set "
                   "--now and the terminals' times in exports (default: the host's; serve "
                   "takes site.json's time_zone)")
        ->type_name("ZONE")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                // An empty name passes without a lookup; any other must be found in the zone
                // database. The text returned becomes the usage error, so a wrong name is refused
                // before a command runs.
                return name.empty() || px3700::store::TimeZone::Named(name)
                           ? ""
                           : "\"" + name + "\" is no time zone of the zone database";
            },
            ""));
    app.add_flag("--dry-run", inv.dryRun,
                 "show the frames a changing command would send, and send nothing");
    // Made at build time into the man page and the completion script.
    app.add_flag("--man-page")->group("");
    // The empty group hides this flag and the one above from CLI11's help and from Footer. Neither
    // is bound to a field, because ParseCommandLine looks for both in argv before it parses.
    app.add_flag("--bash-completion")->group("");

    CLI::App* poll = AddCommand(d, app, "poll", "poll the terminals: transits, card reads, alarms",
                                inv, Command::Poll);
    // Kept in a variable because --count excludes it: a run is either endless or a number of
    // rounds.
    auto* watch = poll->add_flag("--watch", inv.watch, "poll until SIGINT or SIGTERM");
    poll->add_option("--count", inv.count, "rounds to poll (default 1)")
        ->check(Whole(1))
        ->excludes(watch);
    poll->add_option("--interval", inv.intervalMs,
                     "least milliseconds between two polls of one terminal, start to start "
                     "(default 0: as fast as the line allows)")
        ->check(Whole(0));
    poll->add_option("--transits", inv.transitsFile,
                     "append every transit to this JSON-lines file, then acknowledge it (without "
                     "it or --store transits stay on their terminals); SIGHUP reopens it")
        ->type_name("FILE");
    poll->add_option("--allow", inv.allowFile, "CSV of admitted cards: card,TPR,PNR,message")
        ->type_name("FILE");
    poll->add_option("--refuse-message", inv.refusal,
                     std::string("text sent with a refused card (default \"") + kDefaultRefusal +
                         "\")");

    CLI::App* cards = Group(d, app, "cards", "the card memory");
    CLI::App* list = AddCommand(d, *cards, "list", "list every entry", inv, Command::CardsList);
    list->add_option("--csv", inv.csvFile, "also write the entries to this CSV file")
        ->type_name("FILE");
    CLI::App* add = AddCommand(d, *cards, "add",
                               WithChange("add one entry, or every row of a CSV file").c_str(), inv,
                               Command::CardsAdd);
    // Excluded by each single value below, so an entry comes either from the options or from the
    // file, never from a blend of both.
    auto* csv = add->add_option("--csv", inv.csvFile, "a CSV file of entries")->type_name("FILE");
    // The index ties an option to its slot: --CDA is the third name of kCardFieldHelp and fills
    // inv.card[2]. The order of that table is therefore part of the interface, not just of the
    // help.
    for (std::size_t i = 0; i < 12; ++i)
        add->add_option(std::string("--") + kCardFieldHelp[i].name, inv.card[i],
                        std::string(kCardFieldHelp[i].help) + " (default 0)")
            ->check(Whole())
            ->excludes(csv);
    CLI::App* del = AddCommand(d, *cards, "delete",
                               WithChange("delete the entries whose card code lies from FIRST "
                                          "to LAST")
                                   .c_str(),
                               inv, Command::CardsDelete);
    // Positional arguments are filled in the order they are declared, so FIRST must be added
    // before LAST. The parse checks each by itself and does not compare the two.
    del->add_option("FIRST", inv.first, "the lowest card code to delete")
        ->required()
        ->check(Whole());
    del->add_option("LAST", inv.last, "the highest card code to delete (not below FIRST)")
        ->required()
        ->check(Whole());
    // N goes into inv.first, the field that delete uses for its lower bound; inv.last is not set
    // by this command.
    AddCommand(d, *cards, "delete-entry", WithChange("delete the one entry of card code N").c_str(),
               inv, Command::CardsDeleteEntry)
        ->add_option("N", inv.first, "the card code of the entry")
        ->required()
        ->check(Whole());
    // The flag is not required at parse time: without it the line still parses, and inv.yes tells
    // the code that runs the command whether the user agreed.
    AddCommand(d, *cards, "clear",
               WithChange("delete every entry, in one delete of the whole range of card codes "
                          "(no walk); asks for --yes")
                   .c_str(),
               inv, Command::CardsClear)
        ->add_flag("--yes", inv.yes, "go on: every entry is deleted");

    CLI::App* memory = Group(d, app, "memory", "the memory configuration");
    AddCommand(d, *memory, "show", "read the configuration", inv, Command::MemoryShow);
    CLI::App* mset = AddCommand(d, *memory, "set",
                                WithChange("change values of the configuration, keeping the "
                                           "others; a change that wipes memory asks for --yes")
                                    .c_str(),
                                inv, Command::MemorySet);
    // Skipping two indices instead of closing the gap keeps inv.memory in the order of the
    // configuration: --LFN 3 lands in slot 2, and slots 1 and 3 are never filled from the command
    // line.
    for (std::size_t i = 0; i < 12; ++i)
        if (i != 1 && i != 3) // MAC and NCR are the terminal's to report
            mset->add_option(std::string("--") + kMemoryFieldHelp[i].name, inv.memory[i],
                             kMemoryFieldHelp[i].help)
                ->check(Whole());
    // No exclusion is declared between the file and the single values, so the parse accepts both
    // on one line.
    mset->add_option("--file", inv.memoryFile,
                     "a JSON object of the values by name, or one a terminal (memory show --json)")
        ->type_name("FILE");
    mset->add_flag("--yes", inv.yes, "go on although the change wipes memory");

    CLI::App* clock = Group(d, app, "clock", "the terminal's clock");
    // The last argument adds --weekday; reset, below, passes false and takes six values at most.
    ClockOptions(AddCommand(d, *clock, "set", WithChange("set the time (with the weekday)").c_str(),
                            inv, Command::ClockSet),
                 inv, true);
    ClockOptions(AddCommand(d, *clock, "reset",
                            WithChange("reset the clock to a date and time").c_str(), inv,
                            Command::ClockReset),
                 inv, false);

    CLI::App* band = Group(d, app, "band", "the characters on the band");
    AddCommand(d, *band, "get", "read the eight band characters", inv, Command::BandGet);
    // Exactly eight numbers, or the parse fails: the band is written as a whole, so there is no
    // way to give only some of them. params set fills the same inv.values in the same way.
    AddCommand(d, *band, "set", WithChange("write the eight band characters").c_str(), inv,
               Command::BandSet)
        ->add_option("VALUES", inv.values,
                     "eight numbers, Item1 to Item8 in order, as band get prints them")
        ->required()
        ->expected(8)
        ->check(Whole());

    CLI::App* params = Group(d, app, "params", "the operation parameters");
    AddCommand(d, *params, "set", WithChange("write the eight operation parameters").c_str(), inv,
               Command::ParamsSet)
        ->add_option("VALUES", inv.values,
                     "eight numbers, Item1 to Item8 in order; the terminal gives them their "
                     "meaning")
        ->required()
        ->expected(8)
        ->check(Whole());

    CLI::App* periods = Group(d, app, "periods", "the periods");
    CLI::App* pset = AddCommand(d, *periods, "set", WithChange("program a period").c_str(), inv,
                                Command::PeriodsSet);
    // The order of these five calls is the order of the words on the command line. Swapping two of
    // them would change the meaning of existing scripts without an error from the compiler.
    pset->add_option("NUMA", inv.numA, "the period's number")->required()->check(Whole());
    pset->add_option("NUMB", inv.numB, "the period's second number")->required()->check(Whole());
    pset->add_option("TEXTA", inv.textA, "the period's first text (no comma)")->required();
    pset->add_option("TEXTB", inv.textB, "the period's second text (no comma)")->required();
    pset->add_option("NUMC", inv.numC, "the period's third number")->required()->check(Whole());

    CLI::App* prefix = Group(d, app, "prefix", "the prefixes");
    AddCommand(d, *prefix, "get", "read prefix N", inv, Command::PrefixGet)
        ->add_option("N", inv.number, "the prefix's number")
        ->required()
        ->check(Whole());

    CLI::App* messages = Group(d, app, "messages", "personal and system messages");
    AddCommand(d, *messages, "personal", "read the current personal message", inv,
               Command::MessagesPersonal)
        ->add_flag("--all", inv.all, "read every personal message in turn");
    AddCommand(d, *messages, "system", "read system message N", inv, Command::MessagesSystem)
        ->add_option("N", inv.number, "the message's number, from 1")
        ->required()
        ->check(Whole());

    AddCommand(d, app, "raw",
               WithChange("one exchange of a command text; prints the reply").c_str(), inv,
               Command::Raw)
        ->add_option("TEXT", inv.text, "the command text, e.g. I or A?")
        ->required();

    // Only the app is handed over, so the commands added here do not enter d.commands and get no
    // footer from the loop below.
    px3700::service::AddStoreCommands(app, inv.store, inv.storeCommand);
    // Built once, when the global options are complete, and then given to each command in
    // d.commands.
    const std::string footer = Footer(app);
    // The program's own help already lists the global options, so its footer has just the exit
    // statuses.
    app.footer(kExitStatuses);
    for (CLI::App* sub : d.commands)
        sub->footer(footer);
}

// The words of the command line that name commands, up to the first one that
// names none, and that one: where a typing slip is, and which names it missed.
struct Slip {
    // The word as typed; for an option without its value, so "--prot=x" is kept as "--prot".
    std::string word;
    // What could have been meant: the commands of that level, or the long options in reach, with
    // their dashes. Suggest picks the near match from these.
    std::vector<std::string> names;
    // The commands recognised before the slip, joined by spaces; empty when the slip is at the top
    // level.
    std::string path;
    bool option = false; // an option no level knows, not a command
};

// The options that `level` and the levels above it take, by their long names.
std::vector<std::string> OptionNames(const CLI::App* level) {
    // Climbs to the parents because fallthrough lets a command take their options too. A name that
    // several levels have is listed once for each.
    std::vector<std::string> names;
    for (const CLI::App* l = level; l != nullptr; l = l->get_parent())
        for (const CLI::Option* o : l->get_options())
            for (const std::string& n : o->get_lnames())
                names.push_back("--" + n);
    return names;
}

// Reads argv afresh instead of using the parser's state, and is called only after a failed parse.
// No result means that the words themselves are known and CLI11's own message should stand. For
// "memory shwo" it returns the word "shwo", the path "memory" and the names show and set.
std::optional<Slip> FindSlip(const CLI::App& app, int argc, const char* const* argv) {
    const CLI::App* level = &app;
    std::string path;
    // Starts at 1 because argv[0] is the program.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // What follows "--" is arguments only, so there is no command or option left to misspell.
        if (word == "--")
            return std::nullopt;
        // A negative number, or "-" for a standard stream, is an argument.
        if (word == "-" || (word.size() > 1 && word[0] == '-' && word[1] >= '0' && word[1] <= '9'))
            continue;
        // The name ends at the first '='. "--port=x" carries its value, so the next word is still
        // looked at; in "--port x" the x is skipped, or it would be taken for an unknown command.
        if (word.rfind("-", 0) == 0) {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* known = nullptr;
            // Looks in the current command first, then in its parents, the way fallthrough does in
            // the parse.
            for (const CLI::App* l = level; l != nullptr && known == nullptr; l = l->get_parent())
                known = l->get_option_no_throw(name);
            if (known == nullptr)
                return Slip{name, OptionNames(level), path, true};
            // An option's value is no command.
            if (name == word && known->get_items_expected_max() > 0)
                ++i;
            continue;
        }
        // The empty filter asks CLI11 for the subcommands declared at this level. The call without
        // an argument would give those that the parse has chosen.
        const std::vector<const CLI::App*> subs = level->get_subcommands({});
        if (subs.empty())
            return std::nullopt; // an argument of the command
        const CLI::App* next = nullptr;
        for (const CLI::App* s : subs)
            if (s->get_name() == word)
                next = s;
        // Names are compared exactly. The first word that matches none ends the walk, since there
        // is no level from which to judge the words after it.
        if (next == nullptr) {
            Slip slip{word, {}, path};
            for (const CLI::App* s : subs)
                slip.names.push_back(s->get_name());
            return slip;
        }
        // Goes one level down: after "memory" the path is "memory" and the next word is compared
        // with show and set.
        path += (path.empty() ? "" : " ") + word;
        level = next;
    }
    return std::nullopt;
}

} // namespace

// The table decides, and a command without a row gives false.
bool ChangesTerminal(Command command) {
    for (const CommandEntry& c : kCommands)
        if (c.command == command)
            return c.changes;
    return false;
}

// Never null: a command without a row gives an empty string.
const char* CommandName(Command command) {
    for (const CommandEntry& c : kCommands)
        if (c.command == command)
            return c.name;
    return "";
}

// getenv gives null when the variable is not set, which the overload below takes as no port.
Parsed ParseCommandLine(int argc, const char* const* argv) {
    return ParseCommandLine(argc, argv, std::getenv(kPortVariable));
}

// Works in a fixed order: texts made from the tree, the parse, then the checks across options. The
// first fault returns at once with its message, and `run` is set to true only at the very end.
Parsed ParseCommandLine(int argc, const char* const* argv, const char* portVariable) {
    Parsed parsed;
    // The tree writes through this reference into the result itself. `parsed` is declared before
    // `d`, so it is destroyed after it and the bound fields outlive the options.
    Invocation& inv = parsed.invocation;
    Definition d;
    Define(d, inv);
    CLI::App& app = d.app;

    // Looked for before the parse, so the man page is printed without a command and even if the
    // rest of the line would be refused; the same goes for the completion script.
    if (px3700::tools::HasFlag(argc, argv, "--man-page")) {
        parsed.output = ManPage();
        return parsed;
    }
    if (px3700::tools::HasFlag(argc, argv, "--bash-completion")) {
        parsed.output = BashCompletion();
        return parsed;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() does not end the process: it writes help or version text to `out`, an error to
        // `err`, and returns CLI11's code. Two streams keep the text asked for apart from the
        // complaint.
        std::ostringstream out, err;
        const int code = app.exit(e, out, err);
        parsed.output = out.str();
        std::string message = err.str();
        // A slip found in argv replaces CLI11's message. If Suggest offers "show" for "memory
        // shwo", the text reads: memory: unknown command "shwo"; did you mean "show"? and then
        // (commands: show, set). Unknown options get no such list.
        if (code != static_cast<int>(CLI::ExitCodes::Success)) {
            if (const auto slip = FindSlip(app, argc, argv)) {
                const std::string near = px3700::tools::Suggest(slip->word, slip->names);
                std::string names;
                for (const std::string& n : slip->names)
                    names += (names.empty() ? "" : ", ") + n;
                message = (slip->path.empty() ? std::string() : slip->path + ": ") +
                          (slip->option ? "unknown option \"" : "unknown command \"") + slip->word +
                          "\"" + (near.empty() ? "" : "; did you mean \"" + near + "\"?") +
                          (slip->option ? std::string() : "\n(commands: " + names + ")") +
                          "\nRun with --help for more information.\n";
            }
        }
        // Help and version leave `err` empty, and the error must then stay empty too, without a
        // bare "px3700: " in it.
        parsed.error = message.empty() ? std::string() : "px3700: " + message;
        // Help asked for ends well; anything else is a usage error.
        parsed.exitCode = code == static_cast<int>(CLI::ExitCodes::Success)
                              ? px3700::service::kExitDone
                              : px3700::service::kExitUsage;
        // The parse stopped at an exception and may not have reached --json, so argv is searched
        // for it directly; the error can then still be given in the form the user asked for.
        inv.json = px3700::tools::HasFlag(argc, argv, "--json");
        return parsed;
    }
    // An empty name is a mistake (an unset variable in a script), not a wish for
    // the built-in simulated line, which is what leaving --port out gives.
    if (app.count("--port") > 0 && inv.port.empty()) {
        parsed.exitCode = px3700::service::kExitUsage;
        parsed.error = "px3700: --port: the port name is empty\n";
        return parsed;
    }
    // A command, and in a group one of its commands, must be given.
    const CLI::App* level = &app;
    // Collects the chosen commands for the message: "px3700 memory" alone gives "px3700: memory:
    // give a command: show, set".
    std::string path;
    while (level != nullptr) {
        // Without a filter these are the commands the parse chose, at most one at each level
        // declared in Define.
        const std::vector<CLI::App*> chosen = level->get_subcommands();
        if (!chosen.empty()) {
            path += (path.empty() ? "" : " ") + chosen.front()->get_name();
            level = chosen.front();
            continue;
        }
        // Nothing chosen here: if the level declares no subcommands, it is a complete command and
        // the walk ends; otherwise one of them is missing.
        const std::vector<const CLI::App*> offered = level->get_subcommands({});
        if (offered.empty())
            break;
        std::string names;
        for (const CLI::App* sub : offered)
            names += (names.empty() ? "" : ", ") + sub->get_name();
        parsed.exitCode = px3700::service::kExitUsage;
        parsed.error = "px3700: " + (path.empty() ? std::string() : path + ": ") +
                       "give a command: " + names + "\nRun with --help for more information.\n";
        return parsed;
    }
    // The service's lines, ports and terminals are in its configuration, and it
    // logs rather than prints: the options about one command's line would be
    // silently ignored there, so they are refused.
    if (inv.storeCommand && inv.store.what == px3700::service::StoreInvocation::What::serve) {
        // Each option with the reason shown to the user. The first one in this order that was
        // given is reported, not the first on the line.
        const std::pair<const char*, const char*> refused[] = {
            {"--port", "each line's port is in the configuration"},
            {"--terminal", "each line's terminals are in the configuration"},
            {"--dry-run", "the service polls; --dry-run is for commands that change a terminal"},
            {"--json", "the service logs; use serve --log-format json"}};
        // Counts only what stands on the command line. PX3700_PORT is read further down, so having
        // it set in the environment does not stop serve.
        for (const auto& [option, why] : refused) {
            if (app.count(option) == 0)
                continue;
            parsed.exitCode = px3700::service::kExitUsage;
            parsed.error = std::string("px3700: serve: ") + option +
                           " has no meaning here: " + why +
                           "\nRun with --help for more information.\n";
            return parsed;
        }
    }
    // Set after the checks above and before the variable is looked at, because --port on the line
    // wins over it.
    inv.portGiven = app.count("--port") > 0;
    inv.terminalsGiven = app.count("--terminal") > 0;
    // An empty variable counts as not set, unlike an empty --port, which was refused above. A port
    // from the variable sets portGiven too, so later code cannot tell the two sources apart.
    if (!inv.portGiven && portVariable != nullptr && *portVariable != '\0') {
        inv.port = portVariable;
        inv.portGiven = true;
    }
    // Must follow the lookup of the variable, which may supply the line's name. Store commands are
    // exempt, as they do not address a terminal's line.
    if (!inv.service.empty() && !inv.storeCommand && !inv.portGiven) {
        parsed.exitCode = px3700::service::kExitUsage;
        parsed.error = "px3700: --service: give --port with the line's name in the service's "
                       "configuration\nRun with --help for more information.\n";
        return parsed;
    }
    parsed.run = true;
    return parsed;
}

// Defines the tree without parsing. The Invocation is only something for the options to bind to,
// and it is declared first so that it outlives them.
std::string ManPage() {
    Invocation inv;
    Definition d;
    Define(d, inv);
    px3700::tools::ManText text;
    text.name = "px3700";
    text.summary = "run a line of PX3700 access-control terminals";
    text.version = PX3700_VERSION;
    // The list of changing commands is written out by hand here and has to agree with the
    // `changes` column of kCommands.
    text.description =
        "px3700 polls the PX3700 terminals of one serial line, stores their transits, decides "
        "card reads from an allow list, and manages their card memory, memory configuration, "
        "settings, clock and messages. Every command runs for each terminal of --terminal in "
        "turn.\n\n"
        "Commands that change a terminal (cards add, delete, delete-entry and clear, memory set, "
        "clock, band set, params set, periods set, raw) need an explicit port: --port or the "
        "PX3700_PORT variable. Read-only commands and poll run without one on the built-in "
        "simulated line, and then mark every line of output, and every JSON object, as "
        "simulated. --dry-run shows the frames a changing command would send and sends "
        "nothing.\n\n"
        "Everything a command needs is read and checked before the port is opened: a bad value "
        "or file ends the program with status 2 and nothing goes on the line.";
    // Pairs of heading and text, with a blank line between paragraphs. The exit statuses are
    // worded here separately from kExitStatuses, so a changed status must be edited in both
    // places.
    text.sections = {
        {"Environment", "PX3700_PORT\n\nthe port to use when --port is not given."},
        {"Exit status", "0 done.\n\n1 a terminal refused a command or did not answer.\n\n2 a "
                        "usage error or a bad file (named with its line); nothing was sent.\n\n"
                        "3 the port cannot be opened (its path and the system's reason), or "
                        "the store (its reason)."},
        {"Examples", "  px3700 --port /dev/ttyUSB0 --terminal 1,2 poll --watch --allow allow.csv\n"
                     "  px3700 --port /dev/ttyUSB0 cards list --csv cards.csv\n"
                     "  px3700 --port /dev/ttyUSB0 --dry-run memory set --LFN 3\n"
                     "  px3700 --port /dev/ttyUSB0 --capture line.pcap poll --count 3"},
        {"See also", "px3700-sim(1), wireshark(1); tools/px3700/README.md for the file formats "
                     "and the JSON schema."},
    };
    return px3700::tools::ManPage(d.app, text);
}

// Like ManPage, needs the tree only as a description, so an option added in Define reaches the
// completion without a change here.
std::string BashCompletion() {
    Invocation inv;
    Definition d;
    Define(d, inv);
    return px3700::tools::BashCompletion(d.app, "px3700");
}

} // namespace px3700::cli
