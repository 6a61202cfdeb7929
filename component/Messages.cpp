// Personal and system messages. A personal message reaches the host only as the
// dump text; a system message is the terminal's reply, left whole.
#include "Px3700.h"

namespace {

constexpr char kSystemMessageRefused[] = "ERROR ReadSystemMessage: IDmsg fuera de RANGO";

} // namespace

bool TPx3700::ReadPersonalMessage(int terminal) {
    char command[BufferSize] = "Y?";
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    // The dump goes out whatever came back, so the host sees every reply.
    const int TPM = static_cast<int>(FieldValue(reply, 2));
    const int CDM = static_cast<int>(FieldValue(reply, 3));
    const int MSU = static_cast<int>(FieldValue(reply, 4));
    Verbose("TPM: %d\nCDM: %d\nMSU: %d\n-------\n", TPM, CDM, MSU);
    if (LocalError(reply))
        return false;
    // 'X' says no message is left; a refusal delivers none either, and taking
    // it as one would keep the walk below asking a refusing terminal for ever.
    return reply[5] != 'X' && reply[5] != 'E';
}

void TPx3700::ReadAllPersonalMessage(int terminal) {
    char command[BufferSize] = "B?";
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    if (reply[5] != 'X')
        return;
    // Only the terminal ends the walk: a "Y?" that delivers nothing, or fails.
    while (ReadPersonalMessage(terminal)) {
        char next[BufferSize] = "D?";
        EnviarComando(next, terminal, reply); // its reply tells nothing more
    }
}

char* TPx3700::ReadSystemMessages(int terminal, int IDmsg, char* reply) {
    char command[BufferSize];
    // The command ends in a comma of its own: the frame has two before the checksum.
    FormatBuf(command, sizeof command, "%s,%d,", "X?", IDmsg);
    EnviarComando(command, terminal, reply);
    // A local error text never holds 'E' at index 5, so it stays as it is.
    if (reply[5] == 'E')
        FormatBuf(reply, BufferSize, "%s", kSystemMessageRefused);
    return reply;
}
