// The poll: transits, on-line card decisions and the passage.
#include <algorithm>
#include <cstring>

#include "Px3700.h"

namespace {

constexpr char kReplyError[] = "ERROR: SimpleInterrogration ERROR de RESPUESTA\n";

// A transit text holds at most 19 characters and its NUL.
constexpr std::size_t kTransitField = 20;
constexpr int kTransitFields = 7;
constexpr int kFirstTransitField = 2;

// Bit 3 of FGA picks the direction of the passage: set 1, clear 2.
constexpr int kDirectionBit = 0x08;
constexpr DWORD kPauseBeforePassageMs = 1000;

} // namespace

char* TPx3700::SimpleInterrogation(int terminal, char* reply) {
    char poll[] = "I";
    EnviarComando(poll, terminal, reply);
    // A local error text holds ':' or ' ' here, so it falls to the last case.
    switch (reply[5]) {
    case 'A':
        Verbose("Alarm\n");
        break;
    case 'H':
        Verbose("Information to Request\n");
        // The verdict travels through buffers of its own: reply keeps the poll's.
        ProcesaTarjeta(terminal, reply);
        break;
    case 'R':
        Verbose("No information to communicate\n");
        break;
    case 'T': {
        Verbose("Transit to download\n");
        char texts[kTransitFields][kTransitField];
        for (int i = 0; i < kTransitFields; ++i) {
            // A legal reply can carry a longer field: it reaches the host cut.
            char field[BufferSize];
            ObtenerParametro(reply, kFirstTransitField + i, field);
            const std::size_t kept = std::min(std::strlen(field), kTransitField - 1);
            std::memcpy(texts[i], field, kept);
            texts[i][kept] = '\0';
        }
        ProcesaTransito(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
        // The terminal keeps the transit until it is acknowledged, whatever the
        // host did with it; the reply to "U" replaces the transit in reply.
        char acknowledge[] = "U";
        EnviarComando(acknowledge, terminal, reply);
        break;
    }
    default:
        Verbose(kReplyError);
        break;
    }
    return reply;
}

void TPx3700::ProcesaTransito(char* FGT, char* TPT, char* CDT, char* O, char* DTT, char* CTT,
                              char* ETT) {
    Verbose("\nFGT %s\nTPT: %s\nCDT: %s\nO:  %s\nDTT: %s\nCTT: %s\nETT: %s\n", FGT, TPT, CDT, O,
            DTT, CTT, ETT);
    if (OnProcesaTransito)
        OnProcesaTransito(FGT, TPT, CDT, O, DTT, CTT, ETT);
}

bool TPx3700::ProcesaTarjeta(int terminal, char* reply) {
    Verbose("ProcesaTarjeta: %s", reply);
    const int FGA = static_cast<int>(FieldValue(reply, 2));
    const int TPA = static_cast<int>(FieldValue(reply, 3));
    const int CDA = static_cast<int>(FieldValue(reply, 4));

    int TPR = 0;
    int PNR = 0;
    char message[BufferSize] = "";
    bool admitted = false;
    if (OnBuscaTarjeta) {
        admitted = OnBuscaTarjeta(terminal, FGA, TPA, CDA, &TPR, &PNR, message);
        // The handler may have filled all 80 bytes.
        message[BufferSize - 1] = '\0';
    }

    // A terminal waiting for a decision must get one: a message that would make
    // the verdict too long for the frame (or that carries a line break, which
    // would end the frame) is cut until the verdict can go out.
    char command[BufferSize];
    auto cutToFit = [&](auto build) {
        std::size_t kept = std::strlen(message);
        while (!(build() < sizeof command && CommandFits(command, terminal)) && kept > 0)
            message[--kept] = '\0';
    };
    char answer[BufferSize];
    if (admitted) {
        cutToFit([&] {
            return FormatBuf(command, sizeof command, "%s, %d, %d,%s", "R", TPR, PNR, message);
        });
        EnviarComando(command, terminal, answer);
        if (answer[5] != 'X')
            return false; // nothing more: no refusal follows, the passage stays shut
        Sleep(kPauseBeforePassageMs);
        PassageOpening(terminal, (FGA & kDirectionBit) != 0 ? 1 : 2);
        return true;
    }
    cutToFit([&] { return FormatBuf(command, sizeof command, "%s, %d,%s", "C", 0, message); });
    EnviarComando(command, terminal, answer);
    return answer[5] == 'X';
}

bool TPx3700::PassageOpening(int terminal, int direction) {
    char command[BufferSize];
    FormatBuf(command, sizeof command, "%s,%d", "P", direction);
    char answer[BufferSize];
    EnviarComando(command, terminal, answer);
    return answer[5] == 'X';
}
