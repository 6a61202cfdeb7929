// A program of the build run as its own process for the service's tests (on
// the tests' child-process runner): its stdout and stderr into files, signals,
// and its end; and the folders and files such a test works in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

namespace px3700::store::testing {

// A program run to a log file, in the form the service's tests use: stdout
// and stderr appended to `output`, the exit status as the result of Wait.
class Process {
public:
    // Starts `program` with `args`; stdout and stderr go to `output` (appended).
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::string& output);

    void Signal(int signal) { child_.Signal(signal); }
    // Waits for the end (killing it after `limit`); the exit status, or 128 +
    // the signal that ended it.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return child_.Wait(limit).status;
    }
    bool Running() { return child_.Running(); }
    pid_t Pid() const { return child_.Pid(); }

private:
    px3700::testing::ChildProcess child_;
};

// Checks `done` every few milliseconds until it holds or `limit` passes; what
// it held last. For conditions other processes bring about (a row stored, a
// line in a log), never to stand in for a time-out.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// A new folder /tmp/PREFIX-XXXXXX of the test's own; empty when it cannot be
// made. RemoveDir removes it and everything in it, quietly.
std::string MakeTempDir(const std::string& prefix);
void RemoveDir(const std::string& dir);

// The whole of a text file, empty when there is none.
std::string FileText(const std::string& path);

// The events named `event` of a log in JSON lines (`serve --log-format
// json`), oldest first; lines that are no JSON are passed over.
std::vector<nlohmann::json> LogEvents(const std::string& logText, const std::string& event);

} // namespace px3700::store::testing
