// A tiny host for the simulator's tests: plain reads and writes on the slave
// side of the line, with its own framing, so that nothing of the component is
// involved.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace px3700::sim::test {

// The request frame for a command text, built here by hand.
inline std::string Request(int terminal, const std::string& command) {
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    std::string frame = std::string(head) + command + ",";
    int sum = 0;
    for (char c : frame)
        sum += static_cast<signed char>(c);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", sum % 10000);
    return frame + digits + "\r";
}

class PtyClient {
public:
    explicit PtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~PtyClient() { close(fd_); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    void Send(const std::string& bytes) {
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write");
    }

    // Bytes up to and with the first CR; what came when `patience` ran out
    // otherwise. The patience only bounds a failing test.
    std::string ReadReply(std::chrono::milliseconds patience = std::chrono::milliseconds{3000}) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (got.empty() || got.back() != '\r') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c = 0;
            if (read(fd_, &c, 1) != 1)
                break;
            got += c;
        }
        return got;
    }

    // Whatever comes within `span`: to see that nothing does.
    std::string ReadFor(std::chrono::milliseconds span) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + span;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return got;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return got;
            char buffer[128];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string Exchange(int terminal, const std::string& command) {
        Send(Request(terminal, command));
        return ReadReply();
    }

private:
    int fd_;
};

} // namespace px3700::sim::test
