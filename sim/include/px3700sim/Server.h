// The serve loop: reads bytes from the line's end, cuts frames at CR, hands
// each to the Line and writes what comes back, pauses and pacing included.
// It runs on a thread of its own; the Line is shared under Mutex().
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "px3700sim/Endpoint.h"
#include "px3700sim/Line.h"

namespace px3700sim {

// Receives one log line (no line feed): "<timestamp> <- L001:I,0396\r".
using LogSink = std::function<void(const std::string&)>;

// The local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string Timestamp();

class Server {
public:
    Server(Line line, std::unique_ptr<Endpoint> endpoint, LogSink log = {});
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Start();
    // Prompt: a pause or a paced write in progress is cut short.
    void Stop();

    const std::string& Path() const { return endpoint_->Path(); }
    std::mutex& Mutex() { return mutex_; }
    Line& GetLine() { return line_; } // only under Mutex() while running

private:
    void Run();
    void Handle(const std::string& frame);
    void Transmit(const Transmission& tx);
    bool WriteAll(const std::string& bytes);
    bool Wait(std::chrono::microseconds span); // false when stopped
    void Log(const std::string& text);

    Line line_;
    std::unique_ptr<Endpoint> endpoint_;
    LogSink log_;
    std::mutex mutex_;
    int stop_ = -1; // an eventfd
    std::thread thread_;
};

} // namespace px3700sim
