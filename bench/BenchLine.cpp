#include "BenchLine.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "win32/SerialDevice.h"

namespace px3700::bench {

namespace {

std::string FreshName(const char* kind) {
    static std::atomic<int> next{0};
    return std::string("bench:") + kind + std::to_string(++next);
}

void OpenOrThrow(TPx3700& px, const std::string& name) {
    if (px.AbrePuerto(const_cast<char*>(name.c_str())) != 1)
        throw std::runtime_error("cannot open " + name);
}

class CannedDevice final : public win32::SerialDevice {
public:
    explicit CannedDevice(CannedLine::Script& script) : script_(script) {}

    DWORD GetState(DCB& dcb) override {
        dcb = state_;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        state_ = dcb;
        return ERROR_SUCCESS;
    }
    DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        const std::size_t left = script_.reply.size() - script_.next;
        got = static_cast<DWORD>(size < left ? size : left);
        std::memcpy(buffer, script_.reply.data() + script_.next, got);
        script_.next += got;
        if (got == 0 && timeoutMs > 0)
            win32::ActiveClock().SleepMs(static_cast<DWORD>(timeoutMs));
        return ERROR_SUCCESS;
    }
    DWORD Write(const void*, DWORD size, long long, DWORD& written) override {
        script_.next = 0; // the terminal answers
        written = size;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
    DWORD Purge(DWORD flags) override {
        if ((flags & PURGE_RXCLEAR) != 0)
            script_.next = script_.reply.size();
        return ERROR_SUCCESS;
    }
    DWORD Close() override { return ERROR_SUCCESS; }

private:
    CannedLine::Script& script_;
    DCB state_{};
};

} // namespace

std::string CommandOf(const std::string& frame) {
    const std::size_t colon = frame.find(':');
    const std::size_t comma = frame.rfind(',');
    if (colon == std::string::npos || comma == std::string::npos || comma < colon)
        return {};
    return frame.substr(colon + 1, comma - colon - 1);
}

ScriptedBenchLine::ScriptedBenchLine(Responder responder) : responder_(std::move(responder)) {
    Open();
}

ScriptedBenchLine::~ScriptedBenchLine() {
    px.CierraPuerto();
}

void ScriptedBenchLine::Renew() {
    px.CierraPuerto();
    Open();
}

void ScriptedBenchLine::Open() {
    name_ = FreshName("scripted");
    port_ = px3700::testing::ScriptedPort::Register(name_);
    port_->SetResponder(responder_);
    OpenOrThrow(px, name_);
}

std::string RegisterCannedPort(CannedLine::Script& script) {
    std::string name = FreshName("canned");
    CannedLine::Script* canned = &script;
    win32::RegisterPort(name, [canned](DWORD&) -> std::unique_ptr<win32::SerialDevice> {
        return std::make_unique<CannedDevice>(*canned);
    });
    return name;
}

CannedLine::CannedLine(std::string reply) {
    script_.reply = std::move(reply);
    script_.next = script_.reply.size();
    name_ = RegisterCannedPort(script_);
    OpenOrThrow(px, name_);
}

CannedLine::~CannedLine() {
    px.CierraPuerto();
    win32::UnregisterPort(name_);
}

} // namespace px3700::bench
