// The command texts of every operation.
#include "px3700/wire/Commands.h"

#include <initializer_list>

#include "TextWriter.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Reply.h"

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
    w.Put(kAdmitName);
    w.Put(", ");
    w.PutInt(TPR);
    w.Put(", ");
    w.PutInt(PNR);
    w.Put(',');
    w.Put(message);
    return w.Finish();
}

std::size_t FormatRefuse(char (&out)[kBufferSize], std::string_view message) noexcept {
    TextWriter w(out, sizeof out);
    w.Put(kRefuseName);
    w.Put(", 0,");
    w.Put(message);
    return w.Finish();
}

std::size_t FormatPassage(char (&out)[kBufferSize], int direction) noexcept {
    return Values(out, kPassageName, {direction});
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
        out, kCardAddName,
        {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD});
}

std::size_t FormatCardDelete(char (&out)[kBufferSize], int first, int second) noexcept {
    return Values(out, kCardDeleteName, {0, first, second});
}

std::size_t FormatMemoryWrite(char (&out)[kBufferSize], const MemoryConfig& m) noexcept {
    TextWriter w(out, sizeof out);
    w.Put(kMemoryWriteName);
    w.Put(',');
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
    w.Put(kPeriodsName);
    w.Put(',');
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
    return Values(out, kBandWriteName,
                  {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8});
}

std::size_t FormatParameters(char (&out)[kBufferSize], const Parameters& p) noexcept {
    return Values(out, kParametersName,
                  {p.Item1, p.Item2, p.Item3, p.Item4, p.Item5, p.Item6, p.Item7, p.Item8});
}

std::size_t FormatClock(char (&out)[kBufferSize], const ClockSetting& c) noexcept {
    return Values(out, kClockName, {c.Item1, c.Item2, c.Item3, c.Item4, c.Item5, c.Item6});
}

std::size_t FormatTime(char (&out)[kBufferSize], const TimeSetting& t) noexcept {
    TextWriter w(out, sizeof out);
    w.Put(kTimeName);
    for (int v : {t.Item1, t.Item2, t.Item3, t.Item4, t.Item5, t.Item6, t.Item7}) {
        w.Put(',');
        w.PutInt(v);
    }
    w.Put(',');
    return w.Finish();
}

std::size_t FormatPrefixRead(char (&out)[kBufferSize], int NPR) noexcept {
    return Values(out, kPrefixReadName, {NPR});
}

std::size_t FormatSystemMessage(char (&out)[kBufferSize], int IDmsg) noexcept {
    TextWriter w(out, sizeof out);
    w.Put(kSystemMessageName);
    w.Put(',');
    w.PutInt(IDmsg);
    w.Put(',');
    return w.Finish();
}

namespace {

// What each command can get back; "XE" (done, refused) is what most can.
struct Answers {
    std::string_view name;
    std::string_view codes;
};
constexpr char kDoneOrRefused[] = {codes::kAccepted, codes::kRefused, '\0'};
constexpr char kPollCodes[] = {codes::kAlarm,
                               codes::kCardRequest,
                               codes::kNothing,
                               codes::kTransit,
                               codes::kAccepted,
                               codes::kRefused,
                               '\0'};
constexpr char kEntryCodes[] = {codes::kEntry, codes::kAccepted, codes::kRefused, '\0'};
constexpr char kMessageCodes[] = {codes::kMessage, codes::kAccepted, codes::kRefused, '\0'};

constexpr Answers kAnswers[] = {
    {kPoll, kPollCodes},
    {kAcknowledge, kDoneOrRefused},
    {kAdmitName, kDoneOrRefused},
    {kRefuseName, kDoneOrRefused},
    {kPassageName, kDoneOrRefused},
    {kCardRead, kEntryCodes},
    {kCardFirst, kDoneOrRefused},
    {kCardNext, kDoneOrRefused},
    {kCardAddName, kDoneOrRefused},
    {kCardDeleteName, kDoneOrRefused},
    {kMemoryRead, kDoneOrRefused},
    {kMemoryWriteName, kDoneOrRefused},
    {kPeriodsName, kDoneOrRefused},
    {kBandWriteName, kDoneOrRefused},
    {kBandRead, kDoneOrRefused},
    {kParametersName, kDoneOrRefused},
    {kClockName, kDoneOrRefused},
    {kTimeName, kDoneOrRefused},
    {kPrefixReadName, kDoneOrRefused},
    {kMessagesStart, kDoneOrRefused},
    {kMessageRead, kMessageCodes},
    {kMessageNext, kDoneOrRefused},
    {kSystemMessageName, kDoneOrRefused},
};

} // namespace

std::string_view ReplyCodes(std::string_view command) noexcept {
    const std::string_view name = command.substr(0, command.find(','));
    for (const Answers& a : kAnswers)
        if (a.name == name)
            return a.codes;
    return {};
}

bool CanAnswer(std::string_view command, char code) noexcept {
    return code != '\0' && ReplyCodes(command).find(code) != std::string_view::npos;
}

} // namespace px3700::wire::commands
