// RS-485 mode put on a line after its open: the settings reach the device (a
// device of the test's behind a port name), a device that refuses them is
// reported with its reason, and a real pseudo-terminal, which has no such mode,
// is refused as an adapter without it, by the program too.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Program.h"
#include "SimulatedLine.h"
#include "px3700/host/Line.h"
#include "px3700/service/Rs485.h"
#include "win32/SerialDevice.h"

namespace {

using px3700::service::ApplyRs485;
using px3700::service::Rs485Config;

// A device that takes every setting and moves no byte, and keeps the RS-485
// settings it was given (or refuses them with `refusal`).
struct Seen {
    std::optional<win32::Rs485> rs485;
    int calls = 0;
};

class Rs485Device final : public win32::SerialDevice {
public:
    Rs485Device(Seen& seen, DWORD refusal) : seen_(seen), refusal_(refusal) {}
    DWORD GetState(DCB& dcb) override {
        dcb = dcb_;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        dcb_ = dcb;
        return ERROR_SUCCESS;
    }
    DWORD Read(void*, DWORD, long long, DWORD& got) override {
        got = 0;
        return ERROR_SUCCESS;
    }
    DWORD Write(const void*, DWORD size, long long, DWORD& written) override {
        written = size;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
    DWORD Purge(DWORD) override { return ERROR_SUCCESS; }
    DWORD SetRs485(const win32::Rs485& settings) override {
        ++seen_.calls;
        if (refusal_ != ERROR_SUCCESS)
            return refusal_;
        seen_.rs485 = settings;
        return ERROR_SUCCESS;
    }
    DWORD Close() override { return ERROR_SUCCESS; }

private:
    Seen& seen_;
    DWORD refusal_;
    DCB dcb_{};
};

// A port name with such a device behind it, for the test's length.
class SeamPort {
public:
    SeamPort(const std::string& name, DWORD refusal) : name_(name) {
        registration_ = win32::RegisterPort(
            name, [this, refusal](DWORD&) { return std::make_unique<Rs485Device>(seen, refusal); });
    }
    ~SeamPort() { win32::UnregisterPort(name_, registration_); }
    Seen seen;

private:
    std::string name_;
    win32::PortRegistration registration_ = 0;
};

struct Case {
    const char* name;
    Rs485Config config;
    DWORD refusal;   // what the device answers the settings with
    int calls;       // how often it was asked
    std::string why; // what ApplyRs485 says: empty, done
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class Rs485Seam : public ::testing::TestWithParam<Case> {};

TEST_P(Rs485Seam, TheSettingsReachTheDeviceAfterTheOpen) {
    const Case& c = GetParam();
    SeamPort port("seam:rs485", c.refusal);
    auto opened = px3700::host::Line::Open("seam:rs485");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(ApplyRs485("seam:rs485", c.config), c.why);
    EXPECT_EQ(port.seen.calls, c.calls);
    if (c.calls == 1 && c.why.empty()) {
        ASSERT_TRUE(port.seen.rs485);
        EXPECT_EQ(port.seen.rs485->delayBeforeSendMs, c.config.delayBeforeSendMs);
        EXPECT_EQ(port.seen.rs485->delayAfterSendMs, c.config.delayAfterSendMs);
    }
}

const Case kCases[] = {
    {"NotAsked", {false, 3, 4}, ERROR_SUCCESS, 0, ""},
    {"WithItsDelays", {true, 3, 40}, ERROR_SUCCESS, 1, ""},
    {"AnAdapterWithoutTheMode",
     {true, 0, 0},
     ERROR_NOT_SUPPORTED,
     1,
     "the adapter has no RS-485 mode (its driver does not offer it: an RS-232 port, a converter "
     "that switches by itself, a pseudo-terminal): ask no RS-485 mode for it"},
    {"SettingsTheAdapterRefuses",
     {true, 100, 100},
     ERROR_INVALID_PARAMETER,
     1,
     "the adapter refuses these RS-485 settings (its driver rejects the RTS levels or the "
     "delays)"},
};
INSTANTIATE_TEST_SUITE_P(Rs485, Rs485Seam, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A pseudo-terminal knows no RS-485 mode: the kernel's own refusal.
TEST(Rs485OnAPseudoTerminal, IsRefusedAsAnAdapterWithoutTheMode) {
    px3700::testing::SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    {
        auto opened = px3700::host::Line::Open(line.Path());
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(ApplyRs485(line.Path(), {true, 0, 0}).rfind("the adapter has no RS-485 mode", 0),
                  0u);
    }
    const px3700::testing::Finished f =
        px3700::testing::Run({"--port", line.Path(), "--rs485-delays", "1,2", "poll"});
    EXPECT_EQ(f.status, 3);
    EXPECT_EQ(f.err.rfind("px3700: cannot use " + line.Path() +
                              " in RS-485 mode: the adapter has no RS-485 mode",
                          0),
              0u)
        << f.err;
    EXPECT_EQ(line.Received(), std::vector<std::string>{}) << "nothing went on the line";
}

} // namespace
