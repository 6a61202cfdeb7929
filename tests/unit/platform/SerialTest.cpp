// The Win32 serial calls on a real pseudo-terminal (termios backend) and on a
// scripted port (time-out arithmetic on the virtual clock).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ReadTimeoutCases.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"
#include "win32/windows.h"

namespace {

// A pseudo-terminal pair: the test holds the master, the code under test opens
// the slave by its path.
class PtyPair : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // A terminal that starts cooked, echoing and slow, to see what open changes.
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }
    void TearDown() override {
        close(slave_);
        if (master_ >= 0)
            close(master_);
    }

    HANDLE Open() {
        return CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }
    static void Configure(HANDLE h) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fParity = 1;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    }
    static void SetTimeouts(HANDLE h, DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 10, 1000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
    termios before_{};
};

TEST_F(PtyPair, ConfiguresTheLineAsRaw9600_8N1) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Configure(h);

    // Read back from the device itself, not through the stand-in.
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    int lines = 0;
    if (ioctl(slave_, TIOCMGET, &lines) == 0) { // pseudo-terminals have no modem lines
        EXPECT_NE(lines & TIOCM_DTR, 0);
        EXPECT_NE(lines & TIOCM_RTS, 0);
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PtyPair, MovesBytesBothWaysAndCountsAShortRead) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Configure(h);
    SetTimeouts(h, MAXDWORD, 0, 0); // return at once with what is there

    const char frame[] = "L001:I,0396\r";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, frame, 12, &n, nullptr));
    EXPECT_EQ(n, 12u);
    char got[32] = {};
    ASSERT_EQ(read(master_, got, sizeof got), 12);
    EXPECT_EQ(std::string(got, 12), frame) << "raw mode passes CR unchanged";

    char byte = 0;
    EXPECT_TRUE(ReadFile(h, &byte, 1, &n, nullptr));
    EXPECT_EQ(n, 0u) << "nothing waiting: a short count, not an error";

    SetTimeouts(h, MAXDWORD, 0, 0);
    ASSERT_EQ(write(master_, "L001:X,0411\r", 12), 12);
    SetTimeouts(h, 0, 0, 0); // wait without limit for the bytes asked for
    char reply[12];
    ASSERT_TRUE(ReadFile(h, reply, 12, &n, nullptr));
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(std::string(reply, 12), "L001:X,0411\r");
    EXPECT_TRUE(CloseHandle(h));
}

// "Return what has arrived" (interval and multiplier MAXDWORD, a constant): the
// bytes that are there come back at once, however many were asked for, and the
// rest stays for the next read.
TEST_F(PtyPair, ReturnWhatHasArrivedGivesTheBytesThereAtOnce) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Configure(h);
    SetTimeouts(h, MAXDWORD, MAXDWORD, 60000);
    ASSERT_EQ(write(master_, "L001:R,0405\r", 12), 12);
    char reply[80];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, reply, sizeof reply, &n, nullptr));
    ASSERT_EQ(n, 12u) << "a minute-long constant must not hold bytes that are there";
    EXPECT_EQ(std::string(reply, n), "L001:R,0405\r");
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PtyPair, PurgeDiscardsWhatHasArrived) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Configure(h);
    ASSERT_EQ(write(master_, "stale", 5), 5);
    SetTimeouts(h, 0, 0, 0);
    char first = 0;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, &first, 1, &n, nullptr)); // the bytes are in now
    ASSERT_EQ(first, 's');
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    SetTimeouts(h, MAXDWORD, 0, 0);
    char rest[8];
    EXPECT_TRUE(ReadFile(h, rest, sizeof rest, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PtyPair, HoldsThePortExclusivelyUntilClosed) {
    HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "as Windows reports a port in use";

    ASSERT_TRUE(CloseHandle(first));
    int exclusive = -1;
    if (ioctl(slave_, TIOCGEXCL, &exclusive) == 0) {
        EXPECT_EQ(exclusive, 0) << "exclusive mode outlived the handle";
    }
    HANDLE again = Open();
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(PtyPair, CloseRestoresTheSettingsFoundAtOpen) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Configure(h);
    ASSERT_TRUE(CloseHandle(h));
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
}

// A hang-up: the other end of the line goes away. Each case closes the master
// at its point and then makes one call with a time-out far longer than the test
// may take: the call must fail at once with the code of a device that is gone,
// not wait its time-out out (or spin through it, as a hung-up descriptor is
// always "ready").
struct HangUpCase {
    const char* name;
    bool pendingBytes; // bytes were waiting when the line went away
    bool write;        // the call after the hang-up is a write (else a read)
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class HangUp : public PtyPair, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, TheNextCallFailsAtOnceWithDeviceNotConnected) {
    constexpr DWORD kLongMs = 120000; // a test that waited this long would be stopped
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Configure(h);
    COMMTIMEOUTS t{MAXDWORD, 0, kLongMs, 0, kLongMs};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    if (GetParam().pendingBytes) {
        ASSERT_EQ(write(master_, "L0", 2), 2);
    }
    close(master_);
    master_ = -1;

    DWORD n = 99;
    char buffer[8] = {};
    if (GetParam().write) {
        EXPECT_FALSE(WriteFile(h, "L001:I,0396\r", 12, &n, nullptr));
    } else {
        EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    }
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Whatever came before the hang-up is handed over; a pseudo-terminal drops
    // the bytes its master left unread, so only "at most" holds for them.
    EXPECT_LE(n, GetParam().pendingBytes && !GetParam().write ? 2u : 0u);
    // Every later call fails the same way, without waiting either.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(OtherEndClosed, HangUp,
                         ::testing::Values(HangUpCase{"idle_line_read", false, false},
                                           HangUpCase{"read_with_bytes_waiting", true, false},
                                           HangUpCase{"write", false, true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& p) {
                             return std::string(p.param.name);
                         });

// The exclusive hold must end with its holder however the holder ends: a host
// killed with SIGKILL must not lock the next host out while the device stays
// open at its other end (here the test's master).
class KilledHolder : public PtyPair {
protected:
    // A child process that opens the port, says so on a pipe and waits to be
    // killed. Returns its pid, or -1 when it could not open the port.
    pid_t StartHolder() {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            const char opened = Open() != INVALID_HANDLE_VALUE ? 1 : 0;
            (void)!write(ready[1], &opened, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char opened = 0;
        const bool said = read(ready[0], &opened, 1) == 1;
        close(ready[0]);
        if (pid > 0 && (!said || opened != 1)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }
    // Opens the port in a child running as another user (nobody), as another
    // user's host would; the child's exit status 0 means it opened.
    bool OpensAsAnotherUser() {
        EXPECT_EQ(chmod(path_.c_str(), 0666), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(2);
            _exit(Open() != INVALID_HANDLE_VALUE ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static constexpr uid_t kNobody = 65534;
};

TEST_F(KilledHolder, ALiveHolderRefusesASecondOpenAndAKilledOneNoLonger) {
    const pid_t holder = StartHolder();
    ASSERT_GT(holder, 0) << "the child could not open the port";
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE) << "a live holder must keep the port";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "as Windows reports a port in use";

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);

    // The terminal's exclusive mode would survive the kill and refuse every
    // later open but root's.
    int exclusive = -1;
    if (ioctl(slave_, TIOCGEXCL, &exclusive) == 0) {
        EXPECT_EQ(exclusive, 0) << "the killed holder left the device in exclusive mode";
    }
    if (geteuid() == 0) {
        EXPECT_TRUE(OpensAsAnotherUser()) << "another user's host is locked out";
    }
    HANDLE next = Open();
    ASSERT_NE(next, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(CloseHandle(next));
}

// A pseudo-terminal has no modem lines: Windows (and wine on a pty) refuse
// SETDTR/SETRTS with ERROR_NOT_SUPPORTED, and so does the stand-in.
TEST_F(PtyPair, ModemLinesOfAPseudoTerminalAreNotSupported) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (DWORD function : {SETDTR, SETRTS}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(EscapeCommFunction(h, function)) << function;
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << function;
    }
    EXPECT_TRUE(CloseHandle(h));
}

// A path that is no port fails with the code Windows gives for the same reason.
struct FailedOpen {
    const char* name;
    const char* path; // under a fresh folder holding a plain file "file"
    DWORD code;
};

void PrintTo(const FailedOpen& c, std::ostream* os) {
    *os << c.name;
}

class FailedOpens : public ::testing::TestWithParam<FailedOpen> {};

TEST_P(FailedOpens, ReportTheWin32CodeOfTheReason) {
    char folder[] = "/tmp/px3700-open-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/file";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    const std::string path = std::string(folder) + "/" + GetParam().path;
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), GetParam().code);
    unlink(file.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Win32Codes, FailedOpens,
    ::testing::Values(FailedOpen{"missing", "ttyPX", ERROR_FILE_NOT_FOUND},
                      FailedOpen{"under_a_plain_file", "file/ttyPX", ERROR_PATH_NOT_FOUND},
                      FailedOpen{"plain_file", "file", ERROR_INVALID_FUNCTION}),
    [](const ::testing::TestParamInfo<FailedOpen>& p) { return std::string(p.param.name); });

TEST(Win32Serial, AClosedHandleIsRefused) {
    auto port = px3700::testing::ScriptedPort::Register("scripted:closed-handle");
    HANDLE h = CreateFileA("scripted:closed-handle", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD n = 7;
    char byte;
    EXPECT_FALSE(ReadFile(h, &byte, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
}

using px3700::testing::ReadTimeoutCase;

class ReadTimeouts : public ::testing::TestWithParam<ReadTimeoutCase> {};

// Total read time-out: multiplier times bytes asked for, plus the constant.
TEST_P(ReadTimeouts, AnEmptyReadLastsTheTotalTimeout) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register("scripted:timeouts");
    HANDLE h = CreateFileA("scripted:timeouts", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t = GetParam().timeouts;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    char buffer[8];
    DWORD n = 99;
    EXPECT_TRUE(ReadFile(h, buffer, GetParam().bytes, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(clock.NowMs(), GetParam().waitsMs);
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Win32Rule, ReadTimeouts,
                         ::testing::ValuesIn(px3700::testing::kReadTimeoutCases),
                         [](const ::testing::TestParamInfo<ReadTimeoutCase>& p) {
                             return std::string(p.param.name);
                         });

// The same mode on a scripted port, on the virtual clock: each read returns the
// bytes up to a pause at once; a read that meets a pause or nothing waits the
// constant for a first byte and returns empty.
struct ArrivedCase {
    const char* name;
    px3700::testing::Reply input;
    std::vector<std::string> reads; // what each read returns, in order
    std::vector<std::uint64_t> at;  // the virtual time after each read
};

void PrintTo(const ArrivedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReturnWhatHasArrived : public ::testing::TestWithParam<ArrivedCase> {};

TEST_P(ReturnWhatHasArrived, ReturnsAtOnceOrAfterTheConstant) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register("scripted:arrived");
    HANDLE h = CreateFileA("scripted:arrived", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 20, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    port->Feed(GetParam().input);
    for (std::size_t i = 0; i < GetParam().reads.size(); ++i) {
        char buffer[80];
        DWORD n = 99;
        ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
        EXPECT_EQ(std::string(buffer, n), GetParam().reads[i]) << "read " << i;
        EXPECT_EQ(clock.NowMs(), GetParam().at[i]) << "read " << i;
    }
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Win32Rule, ReturnWhatHasArrived,
    ::testing::Values(
        ArrivedCase{"nothing_waits_the_constant", px3700::testing::Silence(), {"", ""}, {20, 40}},
        ArrivedCase{
            "bytes_at_once", px3700::testing::Bytes("L001:R,0405\r"), {"L001:R,0405\r"}, {0}},
        ArrivedCase{"a_pause_splits_the_reply",
                    px3700::testing::Bytes("L001:").EmptyReads(2).Bytes("R,0405\r"),
                    {"L001:", "", "", "R,0405\r"},
                    {0, 20, 40, 40}}),
    [](const ::testing::TestParamInfo<ArrivedCase>& p) { return std::string(p.param.name); });

TEST(Win32Serial, SleepRunsOnTheActiveClock) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    Sleep(1000);
    Sleep(5);
    EXPECT_EQ(clock.NowMs(), 1005u);
    EXPECT_EQ(clock.Sleeps(), (std::vector<DWORD>{1000, 5}));
}

} // namespace
