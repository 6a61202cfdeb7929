// The built px3700 program for the program's tests.
#include "Program.h"

namespace px3700::testing {

const char* ProgramPath() {
    return PX3700_PROGRAM;
}

namespace {

ChildSetup Setup(const std::string& dir, long fileSizeLimit,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    ChildSetup setup;
    setup.dir = dir;
    setup.fileSizeLimit = fileSizeLimit;
    setup.env = env;
    return setup;
}

} // namespace

Program::Program(const std::vector<std::string>& args, const std::string& dir, long fileSizeLimit,
                 const std::vector<std::pair<std::string, std::string>>& env)
    : ChildProcess(ProgramPath(), args, Setup(dir, fileSizeLimit, env)) {}

Finished Run(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    Program program(args);
    return program.Wait(limit);
}

Finished RunWith(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    Program program(args, "", -1, env);
    return program.Wait();
}

} // namespace px3700::testing
