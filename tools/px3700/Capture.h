// --capture FILE.pcap: every frame and reply of the line, and every fault, in a
// packet-capture file that Wireshark and tshark open, dissected by
// tools/wireshark/px3700.lua.
//
// The file is a classic pcap file (microsecond timestamps, link type
// DLT_USER0 = 147). Each record holds the time of the event, then this header
// and the bytes as they went over the line (CR included):
//
//   offset  size  what
//   0       1     header version, 1
//   1       1     direction: 0 host to terminal, 1 terminal to host
//   2       2     terminal number, big-endian (0xFFFF: not known)
//   4       1     fault: 0 none, 1 time-out, 2 checksum, 3 length, 4 NUL in the
//                 reply, 5 line lost, 6 refused by the terminal, 7 other
//   5       1     the reply's code (index 5 of the reply), 0 for none
//   6       2     reserved, 0
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace px3700::cli {

constexpr std::uint32_t kCaptureLinkType = 147; // DLT_USER0
constexpr std::size_t kCaptureHeaderSize = 8;
constexpr std::uint8_t kCaptureVersion = 1;
constexpr std::uint16_t kUnknownTerminal = 0xFFFF;

enum class CaptureFault : std::uint8_t {
    none = 0,
    timeout = 1,
    checksum = 2,
    length = 3,
    nul = 4,
    line_lost = 5,
    refused = 6,
    other = 7,
};

struct CaptureRecord {
    std::chrono::system_clock::time_point time;
    bool toTerminal = true;
    int terminal = 0;
    std::string_view bytes;
    CaptureFault fault = CaptureFault::none;
    char code = '\0';
};

class CaptureFile {
public:
    // Creates (truncates) the file and writes the pcap header. Throws
    // std::system_error with the path and the system's reason.
    explicit CaptureFile(const std::string& path);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Appends one record and flushes it, so that a capture cut short by a
    // signal still opens. Returns false when the write failed (the file is
    // then no longer written).
    bool Write(const CaptureRecord& record);

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The bytes of one record (the header and the data, without the pcap record
// header): what the dissector reads.
std::string CapturePayload(const CaptureRecord& record);

} // namespace px3700::cli
