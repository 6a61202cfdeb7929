// The Windows build on the real Win32 serial API, run under wine against the
// simulator on the Linux side of a pseudo-terminal (mapped to a COM port):
// a whole poll cycle of the component, the component's read time-out, and the
// Win32 rule for read time-outs measured on the real API.
//
//   windows_line_tests.exe --port=COM5 [gtest flags]
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Framed.h"
#include "Px3700.h"
#include "ReadTimeoutCases.h"
#include "WineLine.h"
#include "win32/windows.h"

namespace {

using px3700::testing::kEarlyMarginMs;
using px3700::testing::kLateMarginMs;
using px3700::testing::NowMs;
using px3700::testing::TestPort;

using Strings = std::vector<std::string>;

using px3700::testing::Framed;

struct Host {
    Host() {
        px.OnVerboseMessage = [this](AnsiString msg) {
            messages.push_back(msg.c_str());
            return true;
        };
        px.OnBuscaTarjeta = [this](int ID, int FGA, int TPA, int CDA, int* TPR, int* PNR,
                                   char* text) {
            cards.push_back({ID, FGA, TPA, CDA});
            *TPR = 5;
            *PNR = 3;
            std::snprintf(text, TPx3700::BufferSize, "Bienvenido");
            return true;
        };
        px.OnProcesaTransito = [this](char* FGT, char* TPT, char* CDT, char* O, char* DTT,
                                      char* CTT, char* ETT) {
            transits.push_back({FGT, TPT, CDT, O, DTT, CTT, ETT});
        };
    }
    std::string Poll(int terminal = 1) {
        char reply[TPx3700::BufferSize];
        return px.SimpleInterrogation(terminal, reply);
    }
    // The frames the component wrote, from its own reports.
    Strings Sent() const {
        Strings frames;
        const std::string head = "\nEnviado: ";
        for (const std::string& m : messages)
            if (m.compare(0, head.size(), head) == 0)
                frames.push_back(m.substr(head.size(), m.size() - head.size() - 1));
        return frames;
    }

    TPx3700 px{nullptr};
    Strings messages;
    std::vector<std::vector<int>> cards;
    std::vector<Strings> transits;
};

TEST(WindowsLine, APollCycleAdmitsTheCardOpensThePassageAndAcknowledgesItsTransit) {
    Host host;
    ASSERT_EQ(host.px.AbrePuerto(const_cast<char*>(TestPort().c_str())), 1) << TestPort();

    const double before = NowMs();
    EXPECT_EQ(host.Poll(), Framed("L001:H,9,2,1234,"));
    const double decided = NowMs() - before;
    EXPECT_EQ(host.cards, (std::vector<std::vector<int>>{{1, 9, 2, 1234}}));
    // The passage follows the accepted verdict after Sleep(1000), the real one here.
    EXPECT_GE(decided, 1000.0 - kEarlyMarginMs);

    EXPECT_EQ(host.Poll(), Framed("L001:X,")) << "the reply to the acknowledgement";
    EXPECT_EQ(host.transits,
              (std::vector<Strings>{{"9", "2", "1234", "1", "310124", "081530", "5"}}));
    EXPECT_EQ(host.Poll(), Framed("L001:R,")) << "nothing left";
    host.px.CierraPuerto();

    const std::string poll = Framed("L001:I,");
    EXPECT_EQ(host.Sent(), (Strings{poll, Framed("L001:R, 5, 3,Bienvenido,"), Framed("L001:P,1,"),
                                    poll, Framed("L001:U,"), poll}));
    std::printf("poll cycle on %s: verdict and passage in %.0f ms\n", TestPort().c_str(), decided);
}

TEST(WindowsLine, ThePortIsOpenedAgainAfterItWasClosed) {
    TPx3700 px(nullptr);
    ASSERT_EQ(px.AbrePuerto(const_cast<char*>(TestPort().c_str())), 1);
    px.CierraPuerto();
    EXPECT_EQ(px.AbrePuerto(const_cast<char*>(TestPort().c_str())), 1);
    px.CierraPuerto();
}

TEST(WindowsLine, APortThatDoesNotExistLeavesTheComponentClosed) {
    TPx3700 px(nullptr);
    char missing[] = "COM250";
    EXPECT_EQ(px.AbrePuerto(missing), 0);
    char reply[TPx3700::BufferSize];
    EXPECT_STREQ(px.EnviarComando(const_cast<char*>("I"), 1, reply), "ERROR: PX no abierto");
}

// A pseudo-terminal has no modem lines: the real API refuses SETDTR and SETRTS
// with ERROR_NOT_SUPPORTED, the code the Linux stand-in gives for the same line
// (the component does not test the result, so it opens all the same).
TEST(WindowsLine, ModemLinesOfAPseudoTerminalAreNotSupported) {
    HANDLE h = CreateFileA(TestPort().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    for (DWORD function : {static_cast<DWORD>(SETDTR), static_cast<DWORD>(SETRTS)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(EscapeCommFunction(h, function)) << function;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << function;
    }
    CloseHandle(h);
}

// A terminal that never answers holds the caller ten one-byte reads of
// 5000 x 1 + 1000 ms: a minute, on the real API as on the stand-in.
TEST(WindowsLine, ASilentTerminalHoldsTheComponentTenReadsOfSixSeconds) {
    Host host;
    ASSERT_EQ(host.px.AbrePuerto(const_cast<char*>(TestPort().c_str())), 1);
    char command[] = "I";
    char reply[TPx3700::BufferSize];
    const double before = NowMs();
    host.px.EnviarComando(command, 2, reply); // no terminal 2 on the line
    const double waited = NowMs() - before;
    host.px.CierraPuerto();
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    constexpr double kRuleMs = 10 * (5000.0 * 1 + 1000.0);
    EXPECT_GE(waited, kRuleMs - kEarlyMarginMs);
    EXPECT_LE(waited, kRuleMs + kLateMarginMs);
    std::printf("silent terminal: the component gave up after %.0f ms (rule %.0f)\n", waited,
                kRuleMs);
}

class RealReadTimeouts : public ::testing::TestWithParam<px3700::testing::ReadTimeoutCase> {};

// The cases the stand-in's rule is tested with, timed on the real API.
TEST_P(RealReadTimeouts, AnEmptyReadWaitsWhatTheStandInsRuleSays) {
    if (GetParam().longWait)
        GTEST_SKIP() << "too long to time on every run";
    HANDLE h = CreateFileA(TestPort().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS set = GetParam().timeouts;
    ASSERT_TRUE(SetCommTimeouts(h, &set));
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadTotalTimeoutMultiplier, set.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(back.ReadTotalTimeoutConstant, set.ReadTotalTimeoutConstant);

    char buffer[8];
    DWORD got = 99;
    const double before = NowMs();
    EXPECT_TRUE(ReadFile(h, buffer, GetParam().bytes, &got, nullptr)) << GetLastError();
    const double waited = NowMs() - before;
    CloseHandle(h);
    EXPECT_EQ(got, 0u);
    const double rule = static_cast<double>(GetParam().waitsMs);
    EXPECT_GE(waited, rule - kEarlyMarginMs);
    EXPECT_LE(waited, rule + kLateMarginMs);
    std::printf("%s: %lu byte(s) asked, none came, %.1f ms (rule %.0f)\n", GetParam().name,
                static_cast<unsigned long>(GetParam().bytes), waited, rule);
}

INSTANTIATE_TEST_SUITE_P(Win32Rule, RealReadTimeouts,
                         ::testing::ValuesIn(px3700::testing::kReadTimeoutCases),
                         [](const ::testing::TestParamInfo<px3700::testing::ReadTimeoutCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
