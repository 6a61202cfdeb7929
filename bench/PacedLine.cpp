// The paced simulated line of the benchmarks: bytes with arrival times in
// microseconds of virtual time, waits as sleeps on the virtual clock.
#include "PacedLine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <utility>

#include "win32/SerialDevice.h"

namespace px3700::bench {

struct PacedLine::State {
    px3700::sim::Line line;
    long long byteUs = 0;
    px3700::testing::VirtualClock* clock = nullptr;
    std::deque<std::pair<long long, char>> input; // arrival time (us), byte
    long long lineFreeUs = 0; // when the terminals' side of the line is free again
    WriteHook onWrite;
    TickHook onTick;

    long long NowUs() {
        const long long now = static_cast<long long>(clock->NowMs()) * 1000;
        if (onTick)
            onTick(clock->NowMs(), line);
        return now;
    }
};

namespace {

class PacedDevice final : public win32::SerialDevice {
public:
    explicit PacedDevice(std::shared_ptr<PacedLine::State> s) : s_(std::move(s)) {}
    DWORD GetState(DCB& dcb) override {
        dcb = dcb_;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        dcb_ = dcb;
        return ERROR_SUCCESS;
    }
    DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        auto* bytes = static_cast<char*>(buffer);
        got = 0;
        const long long start = s_->NowUs();
        const long long end = timeoutMs < 0 ? -1 : start + timeoutMs * 1000;
        for (;;) {
            const long long now = s_->NowUs();
            while (got < size && !s_->input.empty() && s_->input.front().first <= now) {
                bytes[got++] = s_->input.front().second;
                s_->input.pop_front();
            }
            if (got == size)
                return ERROR_SUCCESS;
            long long until = end;
            if (!s_->input.empty() && (end < 0 || s_->input.front().first < end))
                until = s_->input.front().first;
            if (until >= 0 && until <= now)
                return ERROR_SUCCESS; // the time-out ran out
            // Whole milliseconds on the clock, at least one, never past the end.
            long long ms = until < 0 ? 1000 : (until - now + 999) / 1000;
            if (ms < 1)
                ms = 1;
            s_->clock->SleepMs(static_cast<DWORD>(ms));
        }
    }
    DWORD Write(const void* buffer, DWORD size, long long, DWORD& written) override {
        const std::string frame(static_cast<const char*>(buffer), size);
        const long long now = s_->NowUs();
        if (s_->onWrite)
            s_->onWrite(s_->clock->NowMs(), frame);
        // The request arrives after its own bytes' time; the reply follows it, and
        // a terminal still sending a late reply holds the line until it is done.
        long long at = std::max(now + s_->byteUs * static_cast<long long>(size), s_->lineFreeUs);
        const std::string request =
            frame.size() > 0 && frame.back() == '\r' ? frame.substr(0, frame.size() - 1) : frame;
        const px3700::sim::Outcome outcome = s_->line.Receive(request);
        for (const auto& chunk : outcome.tx.chunks) {
            at += static_cast<long long>(chunk.delay.count()) * 1000;
            for (char c : chunk.bytes) {
                at += s_->byteUs;
                s_->input.emplace_back(at, c);
            }
        }
        s_->lineFreeUs = at;
        written = size;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
    DWORD Purge(DWORD flags) override {
        if ((flags & PURGE_RXCLEAR) != 0) {
            const long long now = s_->NowUs();
            while (!s_->input.empty() && s_->input.front().first <= now)
                s_->input.pop_front();
        }
        return ERROR_SUCCESS;
    }
    DWORD Close() override { return ERROR_SUCCESS; }

private:
    std::shared_ptr<PacedLine::State> s_;
    DCB dcb_{};
};

std::string FreshPacedName() {
    static std::atomic<int> next{0};
    return "paced:line" + std::to_string(++next);
}

} // namespace

PacedLine::PacedLine(px3700::sim::Line line, int baud, px3700::testing::VirtualClock& clock)
    : name_(FreshPacedName()), state_(std::make_shared<State>()) {
    state_->line = std::move(line);
    state_->line.baud = 0; // the device paces; the terminal model only says what to send
    state_->byteUs = 10'000'000 / baud;
    state_->clock = &clock;
    auto state = state_;
    win32::RegisterPort(name_, [state](DWORD&) -> std::unique_ptr<win32::SerialDevice> {
        return std::make_unique<PacedDevice>(state);
    });
}

PacedLine::~PacedLine() {
    win32::UnregisterPort(name_);
}

void PacedLine::OnWrite(WriteHook hook) {
    state_->onWrite = std::move(hook);
}
void PacedLine::OnTick(TickHook hook) {
    state_->onTick = std::move(hook);
}

} // namespace px3700::bench
