// One framed command and its reply: framing, checksum, reading, validation and
// taking fields out of a reply.
#include <cstring>
#include <string_view>

#include "Px3700.h"
#include "px3700/wire/Checksum.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;

namespace {

constexpr char kNotOpen[] = "ERROR: PX no abierto";
constexpr char kTimeout[] = "ERROR: Respuesta fuera de tiempo";
constexpr char kBadLength[] = "ERROR: Respuesta de longitud incorrecta";
constexpr char kTooLong[] = "ERROR: Comando demasiado largo";
constexpr char kLineBreak[] = "ERROR: Comando con fin de linea";

// Ten reads that bring no byte end a reply: about a minute on a silent line.
constexpr int kMaxEmptyReads = 10;

void Put(char* buffer, const char* text) {
    std::strncpy(buffer, text, TPx3700::BufferSize - 1);
    buffer[TPx3700::BufferSize - 1] = '\0';
}

} // namespace

int TPx3700::GeneraChecksum(char* text) {
    return wire::Checksum(text);
}

bool TPx3700::CommandFits(const char* command, int terminal) {
    return wire::CommandFits(terminal, command);
}

char* TPx3700::EnviarComando(char* command, int terminal, char* reply) {
    if (!open_) {
        Put(reply, kNotOpen);
        return reply;
    }
    char frame[BufferSize];
    std::size_t length = 0;
    switch (wire::BuildFrame(terminal, command, frame, length)) {
    case wire::FrameError::ok:
        break;
    case wire::FrameError::line_break:
        // A CR or LF would end the frame early on the line.
        Put(reply, kLineBreak);
        return reply;
    case wire::FrameError::too_long:
    case wire::FrameError::nul_inside: // a C string holds none before its end
        Put(reply, kTooLong);
        return reply;
    }
    Verbose("\nEnviado: %s\n", frame);
    // Whatever is waiting is the rest of an earlier reply, never this one's.
    PurgeComm(port_, PURGE_RXCLEAR);
    DWORD written = 0;
    WriteFile(port_, frame, static_cast<DWORD>(length), &written, nullptr);
    return ObtenerRespuesta(reply);
}

char* TPx3700::ObtenerRespuesta(char* reply) {
    if (!open_) {
        Put(reply, kNotOpen);
        Verbose("Recibido: %s\n", reply);
        return reply;
    }
    std::size_t j = 0;
    int emptyReads = 0;
    while (j < wire::kMaxReplyBytes) {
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
    if (j == wire::kMaxReplyBytes)
        reply[j] = '\0';

    switch (wire::ValidateReply(std::string_view(reply, j))) {
    case wire::ReplyStatus::ok:
        break;
    case wire::ReplyStatus::bad_length:
    // A NUL inside the reply would end its text early, past what the checksum
    // covers: such a reply is not one of the terminal's, whatever its digits say.
    case wire::ReplyStatus::nul_inside:
        Put(reply, kBadLength);
        break;
    case wire::ReplyStatus::bad_checksum: {
        const int checksum = wire::ReplyChecksum(std::string_view(reply, j));
        char received[BufferSize];
        std::memcpy(received, reply, j + 2);
        // Cut to the buffer when long: the head and the checksum always stay.
        FormatBuf(reply, BufferSize, "ERROR CHECKSUM: (%04d) - %s", checksum, received);
        break;
    }
    }
    Verbose("Recibido: %s\n", reply);
    return reply;
}

char* TPx3700::ObtenerParametro(char* text, int n, char* out) {
    const std::string_view field = wire::Field(text, n);
    if (!field.empty())
        std::memcpy(out, field.data(), field.size());
    out[field.size()] = '\0';
    return out;
}
