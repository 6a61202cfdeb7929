// The card memory: reading at the read position, the walk, adding and deleting.
#include <cstddef>

#include "Px3700.h"

namespace {

// The twelve values of an entry, in the order of the terminal's fields: element k
// (from 0) sits in field k + 2 of the reply to "A?" and of the add command.
constexpr int TCard::*kCardElements[] = {&TCard::FLG, &TCard::TYP, &TCard::CDA, &TCard::PIN,
                                         &TCard::GIS, &TCard::MES, &TCard::ANS, &TCard::ORS,
                                         &TCard::MIS, &TCard::SES, &TCard::REV, &TCard::CRD};

// A terminal's card memory holds far fewer; this only stops a terminal that
// never gives the no-card reply from holding the caller for ever.
constexpr int kMaxWalkEntries = 65536;

const char* Bit(int flags, int value) {
    return (flags & value) != 0 ? "SI" : "NO";
}

} // namespace

bool TPx3700::ReadCardMemory(int terminal, TCard* card) {
    char command[BufferSize] = "A?";
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);

    // A local error text (index 0) or a refusal (reply code) holds no entry.
    if (LocalError(reply) || reply[5] == 'E') {
        Verbose("ERROR READ_CARD_MEMORY: %s\n", reply);
        return false;
    }
    // The no-card reply: nothing at the read position.
    if (reply[5] == 'X' && reply[7] == '1')
        return false;

    for (int k = 0; k < 12; ++k)
        card->*kCardElements[k] = static_cast<int>(FieldValue(reply, k + 2));

    Verbose("FLG: %ld\nTYP: %ld\nCDA: %ld\nPIN: %ld\nGIS: %ld\nMES: %ld\nANS: %ld\nORS: %ld\n"
            "MIS: %ld\nSES: %ld\nREV: %ld\nCRD: %ld\n",
            card->FLG, card->TYP, card->CDA, card->PIN, card->GIS, card->MES, card->ANS, card->ORS,
            card->MIS, card->SES, card->REV, card->CRD);
    Verbose("CARD_FLAG\n--------\n");
    Verbose("EXTERNAL READER:   %s\nINTERNAL READER:   %s\nFROM LEFT TO RIGHT:   %s\n"
            "FROM RIGHT TO LEFT   %s\n",
            Bit(card->FLG, 8), Bit(card->FLG, 4), Bit(card->FLG, 2), Bit(card->FLG, 1));
    return true;
}

void TPx3700::ReadEntireCardMemory(int terminal) {
    char first[BufferSize] = "O?";
    char next[BufferSize] = "N?";
    char reply[BufferSize];

    EnviarComando(first, terminal, reply);
    // Only a local error stops the walk here; a refusal of "O?" does not.
    if (LocalError(reply)) {
        Verbose("ERROR FIRST_CARD: %s\n", reply);
        return;
    }

    TCard card{};
    for (int entries = 0; ReadCardMemory(terminal, &card);) {
        if (++entries == kMaxWalkEntries) {
            Verbose("ReadEntireCardMemory: stopped after %d entries\n", entries);
            return;
        }
        // Whatever "N?" gets, the next "A?" tells whether an entry follows.
        EnviarComando(next, terminal, reply);
    }
}

int TPx3700::EnterCardMemory(int terminal, TCard* card) {
    char command[BufferSize];
    const std::size_t length =
        FormatBuf(command, sizeof command, "%s,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", "A", card->FLG,
                  card->TYP, card->CDA, card->PIN, card->GIS, card->MES, card->ANS, card->ORS,
                  card->MIS, card->SES, card->REV, card->CRD);
    // Large values make the command longer than a frame holds: send nothing.
    if (length >= sizeof command || !CommandFits(command, terminal)) {
        Verbose("ERROR EnterCardMemory Command too long (%d characters), entry not sent",
                static_cast<int>(length));
        return 0;
    }

    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    if (reply[5] == 'X')
        return static_cast<int>(FieldValue(reply, 2));
    if (reply[5] != 'E')
        return 0; // another reply code, or a local error text
    switch (reply[7]) {
    case '6':
        Verbose("ERROR EnterCardMemory Memory full: %s", reply);
        return -6;
    case '8':
        Verbose("ERROR EnterCardMemory Card code below acceptable minimum: %s", reply);
        return -8;
    default:
        Verbose("ERROR EnterCardMemory (SIN IDENTIFICAR): %s", reply);
        return 0;
    }
}

int TPx3700::DeleteCardMemory(int terminal, int first, int second) {
    char command[BufferSize];
    FormatBuf(command, sizeof command, "%s,0,%d,%d", "D", first, second);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    return reply[5] == 'X' ? static_cast<int>(FieldValue(reply, 2)) : 0;
}

int TPx3700::DeleteAllCardMemory(int terminal, int n) {
    return DeleteCardMemory(terminal, n, n);
}
