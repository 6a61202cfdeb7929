// The capture file: a pcap file that Wireshark opens, one record per frame,
// reply or fault, each behind the line's own header.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "Capture.h"

namespace {

using px3700host::CaptureFault;
using px3700host::CaptureFile;
using px3700host::CaptureRecord;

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
    EXPECT_EQ(px3700host::CapturePayload(r),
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

} // namespace
