// One real exchange over a pseudo-terminal: the component opens the slave, the
// test answers on the master.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

} // namespace
