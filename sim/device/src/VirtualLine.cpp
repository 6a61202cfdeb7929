// The simulated terminals behind the platform's device seam, on virtual time.
#include "px3700/sim/VirtualLine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "win32/Clock.h"
#include "win32/SerialDevice.h"

namespace px3700::sim {

namespace {

// A frame written takes its time on the line: 10 bits a character (start, 8
// data, stop) at the terminals' 9600 baud.
constexpr std::uint64_t kBaud = 9600;
constexpr std::uint64_t kBitsPerChar = 10;

} // namespace

// Time that moves only when a read waits out its time-out or the host sleeps.
class VirtualLine::Clock final : public win32::Clock {
public:
    std::uint64_t NowMs() override { return now_.load(); }
    void SleepMs(DWORD ms) override { now_ += ms; }

    win32::Clock* previous = nullptr;

private:
    std::atomic<std::uint64_t> now_{0};
};

struct VirtualLine::State {
    std::mutex mutex;
    Line line;
    // What the terminals sent and the host has not read: bytes, and -1 for a
    // read that finds nothing (a pause of the reply).
    std::deque<int> input;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
};

class VirtualLine::Device final : public win32::SerialDevice {
public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}

    DWORD GetState(DCB& dcb) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        dcb = state_->dcb;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->dcb = dcb;
        return ERROR_SUCCESS;
    }
    DWORD SetTimeouts(const COMMTIMEOUTS& t) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->timeouts = t;
        return ERROR_SUCCESS;
    }
    DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        auto* bytes = static_cast<unsigned char*>(buffer);
        got = 0;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            auto& input = state_->input;
            while (got < size) {
                if (input.empty() || input.front() < 0) {
                    if (!input.empty() && got == 0)
                        input.pop_front(); // this read is the pause
                    break;
                }
                bytes[got++] = static_cast<unsigned char>(input.front());
                input.pop_front();
            }
        }
        // A read that finds nothing lasts its whole time-out, on the line's clock.
        if (got == 0 && timeoutMs > 0)
            win32::ActiveClock().SleepMs(static_cast<DWORD>(timeoutMs));
        return ERROR_SUCCESS;
    }
    // What has arrived is the bytes up to the next pause, which stays for a
    // later read; a read that meets the pause first waits its time-out.
    DWORD ReadArrived(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            auto& input = state_->input;
            if (size == 0 || (!input.empty() && input.front() >= 0)) {
                auto* bytes = static_cast<unsigned char*>(buffer);
                for (got = 0; got < size && !input.empty() && input.front() >= 0; input.pop_front())
                    bytes[got++] = static_cast<unsigned char>(input.front());
                return ERROR_SUCCESS;
            }
        }
        return Read(buffer, size, timeoutMs, got);
    }
    // The terminals answer each frame at once; the frame itself takes its time
    // on the line, so that rounds back to back move the line's clock on, as on
    // a real line.
    DWORD Write(const void* buffer, DWORD size, long long, DWORD& written) override {
        const std::string frames(static_cast<const char*>(buffer), size);
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // So many reads that find nothing make a pause of the reply.
            const long long readMs =
                std::max<long long>(state_->timeouts.ReadTotalTimeoutConstant, 1);
            std::size_t start = 0;
            for (std::size_t cr = frames.find('\r'); cr != std::string::npos;
                 start = cr + 1, cr = frames.find('\r', start)) {
                const Outcome out = state_->line.Receive(frames.substr(start, cr - start));
                for (const Chunk& chunk : out.tx.chunks) {
                    const long long pauses = (chunk.delay.count() + readMs - 1) / readMs;
                    for (long long i = 0; i < pauses; ++i)
                        state_->input.push_back(-1);
                    for (unsigned char c : chunk.bytes)
                        state_->input.push_back(c);
                }
            }
        }
        const std::uint64_t onLineMs = (size * kBitsPerChar * 1000 + kBaud - 1) / kBaud;
        win32::ActiveClock().SleepMs(static_cast<DWORD>(onLineMs));
        written = size;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
    DWORD Purge(DWORD flags) override {
        if ((flags & PURGE_RXCLEAR) == 0)
            return ERROR_SUCCESS;
        // Bytes that have arrived go; a pause is time, not input.
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& input = state_->input;
        while (!input.empty() && input.front() >= 0)
            input.pop_front();
        return ERROR_SUCCESS;
    }
    DWORD Close() override { return ERROR_SUCCESS; }

private:
    std::shared_ptr<State> state_;
};

VirtualLine::VirtualLine(std::string name, Line line)
    : name_(std::move(name)), state_(std::make_shared<State>()), clock_(std::make_unique<Clock>()) {
    state_->line = std::move(line);
    clock_->previous = win32::InstallClock(clock_.get());
    const std::shared_ptr<State> state = state_;
    win32::RegisterPort(name_, [state](DWORD&) -> std::unique_ptr<win32::SerialDevice> {
        return std::make_unique<Device>(state);
    });
}

VirtualLine::~VirtualLine() {
    win32::UnregisterPort(name_);
    win32::InstallClock(clock_->previous);
}

} // namespace px3700::sim
