// The card memory: reading at the read position, the walk, adding and deleting.
#include <cstring>

#include "Px3700.h"
#include "WireRecords.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;
using px3700::component::Copy;
using px3700::component::FromWire;
using px3700::component::ToWire;

namespace {

const char* Bit(int flags, int value) {
    return (flags & value) != 0 ? "SI" : "NO";
}

} // namespace

bool TPx3700::ReadCardMemory(int terminal, TCard* card) {
    char command[BufferSize];
    Copy(command, wire::commands::kCardRead);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);

    // A local error text (index 0) or a refusal (reply code) holds no entry.
    if (LocalError(reply) || reply[wire::kCodeIndex] == wire::codes::kRefused) {
        Verbose("ERROR READ_CARD_MEMORY: %s\n", reply);
        return false;
    }
    // The no-card reply: nothing at the read position.
    if (wire::IsNoCard(reply))
        return false;

    *card = FromWire(wire::ParseCard(reply));

    Verbose("FLG: %ld\nTYP: %ld\nCDA: %ld\nPIN: %ld\nGIS: %ld\nMES: %ld\nANS: %ld\nORS: %ld\n"
            "MIS: %ld\nSES: %ld\nREV: %ld\nCRD: %ld\n",
            card->FLG, card->TYP, card->CDA, card->PIN, card->GIS, card->MES, card->ANS, card->ORS,
            card->MIS, card->SES, card->REV, card->CRD);
    Verbose("CARD_FLAG\n--------\n");
    Verbose("EXTERNAL READER:   %s\nINTERNAL READER:   %s\nFROM LEFT TO RIGHT:   %s\n"
            "FROM RIGHT TO LEFT   %s\n",
            Bit(card->FLG, wire::kFlgExternalReader), Bit(card->FLG, wire::kFlgInternalReader),
            Bit(card->FLG, wire::kFlgLeftToRight), Bit(card->FLG, wire::kFlgRightToLeft));
    return true;
}

void TPx3700::ReadEntireCardMemory(int terminal) {
    char first[BufferSize];
    Copy(first, wire::commands::kCardFirst);
    char next[BufferSize];
    Copy(next, wire::commands::kCardNext);
    char reply[BufferSize];

    EnviarComando(first, terminal, reply);
    // Only a local error stops the walk here; a refusal of "O?" does not.
    if (LocalError(reply)) {
        Verbose("ERROR FIRST_CARD: %s\n", reply);
        return;
    }

    TCard card{};
    for (int entries = 0; ReadCardMemory(terminal, &card);) {
        if (++entries == wire::kMaxCardWalk) {
            Verbose("ReadEntireCardMemory: stopped after %d entries\n", entries);
            return;
        }
        // Whatever "N?" gets, the next "A?" tells whether an entry follows.
        EnviarComando(next, terminal, reply);
    }
}

int TPx3700::EnterCardMemory(int terminal, TCard* card) {
    char command[BufferSize];
    const std::size_t length = wire::commands::FormatCardAdd(command, ToWire(*card));
    // Large values make the command longer than a frame holds: send nothing.
    if (length >= sizeof command || !CommandFits(command, terminal)) {
        Verbose("ERROR EnterCardMemory Command too long (%d characters), entry not sent",
                static_cast<int>(length));
        return 0;
    }

    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    if (reply[wire::kCodeIndex] == wire::codes::kAccepted)
        return static_cast<int>(FieldValue(reply, 2));
    if (reply[wire::kCodeIndex] != wire::codes::kRefused)
        return 0; // another reply code, or a local error text
    switch (reply[wire::kFirstDataIndex]) {
    case wire::reasons::kMemoryFull:
        Verbose("ERROR EnterCardMemory Memory full: %s", reply);
        return -6;
    case wire::reasons::kBelowMinimum:
        Verbose("ERROR EnterCardMemory Card code below acceptable minimum: %s", reply);
        return -8;
    default:
        Verbose("ERROR EnterCardMemory (SIN IDENTIFICAR): %s", reply);
        return 0;
    }
}

int TPx3700::DeleteCardMemory(int terminal, int first, int second) {
    char command[BufferSize];
    wire::commands::FormatCardDelete(command, first, second);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    return reply[wire::kCodeIndex] == wire::codes::kAccepted
               ? static_cast<int>(FieldValue(reply, 2))
               : 0;
}

int TPx3700::DeleteAllCardMemory(int terminal, int n) {
    return DeleteCardMemory(terminal, n, n);
}
