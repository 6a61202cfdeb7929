/*
 * Opens the simulator's end of a serial line, either as a new pseudo-terminal pair or as an
 * existing device, and returns it as an Endpoint that closes its descriptors when destroyed. Both
 * ways ask for raw mode and a non-blocking descriptor, so bytes pass unchanged and a read with
 * nothing waiting returns at once. A failed open is thrown as std::system_error made from errno.
 */
#include "px3700/sim/Endpoint.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace px3700::sim {

namespace {

// Reads errno, so callers that close descriptors first save it and put it back: close may
// overwrite it.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void NonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        Fail("fcntl");
}

speed_t SpeedCode(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        throw std::invalid_argument("unsupported speed " + std::to_string(baud));
    }
}

} // namespace

std::unique_ptr<Endpoint> Endpoint::OpenPty() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        Fail("openpty");
    // Raw before anyone opens it: no echo, no CR to LF, bytes as they come.
    termios t{};
    if (tcgetattr(slave, &t) != 0) {
        const int e = errno;
        close(master);
        close(slave);
        errno = e;
        Fail("tcgetattr");
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    NonBlocking(master);
    // The slave is kept open as well: on Linux reading the master fails with EIO once no slave is
    // open.
    return std::unique_ptr<Endpoint>(new Endpoint(master, slave, name));
}

std::unique_ptr<Endpoint> Endpoint::OpenDevice(const std::string& path, int baud) {
    // Looked up before the open, so an unsupported speed throws with no descriptor to close.
    const speed_t code = SpeedCode(baud);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail(path);
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        Fail(path);
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With the eight data bits of cfmakeraw this gives no parity, one stop bit and no hardware
    // flow control.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CRTSCTS);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        Fail(path);
    }
    return std::unique_ptr<Endpoint>(new Endpoint(fd, -1, path));
}

Endpoint::~Endpoint() {
    close(fd_);
    if (keep_ >= 0)
        close(keep_);
}

} // namespace px3700::sim
