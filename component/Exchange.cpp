// One framed command and its reply: framing, checksum, reading, validation and
// taking fields out of a reply.
#include <cstdint>
#include <cstring>

#include "Px3700.h"

namespace {

constexpr char kNotOpen[] = "ERROR: PX no abierto";
constexpr char kTimeout[] = "ERROR: Respuesta fuera de tiempo";
constexpr char kBadLength[] = "ERROR: Respuesta de longitud incorrecta";
constexpr char kTooLong[] = "ERROR: Comando demasiado largo";
constexpr char kLineBreak[] = "ERROR: Comando con fin de linea";

constexpr int kMaxReplyBytes = 75; // a reply's characters and its CR fit in 75 reads
constexpr int kMinReply = 11;
constexpr int kMaxReply = 74;
constexpr int kMaxEmptyReads = 10;

void Put(char* buffer, const char* text) {
    std::strncpy(buffer, text, TPx3700::BufferSize - 1);
    buffer[TPx3700::BufferSize - 1] = '\0';
}

// The frame of a command for a terminal, built in an area of BufferSize bytes;
// false when it would not fit with its NUL.
bool BuildFrame(TPx3700& px, const char* command, int terminal,
                char (&frame)[TPx3700::BufferSize]) {
    char part[TPx3700::BufferSize];
    if (FormatBuf(part, sizeof part, "L%03d:%s,", terminal, command) >= sizeof part)
        return false;
    const int checksum = px.GeneraChecksum(part);
    return FormatBuf(frame, sizeof frame, "%s%04d\r", part, checksum) < sizeof frame;
}

} // namespace

int TPx3700::GeneraChecksum(char* text) {
    // A 32-bit signed sum of signed bytes, wrapping as the terminal's does.
    std::uint32_t sum = 0;
    for (const char* p = text; *p != '\0'; ++p)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return static_cast<std::int32_t>(sum) % 10000;
}

bool TPx3700::CommandFits(const char* command, int terminal) {
    if (std::strpbrk(command, "\r\n") != nullptr)
        return false;
    char frame[BufferSize];
    return BuildFrame(*this, command, terminal, frame);
}

char* TPx3700::EnviarComando(char* command, int terminal, char* reply) {
    if (!open_) {
        Put(reply, kNotOpen);
        return reply;
    }
    // A CR or LF would end the frame early on the line.
    if (std::strpbrk(command, "\r\n") != nullptr) {
        Put(reply, kLineBreak);
        return reply;
    }
    char frame[BufferSize];
    if (!BuildFrame(*this, command, terminal, frame)) {
        Put(reply, kTooLong);
        return reply;
    }
    Verbose("\nEnviado: %s\n", frame);
    // Whatever is waiting is the rest of an earlier reply, never this one's.
    PurgeComm(port_, PURGE_RXCLEAR);
    DWORD written = 0;
    WriteFile(port_, frame, static_cast<DWORD>(std::strlen(frame)), &written, nullptr);
    return ObtenerRespuesta(reply);
}

char* TPx3700::ObtenerRespuesta(char* reply) {
    if (!open_) {
        Put(reply, kNotOpen);
        Verbose("Recibido: %s\n", reply);
        return reply;
    }
    int j = 0;
    int emptyReads = 0;
    while (j < kMaxReplyBytes) {
        DWORD got = 0;
        ReadFile(port_, reply + j, 1, &got, nullptr);
        if (got == 1) {
            if (reply[j] == '\r')
                break;
            ++j;
        } else if (++emptyReads == kMaxEmptyReads) {
            Put(reply, kTimeout);
            return reply;
        }
    }
    reply[j + 1] = '\0';
    if (j == kMaxReplyBytes)
        reply[j] = '\0';

    // A NUL inside the reply would end its text early, past what the checksum
    // covers: such a reply is not one of the terminal's, whatever its digits say.
    if (j < kMinReply || j > kMaxReply ||
        std::memchr(reply, '\0', static_cast<std::size_t>(j)) != nullptr) {
        Put(reply, kBadLength);
    } else {
        const char received0 = reply[j - 4];
        reply[j - 4] = '\0';
        const int checksum = GeneraChecksum(reply);
        reply[j - 4] = received0;
        char computed[8];
        const std::size_t len = FormatBuf(computed, sizeof computed, "%04d", checksum);
        if (len != 4 || std::memcmp(computed, reply + j - 4, 4) != 0) {
            char received[BufferSize];
            std::memcpy(received, reply, static_cast<std::size_t>(j) + 2);
            // Cut to the buffer when long: the head and the checksum always stay.
            FormatBuf(reply, BufferSize, "ERROR CHECKSUM: (%04d) - %s", checksum, received);
        }
    }
    Verbose("Recibido: %s\n", reply);
    return reply;
}

char* TPx3700::ObtenerParametro(char* text, int n, char* out) {
    const char* start = text;
    const char* p = text;
    int commas = 0;
    while (*p != '\0' && commas < n) {
        if (*p == ',' && ++commas < n)
            start = p + 1;
        ++p;
    }
    const long length = static_cast<long>(p - start) - 1;
    const std::size_t copied = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::memcpy(out, start, copied);
    out[copied] = '\0';
    return out;
}
