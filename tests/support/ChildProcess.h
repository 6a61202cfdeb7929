// A program of the build (or of the system) run as a child process of a test,
// as a user or a service manager runs it: its arguments, its environment, its
// stdout and stderr (on pipes, or appended to a file), signals, and its end.
// The one child-process runner of the tests; the program's tests wrap it as
// Program (tests/tools/Program.h), the service's tests as Process
// (tests/store/Process.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace px3700::testing {

// How a child ended and what it printed.
struct Finished {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out, err;
};

// How a child is started. The environment is always the test's, without
// PX3700_PORT (the port a developer's shell names, none of the test's).
struct ChildSetup {
    std::string dir;         // its working folder, when not empty
    long fileSizeLimit = -1; // when >= 0, no file it writes grows beyond this
    std::vector<std::pair<std::string, std::string>> env; // set over the test's
    // When not empty, stdout and stderr are appended to this file instead of
    // going to pipes (WaitForOutput then finds nothing; Wait's out and err are
    // empty).
    std::string output;
};

// A running child. Its stdin is /dev/null (no terminal, as under a service
// manager) and its signal mask is empty whatever the test blocks. Not thread
// safe: one test thread drives it.
class ChildProcess {
public:
    // Starts `program` (a path) with `args` (argv[0] left out). Throws
    // std::runtime_error when no pipe or process can be made; a program that
    // cannot be run ends with status 127 (126: the folder cannot be entered).
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildSetup& setup = {});
    ~ChildProcess(); // kills a child still running, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads stdout until it holds `text`; false when its stdout closed first
    // or `limit` passed.
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The same for stderr.
    bool WaitForErrorOutput(const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
    // What it has printed so far (as read by the waits).
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

    // Sends `signal`, unless the child has already been reaped.
    void Signal(int signal);
    // Whether it still runs (reaps it when it has ended).
    bool Running();
    pid_t Pid() const { return pid_; }
    // Reads everything until it ends (killing it after `limit`) and returns
    // what it printed and how it ended. Called again, returns the same end.
    Finished Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    // Reads until printed (out_ or err_, read from fd) holds text.
    bool WaitFor(const std::string& printed, const int& fd, const std::string& text,
                 std::chrono::milliseconds limit);
    // Moves what is ready into out_/err_; false once both pipes are closed.
    bool Pump(int timeoutMs);
    void Reap(int wstatus);

    pid_t pid_ = -1;
    int status_ = -1; // set once reaped
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

} // namespace px3700::testing
