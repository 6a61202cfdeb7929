// Processes for the service's tests.
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace px3700::store::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // What the child needs is made before the fork: a test process has other
    // threads (a simulator's), so the child may only make async-signal-safe
    // calls; an allocation there can wait for ever on a lock another thread held.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            ::close(fd);
        }
        // A fresh signal mask: the test's blocked signals must not be inherited.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

Process::~Process() {
    if (Running()) {
        Signal(SIGKILL);
        Wait();
    }
}

void Process::Signal(int signal) {
    if (pid_ > 0 && status_ < 0)
        kill(pid_, signal);
}

bool Process::Running() {
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int Process::Wait(std::chrono::milliseconds limit) {
    if (!Eventually([this] { return !Running(); }, limit)) {
        Signal(SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }
    return status_;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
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
        if (!j.is_discarded() && j.is_object() && j.value("event", "") == event)
            found.push_back(j);
    }
    return found;
}

} // namespace px3700::store::testing
