// The main of the Windows line tests: GoogleTest's flags, then --port=COMn.
#include "WineLine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/windows.h"

namespace px3700::testing {
namespace {

std::string& Port() {
    static std::string port = "COM5";
    return port;
}

} // namespace

const std::string& TestPort() {
    return Port();
}

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace px3700::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char flag[] = "--port=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0)
            px3700::testing::Port() = argv[i] + sizeof flag - 1;
    return RUN_ALL_TESTS();
}
