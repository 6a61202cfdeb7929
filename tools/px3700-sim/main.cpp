// px3700-sim: PX3700 terminals on a pseudo-terminal (or a serial device), with
// their state from a scenario file. The first line on stdout is the path a host
// opens; the frame log goes to stderr or --log.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>

#include "px3700sim/Simulator.h"

namespace {

constexpr int kBadInput = 2; // command line or scenario
constexpr int kFailure = 1;  // the line, the link, the saved state

// Puts a symlink to the line at `link`; an old symlink there is replaced, any
// other file is left alone.
bool PlaceLink(const std::string& target, const std::string& link) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "px3700-sim: " << link << " exists and is not a symlink\n";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::cerr << "px3700-sim: cannot link " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays PX3700 terminals on one serial line, from the terminals' side."};
    std::string scenario;
    std::string link;
    std::string device;
    std::string save;
    std::string logPath;
    bool pace = false;
    app.add_option("scenario", scenario, "JSON scenario file with the terminals' state")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--link", link, "put a symlink to the line's path here");
    app.add_option("--device", device, "serve this serial device instead of a new pseudo-terminal");
    app.add_option("--save", save, "write the terminals' state to this file on exit");
    app.add_flag("--pace", pace, "send replies at 9600 baud (about 1.04 ms per byte)");
    app.add_option("--log", logPath, "write the frame log here instead of stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kBadInput;
    }

    std::ofstream logFile;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios::app);
        if (!logFile) {
            std::cerr << "px3700-sim: cannot write " << logPath << "\n";
            return kFailure;
        }
    }
    std::ostream& log = logPath.empty() ? std::cerr : logFile;
    auto logMutex = std::make_shared<std::mutex>();
    auto writeLog = [&log, logMutex](const std::string& text) {
        std::lock_guard<std::mutex> lock(*logMutex);
        log << text << std::endl;
    };

    // The signals are taken by sigwait below; the serve thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    px3700sim::Options options;
    options.device = device;
    options.pace = pace;
    options.log = writeLog;
    std::unique_ptr<px3700sim::Simulator> sim;
    try {
        sim = px3700sim::Simulator::FromFile(scenario, options);
    } catch (const px3700sim::ScenarioError& e) {
        std::cerr << "px3700-sim: " << e.what() << "\n";
        return kBadInput;
    } catch (const std::exception& e) {
        std::cerr << "px3700-sim: cannot open the line: " << e.what() << "\n";
        return kFailure;
    }
    if (!link.empty() && !PlaceLink(sim->Path(), link))
        return kFailure;
    std::cout << sim->Path() << std::endl;

    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal != SIGHUP)
            break;
        try {
            sim->Reload(scenario);
            writeLog(px3700sim::Timestamp() + " reloaded " + scenario);
        } catch (const px3700sim::ScenarioError& e) {
            writeLog(px3700sim::Timestamp() + " not reloaded, state kept: " + e.what());
        }
    }

    int status = 0;
    try {
        sim->Stop(save);
    } catch (const std::exception& e) {
        std::cerr << "px3700-sim: " << e.what() << "\n";
        status = kFailure;
    }
    if (!link.empty())
        unlink(link.c_str());
    return status;
}
