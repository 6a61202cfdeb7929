// The built px3700 program, run as a user runs it: arguments, its stdout and
// stderr, and its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace px3700::testing {

struct Finished {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out, err;
};

class Program {
public:
    // Starts the program with args (argv[0] left out), in `dir` when given;
    // with fileSizeLimit >= 0 no file it writes may grow beyond that many bytes.
    // The environment is the test's, without PX3700_PORT, plus `env`.
    explicit Program(const std::vector<std::string>& args, const std::string& dir = "",
                     long fileSizeLimit = -1,
                     const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Program(); // kills a program still running

    // Reads stdout until it holds `text`; false when the program ended first
    // or `limit` passed.
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The same for stderr.
    bool WaitForErrorOutput(const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
    void Signal(int signal);
    // Reads everything until the program ends (killing it after `limit`) and
    // returns what it printed and how it ended.
    Finished Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    // Reads until printed (out_ or err_, read from fd) holds text.
    bool WaitFor(const std::string& printed, const int& fd, const std::string& text,
                 std::chrono::milliseconds limit);
    // Moves what is ready into out_/err_; false once both pipes are closed.
    bool Pump(int timeoutMs);

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

// Runs the program to its end.
Finished Run(const std::vector<std::string>& args,
             std::chrono::milliseconds limit = std::chrono::seconds(60));
// The same with variables added to its environment.
Finished RunWith(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env);

// The path of the built program.
const char* ProgramPath();

} // namespace px3700::testing
