// What the poll tests look at besides the line: the texts the poll reports of its
// own and the events it raises, with how many frames had gone out at the time.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedLine.h"

namespace px3700::testing {

// The reported texts without the exchange's own "Enviado"/"Recibido" texts.
inline std::vector<std::string> OwnTexts(const std::vector<std::string>& messages) {
    return WithoutExchangeReports(messages);
}

// A reply as the terminal sends it: the body with its checksum and CR.
inline px3700::testing::Reply Body(const std::string& body) {
    return px3700::testing::Bytes(Framed(body));
}

struct CardCall {
    int ID, FGA, TPA, CDA;
    int TPR, PNR;        // as the handler found them
    std::string message; // as the handler found it
    std::size_t framesBefore;
    bool operator==(const CardCall& o) const {
        return ID == o.ID && FGA == o.FGA && TPA == o.TPA && CDA == o.CDA && TPR == o.TPR &&
               PNR == o.PNR && message == o.message && framesBefore == o.framesBefore;
    }
};

struct TransitCall {
    std::vector<std::string> texts; // FGT, TPT, CDT, O, DTT, CTT, ETT
    std::size_t framesBefore;
    bool operator==(const TransitCall& o) const {
        return texts == o.texts && framesBefore == o.framesBefore;
    }
};

inline std::ostream& operator<<(std::ostream& os, const CardCall& c) {
    return os << "{ID " << c.ID << ", FGA " << c.FGA << ", TPA " << c.TPA << ", CDA " << c.CDA
              << ", TPR " << c.TPR << ", PNR " << c.PNR << ", message \"" << c.message
              << "\", after " << c.framesBefore << " frames}";
}
inline std::ostream& operator<<(std::ostream& os, const TransitCall& t) {
    os << "{";
    for (const std::string& text : t.texts)
        os << "\"" << text << "\" ";
    return os << "after " << t.framesBefore << " frames}";
}

// The host's answer to a card request. A constructor, not an aggregate: GCC 12 at
// -O3 takes the tables of cases that hold one for maybe-uninitialized otherwise.
struct Decision {
    enum Kind { NoHandler, Refuse, Admit };
    Decision(Kind k = NoHandler, int tpr = 0, int pnr = 0, std::string text = {})
        : kind(k), TPR(tpr), PNR(pnr), message(std::move(text)) {}
    Kind kind;
    int TPR;
    int PNR;
    std::string message;
};

// Records the events of a component on a scripted line.
class PollRecorder {
public:
    PollRecorder(ScriptedLine& line, const Decision& decision, bool transitHandler = true)
        : line_(line), decision_(decision) {
        if (transitHandler)
            line.px.OnProcesaTransito = [this](char* FGT, char* TPT, char* CDT, char* O, char* DTT,
                                               char* CTT, char* ETT) {
                transits.push_back(
                    {{FGT, TPT, CDT, O, DTT, CTT, ETT}, line_.port->WrittenFrames().size()});
            };
        if (decision.kind != Decision::NoHandler)
            line.px.OnBuscaTarjeta = [this](int ID, int FGA, int TPA, int CDA, int* TPR, int* PNR,
                                            char* message) {
                cards.push_back(
                    {ID, FGA, TPA, CDA, *TPR, *PNR, message, line_.port->WrittenFrames().size()});
                *TPR = decision_.TPR;
                *PNR = decision_.PNR;
                std::snprintf(message, 80, "%s", decision_.message.c_str());
                return decision_.kind == Decision::Admit;
            };
    }

    std::vector<CardCall> cards;
    std::vector<TransitCall> transits;

private:
    ScriptedLine& line_;
    Decision decision_;
};

} // namespace px3700::testing
