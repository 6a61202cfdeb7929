// A port whose device can go away, as a pulled USB adapter does, and come back:
// a test double for the host engine's lost lines, beside the scripted port, for
// the tests and the fuzz targets.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/Clock.h"
#include "win32/SerialDevice.h"

namespace px3700::testing {

// A port whose device can go away (as a pulled USB adapter) and come back: while
// gone, reads and writes fail with ERROR_DEVICE_NOT_CONNECTED and opens fail. A
// responder answers each frame written; a read that finds nothing waits its
// time-out on the active clock.
class HangUpPort {
public:
    static constexpr DWORD kGone = 1167; // ERROR_DEVICE_NOT_CONNECTED

    explicit HangUpPort(std::function<std::string(const std::string&)> responder)
        : name_(NextName()), shared_(std::make_shared<Shared>()) {
        shared_->responder = std::move(responder);
        auto shared = shared_;
        win32::RegisterPort(name_, [shared](DWORD& error) -> std::unique_ptr<win32::SerialDevice> {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->opens;
            if (shared->gone) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return std::make_unique<Device>(shared);
        });
    }
    ~HangUpPort() { win32::UnregisterPort(name_); }

    const std::string& Name() const { return name_; }
    void SetGone(bool gone) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->gone = gone;
    }
    // Writes take only half of a frame within their time-out, as a stalled line does.
    void SetStalled(bool stalled) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stalled = stalled;
    }
    int Opens() const {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->opens;
    }
    // Reads, writes and opens tried while the device was gone.
    int FailedCalls() const {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->failed;
    }
    std::vector<std::string> Written() const {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->written;
    }

private:
    static std::string NextName() {
        static std::atomic<int> next{0};
        return "scripted:hangup" + std::to_string(++next);
    }

    struct Shared {
        mutable std::mutex mutex;
        bool gone = false;
        bool stalled = false;
        int opens = 0, failed = 0;
        std::deque<char> input;
        std::vector<std::string> written;
        std::function<std::string(const std::string&)> responder;
    };
    class Device final : public win32::SerialDevice {
    public:
        explicit Device(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        DWORD GetState(DCB&) override { return ERROR_SUCCESS; }
        DWORD SetState(const DCB&) override { return ERROR_SUCCESS; }
        DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
            got = 0;
            {
                std::lock_guard<std::mutex> lock(s_->mutex);
                if (s_->gone) {
                    ++s_->failed;
                    return kGone;
                }
                auto* bytes = static_cast<char*>(buffer);
                while (got < size && !s_->input.empty()) {
                    bytes[got++] = s_->input.front();
                    s_->input.pop_front();
                }
            }
            if (got == 0 && timeoutMs > 0)
                win32::ActiveClock().SleepMs(static_cast<DWORD>(timeoutMs));
            return ERROR_SUCCESS;
        }
        DWORD Write(const void* buffer, DWORD size, long long, DWORD& written) override {
            written = 0;
            const std::string frame(static_cast<const char*>(buffer), size);
            std::function<std::string(const std::string&)> responder;
            {
                std::lock_guard<std::mutex> lock(s_->mutex);
                if (s_->gone) {
                    ++s_->failed;
                    return kGone;
                }
                if (s_->stalled) {
                    written = size / 2;
                    return ERROR_SUCCESS;
                }
                s_->written.push_back(frame);
                responder = s_->responder;
            }
            const std::string reply = responder ? responder(frame) : std::string();
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->input.insert(s_->input.end(), reply.begin(), reply.end());
            written = size;
            return ERROR_SUCCESS;
        }
        DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
        DWORD Purge(DWORD) override {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->input.clear();
            return ERROR_SUCCESS;
        }
        DWORD Close() override { return ERROR_SUCCESS; }

    private:
        std::shared_ptr<Shared> s_;
    };

    std::string name_;
    std::shared_ptr<Shared> shared_;
};

} // namespace px3700::testing
