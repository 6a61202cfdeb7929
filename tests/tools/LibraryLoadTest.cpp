// What the built px3700 program has mapped when it ends: a command that opens no
// PostgreSQL store never loads the PostgreSQL client library (nor the TLS,
// Kerberos and LDAP libraries under it), and one that opens a PostgreSQL store
// loads it then. The program is stopped at its exit (ptrace) so that its own
// /proc/PID/maps can be read before the process is gone.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Program.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using Strings = std::vector<std::string>;

struct AtExit {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string maps; // its /proc/PID/maps as it was exiting
};

// Runs the program with args to its end, its output thrown away, and reads what
// it had mapped at its exit.
AtExit RunToExit(const Strings& args) {
    std::vector<std::string> text{px3700::testing::ProgramPath()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A sanitizer's leak check cannot run in a traced process.
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan = std::string(*e) + ":detect_leaks=0";
        else if (std::strncmp(*e, "PX3700_PORT=", 12) != 0)
            env.emplace_back(*e);
    }
    env.push_back(asan);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    AtExit result;
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0); // stopped at the exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (::waitpid(pid, &status, 0) < 0)
            break;
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status))
            break;
        long signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
            std::ostringstream mapped;
            mapped << maps.rdbuf();
            result.maps = mapped.str();
        } else if (WSTOPSIG(status) != SIGTRAP) {
            signal = WSTOPSIG(status); // the program's own signal goes on to it
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
    }
    return result;
}

TEST(LibrariesMapped, OnlyAPostgresqlStoreLoadsThePostgresqlClient) {
    px3700::testing::TempFolder dir;
    struct Case {
        const char* name;
        Strings args;
        int status;
        bool libpq;
    };
    const Case cases[] = {
        {"version", {"--version"}, 0, false},
        {"help", {"--help"}, 0, false},
        {"sqlite_store", {"--store", dir.In("door.db"), "allow", "add", "4711"}, 0, false},
        // No server behind the socket folder: the connection fails, after libpq
        // was loaded to try it.
        {"postgresql_store",
         {"--store", "postgresql://door@/px3700?host=" + dir.In("no-server"), "allow", "list"},
         3,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AtExit run = RunToExit(c.args);
        EXPECT_EQ(run.status, c.status);
        ASSERT_FALSE(run.maps.empty()) << "the program was not seen at its exit";
        EXPECT_NE(run.maps.find("libc.so"), std::string::npos);
        EXPECT_EQ(run.maps.find("libpq.so") != std::string::npos, c.libpq) << run.maps;
        if (!c.libpq) { // the libraries that libpq would have brought
            EXPECT_EQ(run.maps.find("libgssapi"), std::string::npos) << run.maps;
        }
    }
}

} // namespace
