// Personal and system messages. A personal message reaches the host only as the
// dump text; a system message is the terminal's reply, left whole.
#include "Px3700.h"
#include "WireRecords.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;
using px3700::component::Copy;

namespace {

constexpr char kSystemMessageRefused[] = "ERROR ReadSystemMessage: IDmsg fuera de RANGO";
constexpr char kMessagesStopped[] = "ReadAllPersonalMessage: stopped after %d messages\n";

} // namespace

bool TPx3700::ReadPersonalMessage(int terminal) {
    char command[BufferSize];
    Copy(command, wire::commands::kMessageRead);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    // The dump goes out whatever came back, so the host sees every reply.
    const wire::PersonalMessage m = wire::ParsePersonalMessage(reply);
    Verbose("TPM: %d\nCDM: %d\nMSU: %d\n-------\n", m.TPM, m.CDM, m.MSU);
    if (LocalError(reply))
        return false;
    // 'X' says no message is left; a refusal delivers none either, and taking
    // it as one would keep the walk below asking a refusing terminal for ever.
    const char code = reply[wire::kCodeIndex];
    return code != wire::codes::kAccepted && code != wire::codes::kRefused;
}

void TPx3700::ReadAllPersonalMessage(int terminal) {
    char command[BufferSize];
    Copy(command, wire::commands::kMessagesStart);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    if (reply[wire::kCodeIndex] != wire::codes::kAccepted)
        return;
    // The terminal ends the walk with a "Y?" that delivers nothing, or fails; a
    // terminal that never does is left after as many messages as any could hold.
    for (int messages = 0; ReadPersonalMessage(terminal);) {
        if (++messages == wire::kMaxMessages) {
            Verbose(kMessagesStopped, messages);
            return;
        }
        char next[BufferSize];
        Copy(next, wire::commands::kMessageNext);
        EnviarComando(next, terminal, reply); // its reply tells nothing more
    }
}

char* TPx3700::ReadSystemMessages(int terminal, int IDmsg, char* reply) {
    char command[BufferSize];
    // The command ends in a comma of its own: the frame has two before the checksum.
    wire::commands::FormatSystemMessage(command, IDmsg);
    EnviarComando(command, terminal, reply);
    // A local error text never holds 'E' at index 5, so it stays as it is.
    if (reply[wire::kCodeIndex] == wire::codes::kRefused)
        FormatBuf(reply, BufferSize, "%s", kSystemMessageRefused);
    return reply;
}
