// px3700-sim: PX3700 terminals on a pseudo-terminal (or a serial device), with
// their state from a scenario file. The first line on stdout is the path a host
// opens; the frame log goes to stderr or --log.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>

#include "Conventions.h"
#include "Ctl.h"
#include "px3700/sim/Simulator.h"
#include "px3700/trace/TraceFormat.h"

#ifndef PX3700_VERSION
// Used when the build defines no version; it shows in --version and in the man page.
#define PX3700_VERSION "unknown"
#endif

namespace {

constexpr int kBadInput = 2; // command line or scenario
constexpr int kFailure = 1;  // the line, the link, the saved state

// Puts a symlink to the line at `link`; an old symlink there is replaced, any
// other file is left alone.
bool PlaceLink(const std::string& target, const std::string& link) {
    struct stat st {};
    // lstat examines the link itself. With stat, a dangling link left by an earlier run would seem
    // absent, and symlink would then fail because the name is taken.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "px3700-sim: " << link << " exists and is not a symlink\n";
            return false;
        }
        // symlink does not replace an existing name, so the old link goes first.
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::cerr << "px3700-sim: cannot link " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// The man page's text besides the options, which come from their definitions.
px3700::tools::ManText ManText() {
    px3700::tools::ManText text;
    text.name = "px3700-sim";
    text.summary = "play PX3700 terminals on a serial line, from the terminals' side";
    text.version = PX3700_VERSION;
    // Blank lines separate the paragraphs for the man page; the adjoining literals form one
    // string, so each needs its own trailing space.
    text.description =
        "px3700-sim answers the request frames of a host with the state that PX3700 terminals "
        "keep (transits, card reads waiting for a decision, alarms, card memory, memory "
        "configuration, settings, clock, prefixes, personal and system messages), as the "
        "scenario file describes them, and spoils replies on demand. It serves a new "
        "pseudo-terminal, or a serial device with --device.\n\n"
        "The first line on stdout is the path a host opens. Every frame in and out is logged, "
        "one line each, in the layout of px3700 --trace. SIGINT and SIGTERM end the program "
        "(the link is removed, --save is written); SIGHUP reloads the scenario and keeps the "
        "running state when the file is bad.\n\n"
        "The running simulator listens on a control socket (--control; by default beside the "
        "link as LINK.ctl, else in $XDG_RUNTIME_DIR/px3700-sim), on which px3700-sim ctl "
        "presents cards, makes transits and alarms, silences and revives terminals, sets "
        "faults and shows a terminal's state, without resetting anything else.";
    // The two leading blanks in the examples make the page keep those lines as they are, unfilled
    // and indented.
    text.sections = {
        {"Exit status", "0 after a signal, or a ctl command done.\n\n1 the line or the control "
                        "socket cannot be opened, the state not saved, or (ctl) the simulator "
                        "cannot be reached.\n\n2 a bad scenario or command line, or (ctl) a "
                        "request the simulator refused."},
        {"Examples", "  px3700-sim --link /tmp/px3700 examples/door.json\n"
                     "  px3700 --port /tmp/px3700 poll --count 3\n"
                     "  px3700-sim ctl --line /tmp/px3700 present 1 4711"},
        {"See also", "px3700(1); sim/README.md for the scenario format."},
    };
    return text;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays PX3700 terminals on one serial line, from the terminals' side."};
    // These variables are bound to options by reference and filled by app.parse; until then they
    // hold the defaults.
    std::string scenario;
    std::string link;
    std::string device;
    std::string save;
    std::string logPath;
    std::string control;
    bool noControl = false;
    bool pace = false;
    // Not marked as required, because ctl runs without a scenario; its absence is checked after
    // the ctl branch.
    app.add_option("scenario", scenario, "JSON scenario file with the terminals' state")
        ->check(CLI::ExistingFile);
    app.add_option("--link", link, "put a symlink to the line's path here");
    app.add_option("--device", device, "serve this serial device instead of a new pseudo-terminal");
    app.add_option("--save", save, "write the terminals' state to this file on exit");
    app.add_flag("--pace", pace, "send replies at 9600 baud (about 1.04 ms per byte)");
    app.add_option("--log", logPath, "write the frame log here instead of stderr");
    app.add_option("--control", control,
                   "the control socket for px3700-sim ctl (by default LINK.ctl, or in the "
                   "runtime folder)");
    // Giving both is a parse error, so below a path in `control` implies that the channel is
    // wanted.
    app.add_flag("--no-control", noControl, "open no control socket")->excludes("--control");
    // Kept in main beyond the parse: the function owns the storage that the ctl options write
    // into.
    const auto ctl = px3700::sim::ctl::AddCtl(app);
    app.set_version_flag("--version", std::string("px3700-sim ") + PX3700_VERSION,
                         "print the program's version and end");
    // Made at build time into the man page and the completion script.
    app.add_flag("--man-page")->group("");
    // The empty group hides both flags from --help, the man page and the completion words.
    app.add_flag("--bash-completion")->group("");
    // Comes after all definitions, since the output is made from them, and before the parse.
    if (px3700::tools::HasFlag(argc, argv, "--man-page")) {
        std::cout << px3700::tools::ManPage(app, ManText());
        return 0;
    }
    if (px3700::tools::HasFlag(argc, argv, "--bash-completion")) {
        std::cout << px3700::tools::BashCompletion(app, "px3700-sim");
        return 0;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help, the version or the error. Help and version give 0; CLI11's various
        // error codes all become 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : kBadInput;
    }
    // ctl is a client of another process, so it leaves before the log, the signal mask and the
    // line are set up.
    if (app.got_subcommand("ctl"))
        return ctl();
    if (scenario.empty()) {
        std::cerr << "px3700-sim: a scenario file is needed (or the command ctl); see --help\n";
        return kBadInput;
    }

    std::ofstream logFile;
    if (!logPath.empty()) {
        // Appends, so the log of an earlier run is kept.
        logFile.open(logPath, std::ios::app);
        if (!logFile) {
            std::cerr << "px3700-sim: cannot write " << logPath << "\n";
            return kFailure;
        }
    }
    // The writers below hold this reference. logFile is declared before the simulator and so is
    // destroyed after it, which keeps the stream alive for late log lines.
    std::ostream& log = logPath.empty() ? std::cerr : logFile;
    // The writers are copied into one another and into the simulator's options; the shared pointer
    // makes all copies lock the same mutex, so lines from different threads do not mix.
    auto logMutex = std::make_shared<std::mutex>();
    auto writeText = [&log, logMutex](const std::string& text) {
        std::lock_guard<std::mutex> lock(*logMutex);
        // endl flushes each line, so the log can be followed while the program runs.
        log << text << std::endl;
    };
    // The log in the layout of px3700 --trace, its times from the start.
    const auto start = std::chrono::steady_clock::now();
    // A steady clock does not jump when the system time is set, so the column never runs backwards
    // for later times.
    const auto since = [start](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    };
    auto writeLog = [writeText, since](const px3700::sim::LogEntry& e) {
        px3700::trace::TraceLine line;
        line.ms = since(e.time);
        line.toTerminal = e.fromHost;
        line.terminal = e.terminal;
        line.bytes = e.bytes;
        line.code = e.code;
        line.fault = e.note;
        writeText(px3700::trace::FormatTraceLine(line));
    };
    // A line of its own about the simulator, with the same time column.
    auto writeNote = [writeText, since](const std::string& text) {
        char ms[32];
        // Right-aligned to six places: 1500 ms gives "  1500 ", and a longer number widens the
        // column instead of being cut.
        std::snprintf(ms, sizeof ms, "%6lld ",
                      static_cast<long long>(since(std::chrono::steady_clock::now())));
        writeText(ms + text);
    };

    // The signals are taken by sigwait below; the serve thread inherits the mask.
    sigset_t signals;
    // Blocking must come before the simulator is made. In a thread that left these signals
    // unblocked, their default action would end the process without saving the state or removing
    // the link. A signal that arrives during startup stays pending until sigwait takes it.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    px3700::sim::Options options;
    options.device = device;
    options.pace = pace;
    options.log = writeLog;
    std::unique_ptr<px3700::sim::Simulator> sim;
    // A bad scenario is told apart from a line that cannot be opened: the first ends with 2, the
    // second with 1. The general handler has to stay last, or it would take both.
    try {
        sim = px3700::sim::Simulator::FromFile(scenario, options);
    } catch (const px3700::sim::ScenarioError& e) {
        std::cerr << "px3700-sim: " << e.what() << "\n";
        return kBadInput;
    } catch (const std::exception& e) {
        std::cerr << "px3700-sim: cannot open the line: " << e.what() << "\n";
        return kFailure;
    }
    // The channel is open before the link shows the line is there.
    if (!noControl) {
        // The default is worked out only now because it may depend on the line's path, which is
        // known once the simulator exists.
        const std::string at =
            control.empty() ? px3700::sim::DefaultControlPath(link, sim->Path()) : control;
        try {
            sim->StartControl(at);
        } catch (const px3700::sim::ControlError& e) {
            std::cerr << "px3700-sim: cannot open the control socket: " << e.what()
                      << " (--control PATH places it elsewhere, --no-control goes without)\n";
            // A channel that cannot be opened ends the program rather than letting it run without
            // one; --no-control is the way to ask for that.
            return kFailure;
        }
        writeNote("control channel on " + at);
    }
    if (!link.empty() && !PlaceLink(sim->Path(), link))
        return kFailure;
    // Printed last and flushed at once, so a script that reads this line through a pipe finds the
    // link and the control socket already in place.
    std::cout << sim->Path() << std::endl;

    for (;;) {
        int signal = 0;
        // sigwait returns an error number instead of setting errno; on an error the wait is simply
        // repeated.
        if (sigwait(&signals, &signal) != 0)
            continue;
        // SIGINT and SIGTERM leave the loop for the orderly end below; only SIGHUP goes on to
        // reload.
        if (signal != SIGHUP)
            break;
        try {
            sim->Reload(scenario);
            writeNote("reloaded " + scenario);
        } catch (const px3700::sim::ScenarioError& e) {
            // A scenario error is only noted in the log, and the loop goes back to waiting.
            writeNote(std::string("not reloaded, state kept: ") + e.what());
        }
    }

    int status = 0;
    try {
        // A failure here sets the status but does not return, so the link is still removed.
        sim->Stop(save);
    } catch (const std::exception& e) {
        std::cerr << "px3700-sim: " << e.what() << "\n";
        status = kFailure;
    }
    // Reaching this point with a link name means that PlaceLink succeeded, so the name was made by
    // this run.
    if (!link.empty())
        unlink(link.c_str());
    return status;
}
