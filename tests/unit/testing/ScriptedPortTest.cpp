// The scripted port's hold on its name: ending a port leaves alone a newer port
// that took the name over, and the last holder's end frees the name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "px3700/testing/ScriptedPort.h"
#include "win32/windows.h"

namespace {

HANDLE OpenPort(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

struct Ending {
    const char* name;
    std::function<void(std::shared_ptr<px3700::testing::ScriptedPort>&)> end;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class EndingAnOlderPort : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingAnOlderPort, LeavesTheNewerPortItsName) {
    const std::string name = std::string("scripted:takeover-") + GetParam().name;
    auto older = px3700::testing::ScriptedPort::Register(name);
    auto newer = px3700::testing::ScriptedPort::Register(name);
    GetParam().end(older);

    HANDLE h = OpenPort(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the newer port lost its name: " << GetLastError();
    EXPECT_EQ(newer->Opens(), 1);
    EXPECT_TRUE(newer->IsOpen());
    EXPECT_TRUE(CloseHandle(h));

    newer.reset();
    EXPECT_EQ(OpenPort(name), INVALID_HANDLE_VALUE) << "the last holder's end frees the name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(
    NameTakenOver, EndingAnOlderPort,
    ::testing::Values(
        Ending{"destroyed", [](std::shared_ptr<px3700::testing::ScriptedPort>& p) { p.reset(); }},
        Ending{"unregistered",
               [](std::shared_ptr<px3700::testing::ScriptedPort>& p) { p->Unregister(); }}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

TEST(ScriptedPortName, AHandleOpenedBeforeTheNameEndedKeepsWorking) {
    auto port = px3700::testing::ScriptedPort::Register("scripted:ended-name");
    HANDLE h = OpenPort("scripted:ended-name");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    port->Unregister();
    EXPECT_EQ(OpenPort("scripted:ended-name"), INVALID_HANDLE_VALUE);

    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "I\r", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(port->WrittenFrames(), std::vector<std::string>{"I\r"});
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(port->Closes(), 1);
}

} // namespace
