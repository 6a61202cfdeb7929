// Processes for the service's tests.
#include "Process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace px3700::store::testing {

namespace {

// Runs a program as a child process with its output in a file, and gives a test the means to wait
// on a condition, read that file back and pick JSON events out of its text.
px3700::testing::ChildSetup ToFile(const std::string& output) {
    px3700::testing::ChildSetup setup;
    setup.output = output;
    return setup;
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output)
    : child_(program, args, ToFile(output)) {}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        // Past the limit the condition gets one last check, so one that came true since the check
        // above still counts.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    // A file that did not open inserts nothing and only sets a fail bit, so the result is empty.
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void RemoveDir(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::vector<nlohmann::json> LogEvents(const std::string& logText, const std::string& event) {
    std::vector<nlohmann::json> found;
    std::istringstream in(logText);
    for (std::string text; std::getline(in, text);) {
        const auto j = nlohmann::json::parse(text, nullptr, false);
        // value() throws on anything but an object, so a line like 42 must be dropped first.
        if (!j.is_discarded() && j.is_object() && j.value("event", "") == event)
            found.push_back(j);
    }
    return found;
}

} // namespace px3700::store::testing
