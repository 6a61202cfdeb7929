// The tests' child-process runner: fork and exec with everything made before
// the fork, pipes read without blocking past a limit, the child reaped once.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace px3700::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildSetup& setup) {
    // What the child needs is made before the fork: a test process has other
    // threads (a simulator's), so the child may only make async-signal-safe
    // calls; an allocation there (a vector, setenv) can wait for ever on a lock
    // another thread held at the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "PX3700_PORT";
        for (const auto& given : setup.env)
            replaced = replaced || given.first == name;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : setup.env)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                       static_cast<rlim_t>(setup.fileSizeLimit)};
    const bool toFile = !setup.output.empty();

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!toFile && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (toFile) {
            const int fd = ::open(setup.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
                ::close(fd);
            }
        } else {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        // A fresh signal mask: the test's blocked signals are not the child's.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup.fileSizeLimit >= 0) {
            // A write past the limit then fails with EFBIG instead of a signal.
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!setup.dir.empty() && ::chdir(setup.dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (!toFile) {
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        int wstatus = 0;
        ::waitpid(pid_, &wstatus, 0);
    }
    if (out_fd_ >= 0)
        ::close(out_fd_);
    if (err_fd_ >= 0)
        ::close(err_fd_);
}

void ChildProcess::Reap(int wstatus) {
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        Reap(wstatus);
        return false;
    }
    return true;
}

bool ChildProcess::Pump(int timeoutMs) {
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

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor(out_, out_fd_, text, limit);
}

bool ChildProcess::WaitForErrorOutput(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor(err_, err_fd_, text, limit);
}

bool ChildProcess::WaitFor(const std::string& printed, const int& fd, const std::string& text,
                           std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (printed.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || fd < 0)
            return false;
        Pump(50);
    }
    return true;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && status_ < 0)
        ::kill(pid_, signal);
}

Finished ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Its pipes until they close (a child of its own may hold them a little
    // longer); with its output in a file, its end.
    for (;;) {
        const bool piped = out_fd_ >= 0 || err_fd_ >= 0;
        if (!piped && !Running())
            break;
        if (std::chrono::steady_clock::now() > end) {
            Signal(SIGKILL);
            break;
        }
        if (piped)
            Pump(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0 && status_ < 0) {
        int wstatus = 0;
        if (::waitpid(pid_, &wstatus, 0) == pid_)
            Reap(wstatus);
    }
    Finished f;
    f.status = status_;
    f.out = out_;
    f.err = err_;
    return f;
}

} // namespace px3700::testing
