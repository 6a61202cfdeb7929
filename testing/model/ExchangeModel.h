// What one exchange must leave behind, worked out apart from the component's
// exchange: the outcome of a sequence of reads, the frame of a command, the field
// of a text, and the checks that every reply buffer and frame must pass. The
// checksum and the frame come from the protocol library, whose own tests hold
// them to literal frames; what is modelled here is the reading, the buffers and
// the messages. Shared by the robustness test and the fuzz targets; each check
// returns an empty text when all is well, or what went wrong.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "px3700/wire/Checksum.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"

namespace px3700::model {

constexpr std::size_t kReplyBuffer = px3700::wire::kBufferSize;
constexpr std::size_t kMaxFrame = kReplyBuffer - 1; // with its NUL the frame fills 80 bytes
constexpr int kEmptyRead = -1;                      // an item of a line: a read that brings nothing
constexpr int kMaxEmptyReads = 10;                  // the component's reading gives up at the tenth

inline int Checksum(const std::string& bytes) {
    return px3700::wire::Checksum(bytes);
}

// A checksum as "%04d" writes it.
inline std::string Digits(int checksum) {
    char text[px3700::wire::kMaxChecksumChars + 1];
    return std::string(text, px3700::wire::ChecksumText(checksum, text));
}

// Bytes made printable for a failure message.
inline std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

inline std::string Escaped(const std::vector<int>& items) {
    std::string out;
    for (const int item : items)
        out += item == kEmptyRead ? std::string("<empty>")
                                  : Escaped(std::string(1, static_cast<char>(item)));
    return out;
}

// The text that a buffer of `size` bytes holds, or why it holds none.
inline bool TextIn(const char* buffer, std::size_t size, std::string& text) {
    const void* nul = std::memchr(buffer, '\0', size);
    if (nul == nullptr)
        return false;
    text.assign(buffer, static_cast<const char*>(nul));
    return true;
}

// What every reply buffer holds after an exchange, whatever came on the line:
// one text within 80 bytes that is either an accepted reply (11 to 74 characters,
// the last four its checksum, then a CR) or a local error text.
inline std::string ReplyBufferFault(const char* buffer) {
    std::string text;
    if (!TextIn(buffer, kReplyBuffer, text))
        return "no NUL within the 80 bytes of the reply buffer";
    if (text.compare(0, 5, "ERROR") == 0) {
        if (text.size() < 6 || (text[5] != ':' && text[5] != ' '))
            return "error text without ':' or ' ' at index 5: " + Escaped(text);
        return {};
    }
    const std::size_t n = text.size();
    if (n < px3700::wire::kMinReply + 1 || n > px3700::wire::kMaxReply + 1)
        return "accepted reply of " + std::to_string(n) + " bytes: " + Escaped(text);
    if (text.find('\r') != n - 1)
        return "accepted reply without a single final CR: " + Escaped(text);
    const std::string digits = Digits(Checksum(text.substr(0, n - 5)));
    if (text.compare(n - 5, 4, digits) != 0)
        return "accepted reply whose checksum is " + digits + ": " + Escaped(text);
    return {};
}

// How an exchange must end for what the terminal gives, read by read.
struct Outcome {
    enum Kind { NotOpen, Timeout, BadLength, BadChecksum, Accepted } kind = NotOpen;
    std::string received;     // the bytes before the CR, when one came
    int checksum = 0;         // of received without its last four, for BadChecksum
    std::size_t consumed = 0; // items read from the line; the rest stays on it
};

inline Outcome ReadOutcome(const std::vector<int>& items, bool open) {
    Outcome out;
    if (!open)
        return out;
    std::size_t next = 0;
    int empty = 0;
    bool cr = false;
    while (out.received.size() < px3700::wire::kMaxReplyBytes) {
        const int item = next < items.size() ? items[next++] : kEmptyRead;
        out.consumed = next;
        if (item == kEmptyRead) {
            if (++empty == kMaxEmptyReads) {
                out.kind = Outcome::Timeout;
                return out;
            }
        } else if (item == '\r') {
            cr = true;
            break;
        } else {
            out.received += static_cast<char>(item);
        }
    }
    const std::size_t j = out.received.size();
    if (!cr || j < px3700::wire::kMinReply || j > px3700::wire::kMaxReply) {
        out.kind = Outcome::BadLength;
        return out;
    }
    out.checksum = Checksum(out.received.substr(0, j - 4));
    out.kind = out.received.compare(j - 4, 4, Digits(out.checksum)) == 0 ? Outcome::Accepted
                                                                         : Outcome::BadChecksum;
    return out;
}

// Where the reply buffer differs from what the outcome asks for. A checksum
// error text holds as much of the received text as 79 characters leave room for.
inline std::string OutcomeFault(const Outcome& expected, const char* buffer) {
    std::string text;
    if (!TextIn(buffer, kReplyBuffer, text))
        return "no NUL within the 80 bytes of the reply buffer";
    std::string want;
    switch (expected.kind) {
    case Outcome::NotOpen:
        want = "ERROR: PX no abierto";
        break;
    case Outcome::Timeout:
        want = "ERROR: Respuesta fuera de tiempo";
        break;
    case Outcome::BadLength:
        want = "ERROR: Respuesta de longitud incorrecta";
        break;
    case Outcome::BadChecksum: {
        want = "ERROR CHECKSUM: (" + Digits(expected.checksum) + ") - " + expected.received + "\r";
        want = want.substr(0, kMaxFrame);
        break;
    }
    case Outcome::Accepted:
        want = expected.received + "\r";
        break;
    }
    // A NUL among the received bytes would cut an accepted reply short, and
    // what a checksum over them means is not settled: such a reply must be
    // refused, with any local error text.
    const bool holdsNul = expected.received.find('\0') != std::string::npos;
    if (holdsNul && (expected.kind == Outcome::Accepted || expected.kind == Outcome::BadChecksum)) {
        if (text.compare(0, 5, "ERROR") != 0)
            return "a reply holding a NUL left \"" + Escaped(text) + "\", not an error text";
        return {};
    }
    if (text != want)
        return "buffer holds \"" + Escaped(text) + "\", expected \"" + Escaped(want) + "\"";
    return {};
}

// The messages of one exchange: EnviarComando reports the frame (sent is the
// frame, or empty for ObtenerRespuesta called alone) and then the text that it
// leaves, except after a time-out; on a closed port only ObtenerRespuesta called
// alone reports anything.
inline std::vector<std::string> ExpectedMessages(const std::string& sent, const Outcome::Kind kind,
                                                 const char* buffer) {
    std::vector<std::string> messages;
    if (!sent.empty() && kind == Outcome::NotOpen)
        return messages;
    if (!sent.empty())
        messages.push_back("\nEnviado: " + sent + "\n");
    if (kind != Outcome::Timeout)
        messages.push_back("Recibido: " + std::string(buffer) + "\n");
    return messages;
}

// The frame of a command for a terminal, or empty when it would not fit in 79
// bytes or would hold a CR or LF before its end.
inline std::string FrameOf(const std::string& command, int terminal) {
    char frame[px3700::wire::kBufferSize];
    std::size_t length = 0;
    if (px3700::wire::BuildFrame(terminal, command, frame, length) != px3700::wire::FrameError::ok)
        return {};
    return std::string(frame, length);
}

// What every written frame must be: at most 79 bytes, ending with its only CR,
// with no LF.
inline std::string FrameFault(const std::string& frame) {
    if (frame.size() > kMaxFrame)
        return "frame of " + std::to_string(frame.size()) + " bytes: " + Escaped(frame);
    if (frame.empty() || frame.find_first_of("\r\n") != frame.size() - 1)
        return "frame with a CR or LF before its end: " + Escaped(frame);
    return {};
}

// Field n (from 1) of a text: between the (n-1)-th and the n-th comma, or past
// the last comma the rest without its final character; empty below 1.
inline std::string FieldOf(const std::string& text, long long n) {
    if (n < 1)
        return {};
    std::size_t start = 0;
    for (long long k = 1; k < n; ++k) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            return start < text.size() ? text.substr(start, text.size() - start - 1)
                                       : std::string();
        start = comma + 1;
    }
    const std::size_t comma = text.find(',', start);
    if (comma != std::string::npos)
        return text.substr(start, comma - start);
    return start < text.size() ? text.substr(start, text.size() - start - 1) : std::string();
}

} // namespace px3700::model
