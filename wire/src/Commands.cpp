// The command texts of every operation.
#include "px3700/wire/Commands.h"

#include <initializer_list>

#include "TextWriter.h"
#include "px3700/wire/Frame.h"

namespace px3700::wire::commands {

namespace {

using detail::TextWriter;

// letter followed by ",%d" for each value.
std::size_t Values(char (&out)[kBufferSize], std::string_view letter,
                   std::initializer_list<int> values) {
    TextWriter w(out, sizeof out);
    w.Put(letter);
    for (int v : values) {
        w.Put(',');
        w.PutInt(v);
    }
    return w.Finish();
}

} // namespace

std::size_t FormatAdmit(char (&out)[kBufferSize], int TPR, int PNR,
                        std::string_view message) noexcept {
    TextWriter w(out, sizeof out);
    w.Put("R, ");
    w.PutInt(TPR);
    w.Put(", ");
    w.PutInt(PNR);
    w.Put(',');
    w.Put(message);
    return w.Finish();
}

std::size_t FormatRefuse(char (&out)[kBufferSize], std::string_view message) noexcept {
    TextWriter w(out, sizeof out);
    w.Put("C, 0,");
    w.Put(message);
    return w.Finish();
}

std::size_t FormatPassage(char (&out)[kBufferSize], int direction) noexcept {
    return Values(out, "P", {direction});
}

namespace {

// Cuts message from its end until build's command fits a frame for terminal.
template <class Build>
std::size_t Fit(char (&out)[kBufferSize], int terminal, std::string_view message, Build build) {
    std::size_t kept = message.size();
    for (;;) {
        const std::size_t length = build(message.substr(0, kept));
        if ((length < sizeof out && CommandFits(terminal, std::string_view(out, length))) ||
            kept == 0)
            return kept;
        --kept;
    }
}

} // namespace

std::size_t FitAdmit(char (&out)[kBufferSize], int terminal, int TPR, int PNR,
                     std::string_view message) noexcept {
    return Fit(out, terminal, message,
               [&](std::string_view m) { return FormatAdmit(out, TPR, PNR, m); });
}

std::size_t FitRefuse(char (&out)[kBufferSize], int terminal, std::string_view message) noexcept {
    return Fit(out, terminal, message, [&](std::string_view m) { return FormatRefuse(out, m); });
}

std::size_t FormatCardAdd(char (&out)[kBufferSize], const Card& c) noexcept {
    return Values(
        out, "A",
        {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD});
}

std::size_t FormatCardDelete(char (&out)[kBufferSize], int first, int second) noexcept {
    return Values(out, "D", {0, first, second});
}

std::size_t FormatMemoryWrite(char (&out)[kBufferSize], const MemoryConfig& m) noexcept {
    TextWriter w(out, sizeof out);
    w.Put("E,");
    w.PutInt(m.FMC);
    // MAC's place stays empty.
    w.Put(",,");
    w.PutInt(m.LFN);
    // NCR's place stays empty.
    w.Put(",,");
    w.PutInt(m.CMN);
    for (int v : {m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR}) {
        w.Put(',');
        w.PutInt(v);
    }
    return w.Finish();
}

std::size_t FormatPeriods(char (&out)[kBufferSize], int NumA, int NumB, std::string_view TextA,
                          std::string_view TextB, int NumC) noexcept {
    TextWriter w(out, sizeof out);
    w.Put("H,");
    w.PutInt(NumA);
    w.Put(',');
    w.PutInt(NumB);
    w.Put(',');
    w.Put(TextA);
    w.Put(',');
    w.Put(TextB);
    w.Put(',');
    w.PutInt(NumC);
    return w.Finish();
}

std::size_t FormatBandWrite(char (&out)[kBufferSize], const Band& b) noexcept {
    return Values(out, "F",
                  {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8});
}

std::size_t FormatParameters(char (&out)[kBufferSize], const Parameters& p) noexcept {
    return Values(out, "J",
                  {p.Item1, p.Item2, p.Item3, p.Item4, p.Item5, p.Item6, p.Item7, p.Item8});
}

std::size_t FormatClock(char (&out)[kBufferSize], const ClockSetting& c) noexcept {
    return Values(out, "K", {c.Item1, c.Item2, c.Item3, c.Item4, c.Item5, c.Item6});
}

std::size_t FormatTime(char (&out)[kBufferSize], const TimeSetting& t) noexcept {
    TextWriter w(out, sizeof out);
    w.Put('V');
    for (int v : {t.Item1, t.Item2, t.Item3, t.Item4, t.Item5, t.Item6, t.Item7}) {
        w.Put(',');
        w.PutInt(v);
    }
    w.Put(',');
    return w.Finish();
}

std::size_t FormatPrefixRead(char (&out)[kBufferSize], int NPR) noexcept {
    return Values(out, "G?", {NPR});
}

std::size_t FormatSystemMessage(char (&out)[kBufferSize], int IDmsg) noexcept {
    TextWriter w(out, sizeof out);
    w.Put("X?,");
    w.PutInt(IDmsg);
    w.Put(',');
    return w.Finish();
}

} // namespace px3700::wire::commands
