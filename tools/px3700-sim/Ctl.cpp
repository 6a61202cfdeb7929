/*
 * Defines the ctl command tree and runs the command that was parsed. AddCtl binds the options to
 * one shared Args, CLI11 fills it during parsing, and the returned function hands it to Run, so it
 * is to be called after a successful parse. Run finds the socket, connects a ControlClient, picks
 * the request by the subcommand's name and turns the outcome into an exit status. Parameters of a
 * fault are matched against its kind while parsing, before anything is sent.
 */
#include "Ctl.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "px3700/sim/ControlClient.h"

namespace px3700::sim::ctl {

namespace {

constexpr int kDone = 0;
constexpr int kUnreachable = 1; // as a line that cannot be opened
constexpr int kRefused = 2;     // as a bad command line or scenario

// What the command line gave, shared by the commands.
struct Args {
    std::string control;
    std::string line;
    bool json = false;
    // Several commands bind this same field; as exactly one command is accepted per run, they do
    // not overwrite each other.
    int terminal = 0;
    std::int32_t card = 0;
    std::string reader = "external";
    std::int32_t type = 1;
    // Stays empty unless --direction is given, and is passed on that way, so "not given" remains
    // distinct from 1 and 2.
    std::optional<int> direction;
    std::int32_t result = 0;
    // The fault's name as typed; the callback of "fault set" turns it into fault.kind.
    std::string kind;
    // Apart from `terminal` because it may be missing: empty asks for the whole line, while 0 is a
    // valid terminal number.
    std::optional<int> showTerminal;
    px3700::sim::Fault fault;
    // Plain counts for CLI11 to fill; the callback of "fault set" converts both delays into the
    // durations in `fault`.
    std::int64_t pauseMs = 50;
    std::int64_t delayMs = 65000;
    // The fault parameters given, with the one kind each belongs to.
    std::vector<std::pair<const CLI::Option*, px3700::sim::FaultKind>> faultOptions;
};

// Any name but "internal" gives External; the IsMember check on --reader has already refused other
// words.
px3700::sim::Reader ReaderNamed(const std::string& name) {
    return name == "internal" ? px3700::sim::Reader::Internal : px3700::sim::Reader::External;
}

// The option keeps a reference into args, so args has to live until parsing is over. The same
// holds for AddCard and AddFault.
void AddTerminal(CLI::App& command, Args& args) {
    command.add_option("terminal", args.terminal, "the terminal's number on the line")
        ->required()
        ->check(CLI::Range(0, 999));
}

void AddCard(CLI::App& command, Args& args) {
    command.add_option("card", args.card, "the card's code (CDA)")->required();
    command.add_option("--reader", args.reader, "the reader: external (passage 1) or internal (2)")
        ->check(CLI::IsMember({"external", "internal"}))
        ->capture_default_str();
    command.add_option("--type", args.type, "the card's type (TPA)")->capture_default_str();
}

// The socket to talk to: --control, else the one of --line's simulator.
std::string ControlPath(const Args& args) {
    if (!args.control.empty())
        return args.control;
    return px3700::sim::ControlPathForLine(args.line);
}

int Run(const Args& args, CLI::App& ctl) {
    // Equal emptiness means that both paths were given or neither was; exactly one is needed.
    if (args.control.empty() == args.line.empty()) {
        std::cerr << "px3700-sim: ctl: give the simulator's --control PATH, or the --line PATH it "
                     "serves (its --link or pseudo-terminal)\n";
        return kRefused;
    }
    // symlink_status looks at the link itself, so a dangling link passes this test and only a path
    // with nothing there is reported as no line.
    if (!args.line.empty() &&
        !std::filesystem::exists(std::filesystem::symlink_status(args.line))) {
        std::cerr << "px3700-sim: " << args.line
                  << ": no such line (is the simulator running, and is this its --link or "
                     "pseudo-terminal?)\n";
        return kUnreachable;
    }
    const std::string path = ControlPath(args);
    // Declared outside the try blocks, so that the refusal handler further down can still read the
    // client's last answer.
    std::unique_ptr<px3700::sim::ControlClient> client;
    try {
        client = std::make_unique<px3700::sim::ControlClient>(path);
    } catch (const px3700::sim::ControlError& e) {
        std::cerr << "px3700-sim: " << e.what() << "\n";
        return kUnreachable;
    }
    // Without an argument, get_subcommands gives the commands that were parsed.
    // require_subcommand(1) in AddCtl ensures there is one, so at(0) does not throw.
    const std::string command = ctl.get_subcommands().at(0)->get_name();
    try {
        std::string message;
        if (command == "present") {
            message =
                client->Present(args.terminal, args.card, ReaderNamed(args.reader), args.type);
        } else if (command == "transit") {
            px3700::sim::MadeTransit t;
            t.card = args.card;
            t.reader = ReaderNamed(args.reader);
            t.type = args.type;
            t.direction = args.direction;
            t.result = args.result;
            message = client->MakeTransit(args.terminal, t);
        } else if (command == "alarm") {
            message = client->Alarm(args.terminal);
        } else if (command == "silence") {
            message = client->Silence(args.terminal);
        } else if (command == "revive") {
            message = client->Revive(args.terminal);
        } else if (command == "fault") {
            // One level deeper: the parsed command under "fault" is either "set" or "clear", and
            // AddFault requires one of them.
            if (ctl.get_subcommands().at(0)->get_subcommands().at(0)->get_name() == "clear")
                message = client->ClearFault(args.terminal);
            else
                message = client->SetFault(args.terminal, args.fault);
        } else {
            // Only "show" is left here. Its answer is laid out again with an indent of two, and
            // ordered_json keeps the keys in the order they came.
            const std::string answer = client->ShowJson(args.showTerminal);
            message = args.json ? answer : nlohmann::ordered_json::parse(answer).dump(2);
        }
        // With --json the raw answer replaces the message for every command, not only for "show".
        std::cout << (args.json ? client->LastAnswer() : message) << "\n";
        return kDone;
    } catch (const px3700::sim::ControlRefused& e) {
        // The simulator was reached but said no, hence status 2. With --json its answer goes to
        // stdout as on success, so a script reads both outcomes from one stream.
        if (args.json)
            std::cout << client->LastAnswer() << "\n";
        else
            std::cerr << "px3700-sim: " << e.what() << "\n";
        return kRefused;
    } catch (const px3700::sim::ControlError& e) {
        // A failure during the request gives the same status as one while connecting.
        std::cerr << "px3700-sim: " << e.what() << "\n";
        return kUnreachable;
    }
}

void AddFault(CLI::App& ctl, Args& args) {
    CLI::App* fault = ctl.add_subcommand("fault", "set or clear a terminal's fault");
    fault->require_subcommand(1);
    CLI::App* set = fault->add_subcommand(
        "set", "spoil the terminal's replies: KIND as in a scenario's \"fault\" (sim/README.md)");
    AddTerminal(*set, args);
    set->add_option("kind", args.kind,
                    "silence, cut-short, no-cr, too-long, bad-checksum, noise, split, late, "
                    "wrong-head or short-record")
        ->required()
        ->check(CLI::Validator(
            [](std::string& name) {
                return px3700::sim::FaultKindNamed(name) ? std::string()
                                                         : "unknown fault \"" + name + "\"";
            },
            "KIND"));
    set->add_option("--after", args.fault.after, "replies that still go out sound first")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--remaining", args.fault.remaining,
                    "replies to spoil, then the fault ends (-1: until cleared)")
        ->check(CLI::Range(-1, 2147483647));
    // Adds an option and notes the kind it belongs to, for the check in the callback. `value` is
    // taken by reference, so that parsing writes into args and not into a copy.
    const auto param = [&](const char* name, auto& value, const char* help,
                           px3700::sim::FaultKind kind) {
        args.faultOptions.emplace_back(set->add_option(name, value, help), kind);
    };
    param("--keep", args.fault.keep, "cut-short: characters kept before the CR",
          px3700::sim::FaultKind::CutShort);
    param("--length", args.fault.length, "too-long: characters before the CR",
          px3700::sim::FaultKind::TooLong);
    param("--noise", args.fault.noise, "noise: the bytes sent before the reply",
          px3700::sim::FaultKind::Noise);
    param("--pieces", args.fault.pieces, "split: writes the reply takes",
          px3700::sim::FaultKind::Split);
    param("--pause-ms", args.pauseMs, "split: milliseconds between the writes",
          px3700::sim::FaultKind::Split);
    param("--delay-ms", args.delayMs, "late: milliseconds before the reply",
          px3700::sim::FaultKind::Late);
    param("--head", args.fault.head, "wrong-head: the terminal whose head the replies bear",
          px3700::sim::FaultKind::WrongHead);
    param("--fields", args.fault.fields, "short-record: the data fields kept",
          px3700::sim::FaultKind::ShortRecord);
    // CLI11 runs this once the command's options are filled, and an error thrown here is reported
    // like any other parse error.
    set->callback([&args] {
        args.fault.kind = *px3700::sim::FaultKindNamed(args.kind);
        args.fault.pause = std::chrono::milliseconds(args.pauseMs);
        args.fault.delay = std::chrono::milliseconds(args.delayMs);
        // Only options really given count, so defaults cause no complaint. For "fault set 1 noise
        // --keep 3", --keep was noted as CutShort, differs from the kind asked for and is refused.
        for (const auto& [option, kind] : args.faultOptions)
            if (option->count() > 0 && kind != args.fault.kind)
                throw CLI::ValidationError(option->get_name(), std::string("goes with a ") +
                                                                   px3700::sim::Name(kind) +
                                                                   " fault, not " + args.kind);
    });
    CLI::App* clear = fault->add_subcommand("clear", "the terminal answers soundly again");
    AddTerminal(*clear, args);
}

} // namespace

std::function<int()> AddCtl(CLI::App& app) {
    // Shared, because the options refer to it after this function has returned. The returned
    // function holds the only lasting owner, so the caller must keep it at least until parsing is
    // done.
    auto args = std::make_shared<Args>();
    CLI::App* ctl = app.add_subcommand(
        "ctl", "play the terminals of a running simulator through its control channel");
    ctl->require_subcommand(1);
    // Lets --control, --line and --json also stand after the command, as in "ctl present 1 4711
    // --line PATH". Subcommands inherit the setting when they are created, so it has to come
    // before them.
    ctl->fallthrough();
    ctl->add_option("--control", args->control, "the simulator's control socket");
    ctl->add_option("--line", args->line,
                    "the line the simulator serves (its --link or pseudo-terminal), to find its "
                    "control socket");
    ctl->add_flag("--json", args->json, "print the simulator's answer as it came (JSON)");

    CLI::App* present = ctl->add_subcommand(
        "present", "present a card at a reader: it waits for the host's decision");
    AddTerminal(*present, *args);
    AddCard(*present, *args);
    CLI::App* transit = ctl->add_subcommand(
        "transit", "log a transit of a card, stamped with the terminal's clock");
    AddTerminal(*transit, *args);
    AddCard(*transit, *args);
    transit->add_option("--direction", args->direction, "the passage's way (O); the reader's")
        ->check(CLI::Range(1, 2));
    transit->add_option("--result", args->result, "the verdict's code (ETT)")
        ->capture_default_str();
    // These three take nothing but a terminal, so one loop defines them; Run tells them apart by
    // name.
    for (const auto& [name, help] :
         {std::pair<const char*, const char*>{"alarm", "the next poll reports an alarm"},
          {"silence", "the terminal neither acts on requests nor answers"},
          {"revive", "a silenced terminal answers again"}})
        AddTerminal(*ctl->add_subcommand(name, help), *args);
    AddFault(*ctl, *args);
    CLI::App* show = ctl->add_subcommand(
        "show", "a terminal's state as a scenario holds it, and its verdicts (JSON); the whole "
                "line without a terminal");
    // Not required, unlike the argument AddTerminal makes.
    show->add_option("terminal", args->showTerminal, "the terminal's number")
        ->check(CLI::Range(0, 999));
    // args is held by shared ownership, but ctl is a plain pointer to a command that `app` owns,
    // so `app` must outlive the function.
    return [args, ctl] { return Run(*args, *ctl); };
}

} // namespace px3700::sim::ctl
