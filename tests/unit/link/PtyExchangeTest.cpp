// One real exchange over a pseudo-terminal: the component opens the slave, the
// test answers on the master.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

#include "Px3700.h"

namespace {

// Reads from fd until a CR, for at most a few seconds; what came.
std::string ReadFrame(int fd) {
    std::string frame;
    for (int rounds = 0; rounds < 50 && (frame.empty() || frame.back() != '\r'); ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fd, &c, 1) == 1)
            frame.push_back(c);
    }
    return frame;
}

TEST(PtyExchange, ATerminalOnARealLineAnswersTheComponent) {
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);

    TPx3700 px(nullptr);
    ASSERT_EQ(px.AbrePuerto(path), 1);

    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    std::string request;
    std::thread terminal([&] {
        request = ReadFrame(master);
        const char reply[] = "L001:X,0411\r";
        (void)!write(master, reply, sizeof reply - 1);
    });
    char reply[80];
    px.EnviarComando(const_cast<char*>("I"), 1, reply);
    terminal.join();
    EXPECT_EQ(request, "L001:I,0396\r");
    EXPECT_STREQ(reply, "L001:X,0411\r");

    px.CierraPuerto();
    close(slave);
    close(master);
}

// The line hangs up: before the request is written, or after the terminal has
// read it. Every read of the exchange then fails at once with the code of a
// device that is gone, so the exchange ends with its time-out text without
// waiting ten read time-outs (a minute); a test that waited would be stopped.
struct HangUpCase {
    const char* name;
    bool afterRequest; // the terminal reads the request, then hangs up
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(PtyHangUp, TheExchangeEndsWithItsTimeOutTextAtOnce) {
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    close(slave);
    TPx3700 px(nullptr);
    ASSERT_EQ(px.AbrePuerto(path), 1);

    std::string request;
    std::thread terminal;
    if (GetParam().afterRequest) {
        terminal = std::thread([&] {
            request = ReadFrame(master);
            close(master);
        });
    } else {
        close(master);
    }
    char reply[80];
    px.EnviarComando(const_cast<char*>("I"), 1, reply);
    const DWORD error = GetLastError();
    if (terminal.joinable())
        terminal.join();
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    if (GetParam().afterRequest) {
        EXPECT_EQ(request, "L001:I,0396\r");
    }
    px.CierraPuerto();
}

INSTANTIATE_TEST_SUITE_P(OtherEndClosed, PtyHangUp,
                         ::testing::Values(HangUpCase{"between_exchanges", false},
                                           HangUpCase{"mid_exchange", true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
