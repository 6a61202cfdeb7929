// Opening and closing the port: line settings, time-outs, states, failures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ScriptedLine.h"

namespace {

using px3700::testing::ScriptedLine;
using Texts = std::vector<std::string>;

// The pointer is valid only while the string lives, and the component must not write through it.
char* Text(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

// The default ScriptedLine has already opened the port, so the test only reads back what the
// component set. The line runs at 9600 baud with 8 data bits, no parity and one stop bit. With the
// start bit that is 10 bits per byte, so a 12-byte frame takes 12.5 ms.
TEST(AbrePuerto, GivesTheLineItsFixedSettingsAndRaisesDtrAndRts) {
    ScriptedLine line;
    const DCB dcb = line.port->State();
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.fBinary, 1u);
    // This flag only turns parity checking on. The Parity field below selects no parity, so no
    // parity bit is sent.
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
    // With software flow control off in both directions, the bytes 0x11 and 0x13 pass as data
    // instead of pausing the line.
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fErrorChar, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

    const COMMTIMEOUTS t = line.port->Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    // A read may last the multiplier times the bytes asked for plus the constant: 5000 * 1 + 1000
    // = 6000 ms for one byte, but 401000 ms for 80. The size of a read therefore decides how long
    // a silent line blocks. A 12-byte write gets 10 * 12 + 1000 = 1120 ms.
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 5000u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

    EXPECT_TRUE(line.port->Dtr());
    EXPECT_TRUE(line.port->Rts());
    EXPECT_TRUE(line.TakeMessages().empty());
}

TEST(AbrePuerto, AMissingPortLeavesTheComponentClosedWithoutAMessage) {
    ScriptedLine line(false);
    EXPECT_EQ(line.px.AbrePuerto(Text("/nonexistent/ttyPX0")), 0);
    // A failed open shows only in the return value 0; the handler is not called.
    EXPECT_TRUE(line.TakeMessages().empty());
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");
}

TEST(AbrePuerto, APortThatAnotherHoldsIsNotOpened) {
    ScriptedLine holder;
    TPx3700 second(nullptr);
    // The port is exclusive, so the second component gets 0 and stays closed. Its failed attempt
    // must not close the handle of the holder.
    EXPECT_EQ(second.AbrePuerto(Text(holder.name)), 0);
    char reply[80];
    second.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");
    EXPECT_TRUE(holder.port->IsOpen()) << "the holder keeps its port";
}

TEST(AbrePuerto, OnAnOpenPortReturnsOneAndTouchesNothing) {
    ScriptedLine line;
    EXPECT_EQ(line.px.AbrePuerto(Text(line.name)), 1);
    // Once open, the name is not even looked at: a port that does not exist also gives 1. To
    // change ports, call CierraPuerto first.
    EXPECT_EQ(line.px.AbrePuerto(Text("/nonexistent/other")), 1);
    EXPECT_EQ(line.port->Opens(), 1);
}

TEST(CierraPuerto, ClosesOnceAndAllowsAFreshOpen) {
    ScriptedLine line;
    line.px.CierraPuerto();
    // The second call finds the port closed and does nothing, so the count stays at 1.
    line.px.CierraPuerto();
    EXPECT_EQ(line.port->Closes(), 1);
    EXPECT_FALSE(line.port->IsOpen());
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");

    EXPECT_EQ(line.px.AbrePuerto(Text(line.name)), 1);
    EXPECT_EQ(line.port->Opens(), 2);
    line.Answer("L001:R,");
    line.px.EnviarComando(Text("I"), 1, reply);
    // Index 5 is the character after "L001:", enough to show that the reopened port carries a full
    // exchange.
    EXPECT_EQ(reply[5], 'R');
}

TEST(Destruction, ClosesAnOpenPortAndLeavesAClosedOneAlone) {
    // The line's own component stays closed, so every close counted here comes from the local
    // ones.
    ScriptedLine line(false);
    {
        TPx3700 px(nullptr);
        ASSERT_EQ(px.AbrePuerto(Text(line.name)), 1);
    }
    EXPECT_FALSE(line.port->IsOpen());
    EXPECT_EQ(line.port->Closes(), 1);
    {
        TPx3700 px(nullptr);
        ASSERT_EQ(px.AbrePuerto(Text(line.name)), 1);
        px.CierraPuerto();
    }
    { TPx3700 never(nullptr); }
    // One close from the first destructor and one from the explicit CierraPuerto. The destructor
    // after that call, and the component that never opened, add none.
    EXPECT_EQ(line.port->Closes(), 2);
}

TEST(Destruction, AnOwnerClosesThePortOfTheComponentItOwns) {
    ScriptedLine line(false);
    auto* form = new TComponent(nullptr);
    auto* px = new TPx3700(form);
    ASSERT_EQ(px->AbrePuerto(Text(line.name)), 1);
    // Deleting the owner deletes the components it owns, so px is gone after this line and must
    // not be deleted again.
    delete form;
    EXPECT_FALSE(line.port->IsOpen());
}

struct ConfigFailure {
    const char* name;
    // Chooses the failing step: true for SetCommState, false for SetCommTimeouts.
    bool failState;
    DWORD code;
    std::string message;
};

void PrintTo(const ConfigFailure& c, std::ostream* os) {
    *os << c.name;
}

class ConfigFailures : public ::testing::TestWithParam<ConfigFailure> {};

// A port that cannot be configured is closed again: never "open, not configured".
TEST_P(ConfigFailures, ReportAndLeaveThePortClosed) {
    // Left closed so that the failure can be set up before AbrePuerto configures the port.
    ScriptedLine line(false);
    if (GetParam().failState)
        line.port->FailSetCommState(GetParam().code);
    else
        line.port->FailSetCommTimeouts(GetParam().code);
    EXPECT_EQ(line.px.AbrePuerto(Text(line.name)), 0);
    EXPECT_EQ(line.TakeMessages(), Texts{GetParam().message});
    EXPECT_FALSE(line.port->IsOpen());
    // The port did open before its configuration failed, so it has to be closed exactly once for
    // the next attempt to reach it.
    EXPECT_EQ(line.port->Closes(), 1);

    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");
    EXPECT_TRUE(line.Frames().empty());
    // The refusal is still in force, so this attempt fails too. The count of 2 shows that it
    // really opened the port again and did not stop at a remembered error.
    EXPECT_EQ(line.px.AbrePuerto(Text(line.name)), 0) << "a later open tries again";
    EXPECT_EQ(line.port->Opens(), 2);
}

// The two messages differ in form: the first puts the code on a line of its own and ends with a
// newline, the second adds it after a colon without one.
INSTANTIATE_TEST_SUITE_P(
    DriverRefusesTheConfiguration, ConfigFailures,
    ::testing::Values(
        ConfigFailure{"line_settings", true, 31, "Unable to configure the serial port\n31\n"},
        ConfigFailure{"timeouts", false, 87, "Unable to set the time-out parameters: 87"}),
    [](const ::testing::TestParamInfo<ConfigFailure>& p) { return std::string(p.param.name); });

} // namespace
