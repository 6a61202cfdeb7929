// The termios backend: a real serial device (or a pseudo-terminal) by its path.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "SystemError.h"
#include "win32/SerialDevice.h"

namespace win32 {
namespace {

// A wait longer than this is made of several polls (poll() takes an int).
constexpr int kLongestPollMs = 60000;

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Requests that a device may refuse without being broken: pseudo-terminals and
// some USB adapters know no modem lines or locks.
bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOTSUP;
}

struct Speed {
    DWORD baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

class TermiosDevice final : public SerialDevice {
public:
    TermiosDevice(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
    ~TermiosDevice() override {
        if (fd_ >= 0)
            Close();
    }

    DWORD GetState(DCB& dcb) override {
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            return Win32ErrorFromErrno(errno);
        dcb = DCB{};
        const speed_t code = cfgetospeed(&t);
        for (const Speed& s : kSpeeds)
            if (s.code == code)
                dcb.BaudRate = s.baud;
        dcb.fBinary = 1;
        switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
        }
        if ((t.c_cflag & PARENB) == 0)
            dcb.Parity = NOPARITY;
        else if ((t.c_cflag & CMSPAR) != 0)
            dcb.Parity = (t.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
        else
            dcb.Parity = (t.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
        dcb.fParity = (t.c_iflag & INPCK) != 0 ? 1 : 0;
        dcb.StopBits = (t.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0 ? 1 : 0;
        dcb.fOutX = (t.c_iflag & IXON) != 0 ? 1 : 0;
        dcb.fInX = (t.c_iflag & IXOFF) != 0 ? 1 : 0;
        dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
        dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) == 0) {
            dcb.fDtrControl = (lines & TIOCM_DTR) != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            dcb.fRtsControl = (lines & TIOCM_RTS) != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        }
        if (dcb.fOutxCtsFlow != 0)
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        return ERROR_SUCCESS;
    }

    DWORD SetState(const DCB& dcb) override {
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            return Win32ErrorFromErrno(errno);
        speed_t code = 0;
        bool known = false;
        for (const Speed& s : kSpeeds)
            if (s.baud == dcb.BaudRate) {
                code = s.code;
                known = true;
            }
        if (!known)
            return ERROR_INVALID_PARAMETER;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        switch (dcb.ByteSize) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        switch (dcb.Parity) {
        case NOPARITY:
            break;
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        // Checking parity means something only when a parity bit is on the line.
        if (dcb.fParity != 0 && dcb.Parity != NOPARITY)
            t.c_iflag |= INPCK;
        if (dcb.StopBits == TWOSTOPBITS || dcb.StopBits == ONE5STOPBITS)
            t.c_cflag |= CSTOPB;
        if (dcb.fOutxCtsFlow != 0 || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
            t.c_cflag |= CRTSCTS;
        if (dcb.fOutX != 0)
            t.c_iflag |= IXON;
        if (dcb.fInX != 0)
            t.c_iflag |= IXOFF;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return Win32ErrorFromErrno(errno);
        // DTR and RTS follow the modes; a device without modem lines is left so.
        Escape(dcb.fDtrControl == DTR_CONTROL_DISABLE ? CLRDTR : SETDTR);
        if (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE)
            Escape(dcb.fRtsControl == RTS_CONTROL_ENABLE ? SETRTS : CLRRTS);
        return ERROR_SUCCESS;
    }

    // Until size bytes came or timeoutMs passed: each step is one poll() for input
    // or a hang-up, then one read() of what is there.
    DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        auto* bytes = static_cast<unsigned char*>(buffer);
        got = 0;
        const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
        while (got < size) {
            int wait = -1;
            if (deadline >= 0) {
                const long long left = deadline - NowMs();
                wait = left <= 0
                           ? 0
                           : (left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left));
            }
            DWORD n = 0;
            const DWORD error = AwaitAndRead(bytes + got, size - got, wait, n);
            if (error != ERROR_SUCCESS)
                return error;
            got += n;
            if (n == 0 && deadline >= 0 && NowMs() >= deadline)
                break; // the time-out has passed and nothing more came
        }
        return ERROR_SUCCESS;
    }

    // What is buffered is taken by one read() at once (the host engine reads after
    // its wait saw input); only when nothing is, one poll() up to timeoutMs for the
    // first byte or a hang-up, then one read() of what has come.
    DWORD ReadArrived(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        got = 0;
        if (size == 0)
            return ERROR_SUCCESS;
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) {
            got = static_cast<DWORD>(n);
            return ERROR_SUCCESS;
        }
        if (n < 0 && Gone(errno))
            return ERROR_DEVICE_NOT_CONNECTED;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Win32ErrorFromErrno(errno);
        const long long deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            const long long left = deadline - NowMs();
            const int wait =
                left <= 0 ? 0 : (left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left));
            const DWORD error = AwaitAndRead(buffer, size, wait, got);
            if (error != ERROR_SUCCESS || got > 0 || NowMs() >= deadline)
                return error;
        }
    }

    int InputDescriptor() const override { return fd_; }

    // Writes at once while the device takes bytes; only a full output buffer waits
    // in poll(), which also tells a hang-up.
    DWORD Write(const void* buffer, DWORD size, long long timeoutMs, DWORD& written) override {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        written = 0;
        const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
        while (written < size) {
            const ssize_t n = ::write(fd_, bytes + written, size - written);
            if (n > 0) {
                written += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && Gone(errno))
                return ERROR_DEVICE_NOT_CONNECTED;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Win32ErrorFromErrno(errno);
            int wait = -1;
            if (deadline >= 0) {
                const long long left = deadline - NowMs();
                if (left <= 0)
                    break;
                wait = left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left);
            }
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, wait);
            if (ready < 0 && errno != EINTR)
                return Win32ErrorFromErrno(errno);
            if (ready > 0 && (p.revents & POLLOUT) == 0)
                return ERROR_DEVICE_NOT_CONNECTED; // hung up or in error
        }
        return ERROR_SUCCESS;
    }

    DWORD Escape(DWORD function) override {
        int line = 0;
        unsigned long request = TIOCMBIS;
        switch (function) {
        case SETDTR:
            line = TIOCM_DTR;
            break;
        case CLRDTR:
            line = TIOCM_DTR;
            request = TIOCMBIC;
            break;
        case SETRTS:
            line = TIOCM_RTS;
            break;
        case CLRRTS:
            line = TIOCM_RTS;
            request = TIOCMBIC;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        // A device with no modem lines (a pseudo-terminal) refuses the request, as
        // Windows does with ERROR_NOT_SUPPORTED.
        if (ioctl(fd_, request, &line) != 0)
            return Unsupported(errno) ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }

    DWORD Purge(DWORD flags) override {
        const bool rx = (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) != 0;
        const bool tx = (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) != 0;
        if (!rx && !tx)
            return ERROR_SUCCESS;
        if (tcflush(fd_, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) != 0)
            return Win32ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }

    DWORD Close() override {
        DWORD error = ERROR_SUCCESS;
        // A device that is gone has no settings left to restore: closing it
        // still succeeds, as closing the handle of a pulled adapter does.
        if (tcsetattr(fd_, TCSANOW, &saved_) != 0 && !Gone(errno))
            error = Win32ErrorFromErrno(errno);
        flock(fd_, LOCK_UN);
        if (close(fd_) != 0 && error == ERROR_SUCCESS)
            error = Win32ErrorFromErrno(errno);
        fd_ = -1;
        return error;
    }

private:
    // One poll() of up to waitMs for input or a hang-up, then, when there is
    // input, one read() of up to room bytes; n is what came (0: nothing within
    // waitMs). A device that is gone (the other end of a pseudo-terminal closed, a
    // USB adapter pulled) fails with ERROR_DEVICE_NOT_CONNECTED once what it still
    // held has been read: poll() reports a hung-up descriptor as ready for ever,
    // so waiting on it would only spin. A hung-up terminal also reads 0 bytes.
    DWORD AwaitAndRead(void* into, DWORD room, int waitMs, DWORD& n) {
        n = 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0)
            return errno == EINTR ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
        if (ready == 0)
            return ERROR_SUCCESS;
        if ((p.revents & POLLIN) != 0) {
            const ssize_t got = ::read(fd_, into, room);
            if (got > 0) {
                n = static_cast<DWORD>(got);
                return ERROR_SUCCESS;
            }
            if (got < 0 && Gone(errno))
                return ERROR_DEVICE_NOT_CONNECTED;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Win32ErrorFromErrno(errno);
        }
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return ERROR_DEVICE_NOT_CONNECTED;
        return ERROR_SUCCESS;
    }

    DWORD SetRs485(const Rs485& settings) override {
        serial_rs485 mode{};
        mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        mode.delay_rts_before_send = settings.delayBeforeSendMs;
        mode.delay_rts_after_send = settings.delayAfterSendMs;
        if (::ioctl(fd_, TIOCSRS485, &mode) == 0)
            return ERROR_SUCCESS;
        // A driver without the mode knows no such request; one that has it
        // refuses settings it cannot keep.
        if (errno == ENOTTY)
            return ERROR_NOT_SUPPORTED;
        if (errno == EINVAL || errno == EOPNOTSUPP)
            return ERROR_INVALID_PARAMETER;
        return Win32ErrorFromErrno(errno);
    }

    // Errors of a device whose other end has gone away.
    static bool Gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

    int fd_;
    termios saved_;
};

} // namespace

std::unique_ptr<SerialDevice> OpenTermiosDevice(const char* path, DWORD& error) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        error = Win32ErrorFromErrno(errno); // not a terminal device
        ::close(fd);
        return nullptr;
    }
    // The exclusive hold is an flock() on the device, which ends with the last
    // descriptor of the process that took it, however that process ends. The
    // terminal's own exclusive mode (TIOCEXCL) is not used: it stays on the
    // device after its holder is killed, as long as anything keeps the device
    // open (the other end of a pseudo-terminal), and locks every later host out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK) {
            error = ERROR_ACCESS_DENIED; // held, as Windows reports a port in use
            ::close(fd);
            return nullptr;
        }
        if (!Unsupported(e) && e != ENOLCK) {
            error = Win32ErrorFromErrno(e);
            ::close(fd);
            return nullptr;
        }
    }
    return std::make_unique<TermiosDevice>(fd, saved);
}

} // namespace win32
