// The built px3700 program, run as a user runs it: arguments, its stdout and
// stderr, and its exit status (on the tests' child-process runner).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace px3700::testing {

class Program : public ChildProcess {
public:
    // Starts the program with args (argv[0] left out), in `dir` when given;
    // with fileSizeLimit >= 0 no file it writes may grow beyond that many bytes.
    // The environment is the test's, without PX3700_PORT, plus `env`.
    explicit Program(const std::vector<std::string>& args, const std::string& dir = "",
                     long fileSizeLimit = -1,
                     const std::vector<std::pair<std::string, std::string>>& env = {});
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
