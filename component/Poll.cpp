// The poll: transits, on-line card decisions and the passage.
#include <algorithm>
#include <cstring>

#include "Px3700.h"
#include "WireRecords.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;
using px3700::component::Copy;

namespace {

constexpr char kReplyError[] = "ERROR: SimpleInterrogration ERROR de RESPUESTA\n";
constexpr char kCardRequestOutOfRange[] = "ERROR ProcesaTarjeta: %s\n";

// A transit text holds at most 19 characters and its NUL.
constexpr std::size_t kTransitField = 20;

constexpr DWORD kPauseBeforePassageMs = 1000;

} // namespace

char* TPx3700::SimpleInterrogation(int terminal, char* reply) {
    char poll[BufferSize];
    Copy(poll, wire::commands::kPoll);
    EnviarComando(poll, terminal, reply);
    // A local error text holds ':' or ' ' here, so it falls to the last case.
    switch (reply[wire::kCodeIndex]) {
    case wire::codes::kAlarm:
        Verbose("Alarm\n");
        break;
    case wire::codes::kCardRequest:
        Verbose("Information to Request\n");
        // The verdict travels through buffers of its own: reply keeps the poll's.
        ProcesaTarjeta(terminal, reply);
        break;
    case wire::codes::kNothing:
        Verbose("No information to communicate\n");
        break;
    case wire::codes::kTransit: {
        Verbose("Transit to download\n");
        char texts[wire::kTransitFieldCount][kTransitField];
        const wire::TransitFields fields = wire::ParseTransit(reply);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A legal reply can carry a longer field: it reaches the host cut.
            const std::size_t kept = std::min(fields[i].size(), kTransitField - 1);
            std::memcpy(texts[i], fields[i].data(), kept);
            texts[i][kept] = '\0';
        }
        ProcesaTransito(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
        // The terminal keeps the transit until it is acknowledged, whatever the
        // host did with it; the reply to "U" replaces the transit in reply.
        char acknowledge[BufferSize];
        Copy(acknowledge, wire::commands::kAcknowledge);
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
    const wire::CardRequest request = wire::ParseCardRequest(reply);

    int TPR = 0;
    int PNR = 0;
    char message[BufferSize] = "";
    bool admitted = false;
    if (!request.fits32()) {
        // A value the handler's int cannot hold would reach it as another card:
        // such a request is refused without asking.
        Verbose(kCardRequestOutOfRange, reply);
    } else if (OnBuscaTarjeta) {
        admitted = OnBuscaTarjeta(terminal, static_cast<int>(request.FGA.value),
                                  static_cast<int>(request.TPA.value),
                                  static_cast<int>(request.CDA.value), &TPR, &PNR, message);
        // The handler may have filled all 80 bytes.
        message[BufferSize - 1] = '\0';
    }

    // A terminal waiting for a decision must get one: a message that would make
    // the verdict too long for the frame (or that carries a line break, which
    // would end the frame) is cut until the verdict can go out.
    char command[BufferSize];
    char answer[BufferSize];
    if (admitted) {
        wire::commands::FitAdmit(command, terminal, TPR, PNR, message);
        EnviarComando(command, terminal, answer);
        if (answer[wire::kCodeIndex] != wire::codes::kAccepted)
            return false; // nothing more: no refusal follows, the passage stays shut
        Sleep(kPauseBeforePassageMs);
        PassageOpening(terminal, wire::PassageDirection(request.FGA.value));
        return true;
    }
    wire::commands::FitRefuse(command, terminal, message);
    EnviarComando(command, terminal, answer);
    return answer[wire::kCodeIndex] == wire::codes::kAccepted;
}

bool TPx3700::PassageOpening(int terminal, int direction) {
    char command[BufferSize];
    wire::commands::FormatPassage(command, direction);
    char answer[BufferSize];
    EnviarComando(command, terminal, answer);
    return answer[wire::kCodeIndex] == wire::codes::kAccepted;
}
