/*
 * Runs a simulated line on its own thread: bytes read from the endpoint are cut into frames at
 * each CR, the line answers each frame, and the answer is written back chunk by chunk with its
 * delays. Stop() raises an eventfd that every longer wait here also polls, so the thread can be
 * ended in the middle of a pause or a stalled write. The line is shared with other threads under
 * mutex_; the receive buffer and the write path belong to the server thread alone. The log sink is
 * called on that same thread.
 */
#include "px3700/sim/Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "px3700/sim/Frame.h"

namespace px3700::sim {

namespace {

// A partial frame longer than this holds no request; it is dropped.
constexpr std::size_t kMaxPending = 512;
// How long a reply may wait for room on the line before it is dropped.
constexpr std::chrono::milliseconds kWriteStall{1000};

} // namespace

// Seconds and milliseconds come from one clock reading, so they cannot disagree. strftime fills 19
// characters and the fraction is put right behind them: 7 ms becomes ".007".
std::string Timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms));
    return text;
}

Server::Server(Line line, std::unique_ptr<Endpoint> endpoint, LogSink log)
    : line_(std::move(line)), endpoint_(std::move(endpoint)), log_(std::move(log)) {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Server::~Server() {
    Stop();
    close(stop_);
}

void Server::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

// The eventfd is never read back, so it stays readable and wakes each later poll on it, wherever
// the thread is at the time. Must not be called from the log sink, which runs on the very thread
// that is joined here.
void Server::Stop() {
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    thread_.join();
}

void Server::Log(bool fromHost, int terminal, const std::string& bytes, std::string note) {
    if (!log_)
        return;
    LogEntry entry;
    entry.time = std::chrono::steady_clock::now();
    entry.fromHost = fromHost;
    entry.terminal = terminal;
    entry.bytes = bytes;
    // The code of index 5, as a host reads it from a reply it takes.
    if (!fromHost && IsValidReply(bytes))
        entry.code = bytes[5];
    entry.note = std::move(note);
    log_(entry);
}

// True when the span has passed, false when a stop was asked or the poll failed; callers then
// unwind to Run(). A span of zero or less returns true without looking at stop_.
bool Server::Wait(std::chrono::microseconds span) {
    if (span.count() <= 0)
        return true;
    pollfd fd{stop_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
        // Measured anew each round, so a signal that interrupts ppoll does not lengthen the pause.
        // ppoll takes nanoseconds, where poll would round a byte time to whole milliseconds.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0)
            return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int r = ppoll(&fd, 1, &ts, nullptr);
        if (r > 0)
            return false;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

void Server::Run() {
    std::string pending;
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {endpoint_->Fd(), POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = read(endpoint_->Fd(), buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t cr;
                // One read may bring several frames or only part of one; what follows the last CR
                // stays in pending for the next read.
                while ((cr = pending.find(kCR)) != std::string::npos) {
                    const std::string frame = pending.substr(0, cr);
                    pending.erase(0, cr + 1);
                    Handle(frame);
                }
                // Only the unfinished tail is measured, as whole frames are gone by now: 512 bytes
                // are kept, 513 are dropped.
                if (pending.size() > kMaxPending) {
                    Log(true, -1, pending, "dropped: no CR");
                    pending.clear();
                }
                continue;
            }
            // End of file and other read errors fall through to the pause below.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
        }
        // Hang-up or error on a device: look again a little later, not in a spin.
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN)) != 0 &&
            !Wait(std::chrono::milliseconds{100}))
            return;
    }
}

void Server::Handle(const std::string& frame) {
    Outcome out;
    {
        // Held for Receive() only: logging and a paced reply can take long, and would keep other
        // users of the line waiting.
        std::lock_guard<std::mutex> lock(mutex_);
        out = line_.Receive(frame);
    }
    std::string note;
    switch (out.kind) {
    case Outcome::Kind::Answered:
        note = out.note.empty() ? "" : "spoiled: " + out.note;
        // State set by hand can make a reply no host would take; say so.
        if (!IsValidReply(out.reply))
            note += std::string(note.empty() ? "" : "; ") + "the reply is not a valid frame";
        break;
    case Outcome::Kind::Silent:
        note = "terminal " + std::to_string(out.terminal) + " silent";
        break;
    case Outcome::Kind::Ignored:
        note = "ignored: " + out.note;
        break;
    case Outcome::Kind::Absent:
        note = "no terminal " + std::to_string(out.terminal) + " on the line";
        break;
    }
    // A frame the line turned away still names its terminal when its head reads.
    int terminal = out.terminal;
    // "L007:" gives 7. The size test comes first so that index 4 exists, and the casts keep bytes
    // above 0x7F from reaching isdigit as negative values.
    if (terminal < 0 && frame.size() > 4 && frame[0] == 'L' && frame[4] == ':' &&
        std::isdigit(static_cast<unsigned char>(frame[1])) &&
        std::isdigit(static_cast<unsigned char>(frame[2])) &&
        std::isdigit(static_cast<unsigned char>(frame[3])))
        terminal = std::stoi(frame.substr(1, 3));
    Log(true, terminal, frame + kCR, note);
    replyTerminal_ = out.terminal;
    if (out.kind == Outcome::Kind::Answered)
        Transmit(out.tx);
}

void Server::Transmit(const Transmission& tx) {
    const auto byteTime = tx.ByteTime();
    for (const Chunk& chunk : tx.chunks) {
        if (!Wait(chunk.delay))
            return;
        if (byteTime.count() == 0) {
            if (!WriteAll(chunk.bytes))
                return;
        } else {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
                // Each byte is due by the chunk's start, not by the byte before, so lateness does
                // not add up: with 1 ms a byte, the third is due at 3 ms even if the second went
                // out late.
                const auto due = start + byteTime * static_cast<long>(i + 1);
                if (!Wait(std::chrono::duration_cast<std::chrono::microseconds>(
                        due - std::chrono::steady_clock::now())))
                    return;
                if (!WriteAll(chunk.bytes.substr(i, 1)))
                    return;
            }
        }
        Log(false, replyTerminal_, chunk.bytes, "");
    }
}

// False means only that a stop was asked. A remainder that is dropped is logged and returns true,
// so the caller carries on.
bool Server::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(endpoint_->Fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            Log(false, replyTerminal_, bytes.substr(done),
                std::string("dropped: ") + std::strerror(errno));
            return true;
        }
        // Nobody reads the line: wait for room a while, then give the reply up.
        pollfd fds[2] = {{stop_, POLLIN, 0}, {endpoint_->Fd(), POLLOUT, 0}};
        // The limit holds for each wait, not for the whole reply: a reader that takes a few bytes
        // at a time gets a full kWriteStall after each of them.
        const int r = poll(fds, 2, static_cast<int>(kWriteStall.count()));
        if (r > 0 && fds[0].revents != 0)
            return false;
        if (r == 0) {
            Log(false, replyTerminal_, bytes.substr(done), "dropped: nobody reads the line");
            return true;
        }
    }
    return true;
}

} // namespace px3700::sim
