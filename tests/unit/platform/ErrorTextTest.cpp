// Readable texts of Win32 error codes: win32::ErrorText on either platform, and
// the stand-in's FormatMessageA behind it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "win32/ErrorText.h"
#include "win32/windows.h"

namespace {

struct CodeText {
    const char* name;
    DWORD code;
    const char* text; // as Windows words it
};

void PrintTo(const CodeText& c, std::ostream* os) {
    *os << c.name;
}

class SystemTexts : public ::testing::TestWithParam<CodeText> {};

TEST_P(SystemTexts, AreTheSystemsWordingWithoutTheLineBreak) {
    const std::string text = win32::ErrorText(GetParam().code);
#ifdef _WIN32
    // Windows (or wine) words it in its own language: a text, not our fallback.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
#else
    EXPECT_EQ(text, GetParam().text);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    OpenAndLineFaults, SystemTexts,
    ::testing::Values(
        CodeText{"missing_port", ERROR_FILE_NOT_FOUND,
                 "The system cannot find the file specified."},
        CodeText{"held_port", ERROR_ACCESS_DENIED, "Access is denied."},
        CodeText{"bad_parameter", ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        CodeText{"no_modem_lines", ERROR_NOT_SUPPORTED, "The request is not supported."},
        CodeText{"device_gone", ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
        CodeText{"aborted", ERROR_OPERATION_ABORTED,
                 "The I/O operation has been aborted because of either a thread exit or an "
                 "application request."}),
    [](const ::testing::TestParamInfo<CodeText>& p) { return std::string(p.param.name); });

TEST(ErrorText, ACodeWithoutATextIsNamedByItsNumber) {
    // Bit 29 marks an application's own code: no system has a text for it.
    constexpr DWORD kApplicationCode = 0x2000ABCDu;
    EXPECT_EQ(win32::ErrorText(kApplicationCode), "Unknown error 536914893");
}

TEST(ErrorText, LeavesTheLastErrorAsItWas) {
    SetLastError(ERROR_INVALID_HANDLE);
    win32::ErrorText(0x2000ABCDu); // fails inside
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

#ifndef _WIN32
// The stand-in's FormatMessageA keeps Windows' form: CR LF at the end, 0 and a
// reason when it cannot give the text.
TEST(FormatMessageA, EndsTheTextWithCrLfAndCountsItWithoutTheNul) {
    char text[64];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
    EXPECT_EQ(std::string(text), "Access is denied.\r\n");
    EXPECT_EQ(length, 19u);
}

struct RefusedCall {
    const char* name;
    DWORD flags;
    DWORD code;
    DWORD size;
    DWORD reason;
};

void PrintTo(const RefusedCall& c, std::ostream* os) {
    *os << c.name;
}

class RefusedCalls : public ::testing::TestWithParam<RefusedCall> {};

TEST_P(RefusedCalls, GiveZeroAndTheReasonAndLeaveTheBuffer) {
    char text[64] = "guard";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FormatMessageA(GetParam().flags, nullptr, GetParam().code, 0, text, GetParam().size,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), GetParam().reason);
    EXPECT_STREQ(text, "guard");
}

constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

INSTANTIATE_TEST_SUITE_P(
    StandIn, RefusedCalls,
    ::testing::Values(RefusedCall{"unknown_code", kFromSystem, 0x2000ABCDu, 64,
                                  ERROR_MR_MID_NOT_FOUND},
                      // "Access is denied.\r\n" and its NUL need 20 bytes.
                      RefusedCall{"one_byte_short", kFromSystem, ERROR_ACCESS_DENIED, 19,
                                  ERROR_INSUFFICIENT_BUFFER},
                      RefusedCall{"not_from_the_system", FORMAT_MESSAGE_IGNORE_INSERTS,
                                  ERROR_ACCESS_DENIED, 64, ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<RefusedCall>& p) { return std::string(p.param.name); });

TEST(FormatMessageA, FitsExactlyWithTheNul) {
    char text[20];
    EXPECT_EQ(
        FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr),
        19u);
}
#endif

} // namespace
