// Why a port cannot be opened, as the program says it and as the service logs
// it: the cause a Linux user knows (no such device, held by another process with
// its PID, permission denied with the device's group, not a serial device), from
// real paths: missing ones, files, folders, FIFOs, /dev/null, pseudo-terminals.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Program.h"
#include "SimulatedLine.h"
#include "TempFolder.h"
#include "px3700/host/Line.h"
#include "px3700/service/Failure.h"

namespace {

using Folder = px3700::testing::TempFolder;
using px3700::testing::SimulatedLine;

constexpr char kDoor[] = R"({"terminals": [{"number": 1}]})";

// What one case sets up: the path to open and the cause to read.
struct Port {
    std::string path, cause;
};

std::string OwnName() {
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}

// Keeps what a case needs while it runs: a simulated line, a held descriptor.
struct Scene {
    Folder dir{"px3700-port"};
    std::unique_ptr<SimulatedLine> line;
    int held = -1;
    // A simulated line's port, held by this process as another host holds
    // one: by the lock a host takes. The system lists it with the holder.
    Port Hold() {
        line = std::make_unique<SimulatedLine>(kDoor);
        held = ::open(line->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold " + line->Path());
        return {line->Path(), "held by another process (PID " + std::to_string(::getpid()) + ", " +
                                  OwnName() + ")"};
    }
    ~Scene() {
        if (held >= 0)
            ::close(held);
    }
};

struct Case {
    const char* name;
    std::function<Port(Scene&)> make;
};

const Case kCases[] = {
    {"Missing",
     [](Scene& s) {
         return Port{s.dir.Path() + "/ttyNONE", "no such device"};
     }},
    {"MissingFolder",
     [](Scene& s) {
         return Port{s.dir.Path() + "/usb/ttyUSB0", "no such device"};
     }},
    {"RegularFile",
     [](Scene& s) {
         const std::string path = s.dir.Path() + "/notes.txt";
         std::ofstream(path) << "not a serial port\n";
         return Port{path, "not a serial device (a regular file)"};
     }},
    {"Directory",
     [](Scene& s) {
         return Port{s.dir.Path(), "not a serial device (a directory)"};
     }},
    {"Fifo",
     [](Scene& s) {
         const std::string path = s.dir.Path() + "/fifo";
         if (::mkfifo(path.c_str(), 0600) != 0)
             throw std::runtime_error("mkfifo");
         return Port{path, "not a serial device (a FIFO)"};
     }},
    {"NullDevice",
     [](Scene&) {
         return Port{"/dev/null", "not a serial device (a character device that is no terminal)"};
     }},
    {"HeldByAnotherProcess", [](Scene& s) { return s.Hold(); }},
    // A link to a port held: the holder of the device it names.
    {"LinkToAHeldPort",
     [](Scene& s) {
         Port held = s.Hold();
         const std::string link = s.dir.Path() + "/door";
         if (::symlink(held.path.c_str(), link.c_str()) != 0)
             throw std::runtime_error("symlink");
         return Port{link, held.cause};
     }},
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class PortTrouble : public ::testing::TestWithParam<Case> {};

// The program: exit status 3 and "px3700: cannot open PORT: CAUSE"; the service
// logs the engine's error of the same open as "could not open the line (CAUSE)".
TEST_P(PortTrouble, IsNamedAsTheSystemKnowsIt) {
    Scene scene;
    const Port port = GetParam().make(scene);

    const px3700::testing::Finished f = px3700::testing::Run({"--port", port.path, "poll"});
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(f.err, "px3700: cannot open " + port.path + ": " + port.cause + "\n");
    EXPECT_EQ(f.out, "");

    auto opened = px3700::host::Line::Open(port.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(px3700::service::ErrorText(opened.error()),
              "could not open the line (" + port.cause + ")");
}

INSTANTIATE_TEST_SUITE_P(Port, PortTrouble, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A port the user may not open: the device's owner, group and mode, and the
// group the user is not in. Run by another user than the device's (as root the
// program is run as nobody, which root's permissions do not reach).
TEST(PortTroubleAccess, APortTheUserMayNotOpenNamesTheDevicesGroup) {
    SimulatedLine line(kDoor);
    std::string command, cause;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(line.Path().c_str(), 0, 20), 0);
        ASSERT_EQ(::chmod(line.Path().c_str(), 0660), 0);
        struct stat st {};
        ASSERT_EQ(::stat(line.Path().c_str(), &st), 0);
        command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> group(
            ::popen("getent group 20 | cut -d: -f1", "r"), ::pclose);
        char name[64] = "";
        ASSERT_NE(std::fgets(name, sizeof name, group.get()), nullptr);
        std::string g(name);
        g.erase(g.find('\n'));
        cause = "permission denied: the device is root:" + g +
                ", mode 0660, and this user is not in group " + g;
    } else {
        // The owner shut out by the mode: no group to join would help.
        ASSERT_EQ(::chmod(line.Path().c_str(), 0000), 0);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> ids(
            ::popen(("stat -c %U:%G " + line.Path()).c_str(), "r"), ::pclose);
        char owner[128] = "";
        ASSERT_NE(std::fgets(owner, sizeof owner, ids.get()), nullptr);
        std::string o(owner);
        o.erase(o.find('\n'));
        cause = "permission denied: the device is " + o + ", mode 0000";
    }
    command += std::string(px3700::testing::ProgramPath()) + " --port " + line.Path() +
               " poll 2>&1 >/dev/null";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> run(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(run);
    std::string said;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, run.get()) != nullptr)
        said += chunk;
    const int status = ::pclose(run.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(said, "px3700: cannot open " + line.Path() + ": " + cause + "\n");
}

} // namespace
