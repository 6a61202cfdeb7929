// The floor for the syscall and CPU figures of bench/README.md: the least a
// termios client does for one poll of terminal 1 -- write the frame, then poll()
// and read() until the reply's CR -- with no time-outs beyond one poll's, no
// stale-input purge and no validation. Usage: px3700_minimal_client PATH ROUNDS
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH ROUNDS\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    static const char kFrame[] = "L001:I,0396\r";
    const long rounds = std::atol(argv[2]);
    long replies = 0;
    for (long r = 0; r < rounds; ++r) {
        if (::write(fd, kFrame, sizeof kFrame - 1) != sizeof kFrame - 1)
            return 1;
        char reply[80];
        std::size_t got = 0;
        bool cr = false;
        while (!cr && got < sizeof reply) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 250) <= 0)
                break;
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                cr = cr || reply[got + i] == '\r';
            got += static_cast<std::size_t>(n);
        }
        replies += cr ? 1 : 0;
    }
    std::printf("%ld replies\n", replies);
    return 0;
}
