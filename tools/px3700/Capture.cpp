/*
 * Builds a packet-capture file one flushed record at a time. The constructor opens the file and
 * writes the 24-byte file header; each Write then adds a 16-byte record header and the payload
 * that CapturePayload lays out. The pcap fields go out little-endian through Put16 and Put32,
 * while the terminal number inside the payload is big-endian. A failed write sets failed_, after
 * which Write refuses further records.
 */
#include "Capture.h"

#include <cerrno>
#include <system_error>

namespace px3700::cli {

namespace {

// The pcap file header: magic (microsecond timestamps), version 2.4, zone 0,
// accuracy 0, snapshot length, link type.
constexpr std::uint32_t kMagic = 0xa1b2c3d4;
constexpr std::uint16_t kMajor = 2, kMinor = 4;
constexpr std::uint32_t kSnapLength = 65535;

void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
// Low half first, so kMagic goes out as the bytes d4 c3 b2 a1 whatever the host's own byte order.
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

std::string CapturePayload(const CaptureRecord& r) {
    std::string out;
    out += static_cast<char>(kCaptureVersion);
    out += static_cast<char>(r.toTerminal ? 0 : 1);
    // The range is checked before the cast: a plain cast would turn 65536 into terminal 0.
    // Negative numbers and those from 0xFFFF up become kUnknownTerminal.
    const std::uint16_t terminal = r.terminal >= 0 && r.terminal < kUnknownTerminal
                                       ? static_cast<std::uint16_t>(r.terminal)
                                       : kUnknownTerminal;
    out += static_cast<char>(terminal >> 8); // big-endian, as the dissector reads it
    out += static_cast<char>(terminal & 0xFF);
    out += static_cast<char>(r.fault);
    out += r.code;
    // The two reserved bytes bring the header to kCaptureHeaderSize: 1 + 1 + 2 + 1 + 1 + 2 = 8.
    out += '\0';
    out += '\0';
    out.append(r.bytes.data(), r.bytes.size());
    return out;
}

CaptureFile::CaptureFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr)
        throw std::system_error(errno, std::generic_category(), path);
    std::string header; // little-endian, as the magic tells a reader
    Put32(header, kMagic);
    Put16(header, kMajor);
    Put16(header, kMinor);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, kSnapLength);
    Put32(header, kCaptureLinkType);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() ||
        std::fflush(file_) != 0) {
        // The error is saved first because fclose may change errno. The file is closed here since
        // a constructor that throws never gets its destructor run.
        const int error = errno;
        std::fclose(file_);
        file_ = nullptr;
        throw std::system_error(error, std::generic_category(), path);
    }
}

CaptureFile::~CaptureFile() {
    if (file_ != nullptr)
        std::fclose(file_);
}

bool CaptureFile::Write(const CaptureRecord& r) {
    if (failed_ || file_ == nullptr)
        return false;
    const std::string payload = CapturePayload(r);
    const auto since = r.time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The part below one second: 12.345678 s is stored as 12 and 345678.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds);
    std::string record;
    Put32(record, static_cast<std::uint32_t>(seconds.count()));
    Put32(record, static_cast<std::uint32_t>(micros.count()));
    // Captured length, then original length: equal, as the payload is never cut to kSnapLength.
    Put32(record, static_cast<std::uint32_t>(payload.size()));
    Put32(record, static_cast<std::uint32_t>(payload.size()));
    record += payload;
    failed_ = std::fwrite(record.data(), 1, record.size(), file_) != record.size() ||
              std::fflush(file_) != 0;
    return !failed_;
}

} // namespace px3700::cli
