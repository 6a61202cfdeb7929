// Terminals played by the test's own bytes on the master side of a
// pseudo-terminal, for the replies that the simulator never makes: a
// PtyTerminal answers each request (its text after "T001 L001:" or the like,
// without its checksum) with what its answer function gives, framed for the
// terminal the request named; a RefusingTerminal refuses every command with
// reason 9 ("E,9,"). Header only: the program's and the API's tests use them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Framed.h"

namespace px3700::testing {

class PtyTerminal {
public:
    // The reply's text after "L001:" (for example "X,") for a request's
    // command (for example "B?"), the checksum and CR added; empty for none.
    using Answer = std::function<std::string(const std::string& command)>;

    explicit PtyTerminal(Answer answer) : answer_(std::move(answer)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ::ptsname(master_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyTerminal() {
        stop_ = true;
        thread_.join();
        ::close(master_);
    }
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;
    const std::string& Path() const { return path_; }

private:
    void Serve() {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            char bytes[256];
            // Until the program opens the slave the master reads nothing.
            const ssize_t n = ::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0
                                  ? ::read(master_, bytes, sizeof bytes)
                                  : 0;
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pending.append(bytes, static_cast<std::size_t>(n));
            for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
                // "L001:B?,0465": the reply goes to "L001:", the command is
                // what follows it up to the checksum's comma.
                const std::string request = pending.substr(0, cr);
                pending.erase(0, cr + 1);
                const std::size_t head = request.find(':');
                const std::size_t sum = request.rfind(',');
                if (head == std::string::npos || sum == std::string::npos || sum < head)
                    continue;
                const std::string answer = answer_(request.substr(head + 1, sum - head - 1));
                if (answer.empty())
                    continue; // silent
                const std::string reply =
                    px3700::testing::Framed(request.substr(0, head + 1) + answer);
                if (::write(master_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }

    Answer answer_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RefusingTerminal : public PtyTerminal {
public:
    RefusingTerminal() : PtyTerminal([](const std::string&) { return std::string("E,9,"); }) {}
};

} // namespace px3700::testing
