// A terminal that refuses every command with reason 9 ("E,9,"): the test's own
// bytes on the master side of a pseudo-terminal, for the refusals that the
// simulator never makes. Header only: the program's and the API's tests use it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "Framed.h"

namespace px3700::testing {

class RefusingTerminal {
public:
    RefusingTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ::ptsname(master_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingTerminal() {
        stop_ = true;
        thread_.join();
        ::close(master_);
    }
    RefusingTerminal(const RefusingTerminal&) = delete;
    RefusingTerminal& operator=(const RefusingTerminal&) = delete;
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
                const std::string reply = px3700::testing::Framed(pending.substr(0, 5) + "E,9,");
                pending.erase(0, cr + 1);
                if (::write(master_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }

    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace px3700::testing
