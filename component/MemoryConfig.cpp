// The memory configuration: reading and writing it.
#include "Px3700.h"
#include "WireRecords.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;
using px3700::component::Copy;
using px3700::component::FromWire;
using px3700::component::ToWire;

RMem* TPx3700::ReadMemoryCFG(int terminal, RMem* mem) {
    char command[BufferSize];
    Copy(command, wire::commands::kMemoryRead);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);

    // A local error text (index 0) or a refusal (reply code) holds no
    // configuration: the caller's record, which it may write back, stays as it was.
    const bool failed = LocalError(reply) || reply[wire::kCodeIndex] == wire::codes::kRefused;
    if (!failed)
        *mem = FromWire(wire::ParseMemoryConfig(reply));
    Verbose("%s\n", reply);
    if (failed)
        return mem;
    Verbose("FMC: %d\nMAC: %d\nLFN: %d\nNCR: %d\nCMN: %d\nCMX: %d\nNBN: %d\nNMP: %d\nNFA: %d\n"
            "RMS: %d\nMCA: %d\nMCR: %d\n",
            mem->FMC, mem->MAC, mem->LFN, mem->NCR, mem->CMN, mem->CMX, mem->NBN, mem->NMP,
            mem->NFA, mem->RMS, mem->MCA, mem->MCR);
    return mem;
}

bool TPx3700::ConfigureMemory(int terminal, RMem* mem) {
    const int bothFlags = wire::kFmcLongCodes | wire::kFmcMiniMemory;
    if ((mem->FMC & bothFlags) == bothFlags) {
        Verbose("Error ConfigureMemory: FMC_LONG_CODES y FMC_MINI_MEMORY son incompatibles");
        return false;
    }

    // MAC and NCR are the terminal's own: their places stay empty. A command that
    // large values make too long (or cut here) is refused by the exchange with a
    // local error text, and so answered false below.
    char command[BufferSize];
    wire::commands::FormatMemoryWrite(command, ToWire(*mem));
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);

    if (reply[wire::kCodeIndex] == wire::codes::kRefused) {
        Verbose("ERROR ConfigureMemory: MEMORY IS FULL \xF3 PAMARETERS ARE INCORRECT");
        return false;
    }
    if (reply[wire::kCodeIndex] != wire::codes::kAccepted)
        return false; // another reply code, or a local error text

    const int v = static_cast<int>(FieldValue(reply, 2));
    Verbose("ConfigureMemory: ");
    switch (v) {
    case 0:
        Verbose("Memory not affected");
        break;
    case 1:
        Verbose("Transit memory");
        break;
    case 2:
        Verbose("Transit memory + personal messages memory");
        break;
    case 3:
        Verbose("Transit memory + personal messages memory + periods");
        break;
    default:
        Verbose("Card Memory [ %d ]", v);
        break;
    }
    return true;
}
