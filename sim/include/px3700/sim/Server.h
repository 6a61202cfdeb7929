// The serve loop: reads bytes from the line's end, cuts frames at CR, hands
// each to the Line and writes what comes back, pauses and pacing included.
// It runs on a thread of its own; the Line is shared under Mutex().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "px3700/sim/Endpoint.h"
#include "px3700/sim/Line.h"

namespace px3700::sim {

// One entry of the simulator's log: a frame that came in or a reply that went
// out, with what the simulator made of it.
struct LogEntry {
    std::chrono::steady_clock::time_point time;
    bool fromHost = true; // came in from the host; else went out to it
    int terminal = -1;    // the frame's terminal, -1 when its head names none
    std::string bytes;    // as on the line, the CR included when there was one
    char code = 0;        // a reply's code when the reply is a valid frame, else 0
    std::string note;     // what went wrong or was done to it, empty for nothing
};

// Receives every entry, on the serve thread.
using LogSink = std::function<void(const LogEntry&)>;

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
    void Log(bool fromHost, int terminal, const std::string& bytes, std::string note);

    Line line_;
    std::unique_ptr<Endpoint> endpoint_;
    LogSink log_;
    int replyTerminal_ = -1; // the terminal of the reply being sent
    std::mutex mutex_;
    int stop_ = -1; // an eventfd
    std::thread thread_;
};

} // namespace px3700::sim
