// The capture file: a pcap file that Wireshark opens, one record per frame,
// reply or fault, each behind the line's own header.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "px3700/wire/Reply.h"

#include "Capture.h"
#include "CaptureHook.h"

namespace {

using px3700::cli::CaptureFault;
using px3700::cli::CaptureFile;
using px3700::cli::CaptureRecord;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath() {
    char pattern[] = "/tmp/px3700-capture-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    return pattern;
}

TEST(Capture, FileHeaderAndRecordsAreLaidOutForPcapReaders) {
    const std::string path = TempPath();
    {
        CaptureFile file(path);
        CaptureRecord sent;
        sent.time =
            std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
        sent.terminal = 1;
        sent.bytes = "L001:I,0396\r";
        EXPECT_TRUE(file.Write(sent));
        CaptureRecord silence;
        silence.time = sent.time + std::chrono::milliseconds(250);
        silence.toTerminal = false;
        silence.terminal = 258;
        silence.fault = CaptureFault::timeout;
        EXPECT_TRUE(file.Write(silence));
    }
    const std::string bytes = Read(path);
    ::unlink(path.c_str());
    const std::string expected =
        // magic, version 2.4, zone, accuracy, snapshot length 65535, link type 147
        std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
        std::string("\xff\xff\x00\x00\x93\x00\x00\x00", 8) +
        // 1700000000 s, 123456 us, 20 bytes twice
        std::string("\x00\xf1\x53\x65\x40\xe2\x01\x00\x14\x00\x00\x00\x14\x00\x00\x00", 16) +
        // version 1, to the terminal, terminal 1, no fault, no code, reserved
        std::string("\x01\x00\x00\x01\x00\x00\x00\x00", 8) + "L001:I,0396\r" +
        // 250 ms later (373456 us); no bytes: only the header
        std::string("\x00\xf1\x53\x65\xd0\xb2\x05\x00\x08\x00\x00\x00\x08\x00\x00\x00", 16) +
        // from the terminal, terminal 258 (big-endian), time-out
        std::string("\x01\x01\x01\x02\x01\x00\x00\x00", 8);
    EXPECT_EQ(bytes, expected);
}

TEST(Capture, PayloadCarriesCodeAndAnUnknownTerminal) {
    CaptureRecord r;
    r.toTerminal = false;
    r.terminal = -1;
    r.fault = CaptureFault::checksum;
    r.code = 'H';
    r.bytes = "L001:H,8,1,4711,0838\r";
    EXPECT_EQ(px3700::cli::CapturePayload(r),
              std::string("\x01\x01\xff\xff\x02H\x00\x00", 8) + "L001:H,8,1,4711,0838\r");
}

TEST(Capture, AFileThatCannotBeCreatedSaysWhy) {
    try {
        CaptureFile file("/nonexistent-folder/line.pcap");
        FAIL() << "opened";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/line.pcap"), std::string::npos);
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

// What the capture says went wrong, from the line's trace event.
TEST(CaptureHook, FaultsAreToldApart) {
    using px3700::host::Errc;
    const struct {
        const char* name;
        std::optional<Errc> fault;
        std::string bytes;
        CaptureFault expected;
        // What the exchange's validation found (a malformed reply's ReplyStatus).
        px3700::wire::ReplyStatus reason = px3700::wire::ReplyStatus::ok;
    } cases[] = {
        {"valid reply", std::nullopt, "L001:X,0408\r", CaptureFault::none},
        {"silence", Errc::timeout, "", CaptureFault::timeout},
        {"cut reply", Errc::timeout, "L001:X,04", CaptureFault::timeout},
        {"wrong checksum", Errc::malformed, "L001:X,0409\r", CaptureFault::checksum,
         px3700::wire::ReplyStatus::bad_checksum},
        {"too short", Errc::malformed, "L001:X\r", CaptureFault::length,
         px3700::wire::ReplyStatus::bad_length},
        {"NUL inside", Errc::malformed, std::string("L001:X,\0,0408\r", 14), CaptureFault::nul,
         px3700::wire::ReplyStatus::nul_inside},
        {"adapter pulled", Errc::line_lost, "", CaptureFault::line_lost},
        {"cancelled", Errc::cancelled, "", CaptureFault::other},
    };
    for (const auto& c : cases) {
        px3700::host::TraceEvent e;
        e.direction = px3700::host::Direction::from_terminal;
        e.fault = c.fault;
        e.bytes = c.bytes;
        e.reason = static_cast<long>(c.reason);
        EXPECT_EQ(px3700::cli::FaultOf(e), c.expected) << c.name;
    }
}

// The records keep the distance of the line's own times (here a virtual
// clock's quarter of a second), from the wall-clock time of the first.
TEST(CaptureHook, RecordsKeepTheLinesTiming) {
    const std::string path = TempPath();
    {
        CaptureFile file(path);
        px3700::cli::CaptureHook hook(file);
        px3700::host::TraceEvent sent;
        sent.time = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        sent.terminal = 7;
        sent.bytes = "L007:I,0402\r";
        hook(sent);
        px3700::host::TraceEvent silence = sent;
        silence.time += std::chrono::milliseconds(250);
        silence.direction = px3700::host::Direction::from_terminal;
        silence.fault = px3700::host::Errc::timeout;
        silence.bytes = {};
        hook(silence);
        EXPECT_TRUE(hook.Ok());
    }
    const std::string bytes = Read(path);
    ::unlink(path.c_str());
    ASSERT_EQ(bytes.size(), 24u + 16 + 8 + 12 + 16 + 8);
    const auto micros = [&](std::size_t at) {
        std::uint64_t sec = 0, usec = 0;
        for (int i = 3; i >= 0; --i) {
            sec = sec << 8 | static_cast<unsigned char>(bytes[at + i]);
            usec = usec << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
        }
        return sec * 1000000 + usec;
    };
    EXPECT_EQ(micros(24 + 16 + 20) - micros(24), 250000u);
    EXPECT_EQ(bytes.substr(24 + 16 + 20 + 16, 8),
              std::string("\x01\x01\x00\x07\x01\x00\x00\x00", 8));
}

} // namespace
