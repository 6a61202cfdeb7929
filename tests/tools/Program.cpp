#include "Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace px3700::testing {

const char* ProgramPath() {
    return PX3700_PROGRAM;
}

Program::Program(const std::vector<std::string>& args, const std::string& dir, long fileSizeLimit,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    // What the child needs is made before the fork: a test process has other
    // threads (a simulator's), so the child may only make async-signal-safe
    // calls; an allocation there (a vector, setenv) can wait for ever on a lock
    // another thread held at the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ProgramPath()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment: the test's, without the port a developer's shell names
    // (none of the test's), with env over it.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "PX3700_PORT";
        for (const auto& given : env)
            replaced = replaced || given.first == name;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // No terminal on stdin, as under a service manager.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        if (fileSizeLimit >= 0) {
            // A write past the limit then fails with EFBIG instead of a signal.
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execve(ProgramPath(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Program::~Program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        ::close(out_fd_);
    if (err_fd_ >= 0)
        ::close(err_fd_);
}

bool Program::Pump(int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd_ >= 0)
        fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
        fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0)
        return false;
    if (::poll(fds, n, timeoutMs) <= 0)
        return true;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string& text = fds[i].fd == out_fd_ ? out_ : err_;
        if (got <= 0) {
            ::close(fd);
            fd = -1;
        } else {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

bool Program::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor(out_, out_fd_, text, limit);
}

bool Program::WaitForErrorOutput(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor(err_, err_fd_, text, limit);
}

bool Program::WaitFor(const std::string& printed, const int& fd, const std::string& text,
                      std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (printed.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || fd < 0)
            return false;
        Pump(50);
    }
    return true;
}

void Program::Signal(int signal) {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

Finished Program::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            break;
        }
        Pump(50);
    }
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    Finished f;
    f.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    f.out = out_;
    f.err = err_;
    return f;
}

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
