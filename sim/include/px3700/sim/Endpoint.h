// The line's end that the simulator holds: the master side of a pseudo-terminal
// whose slave path a host opens, or a real serial device.
#pragma once

#include <memory>
#include <string>

namespace px3700::sim {

class Endpoint {
public:
    // A fresh pseudo-terminal pair. The slave side is raw and stays open for
    // the endpoint's life, so the master sees no hang-up between host sessions.
    // Throws std::system_error.
    static std::unique_ptr<Endpoint> OpenPty();
    // A serial device, raw, 8 data bits, no parity, one stop bit, at `baud`.
    // Throws std::system_error (or std::invalid_argument for an unknown speed).
    static std::unique_ptr<Endpoint> OpenDevice(const std::string& path, int baud = 9600);

    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    int Fd() const { return fd_; } // non-blocking; the simulator reads and writes it
    const std::string& Path() const { return path_; } // what a host opens

private:
    Endpoint(int fd, int keep, std::string path) : fd_(fd), keep_(keep), path_(std::move(path)) {}
    int fd_;
    int keep_; // the pty's slave side, or -1
    std::string path_;
};

} // namespace px3700::sim
