// The service's log of one line.
#include "px3700/service/LineLog.h"

#include "px3700/host/Line.h"
#include "px3700/service/Failure.h"
#include "px3700/service/Values.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

std::string Describe(const host::Error& e) {
    return px3700host::ErrorText(e);
}

std::string Describe(const host::Status& s) {
    return s ? std::string("ok") : Describe(s.error());
}

} // namespace

LineLog::LineLog(Log& log, std::string name, std::string port, const StoreSink& sink,
                 const StoreDecider& decider)
    : log_(log), name_(std::move(name)), port_(std::move(port)), sink_(sink), decider_(decider) {}

void LineLog::TransitStored(const host::Transit& t, const host::Status& ack) {
    const store::TransitRow& row = sink_.LastRow();
    log_.Event("transit_stored", {{"line", name_},
                                  {"terminal", t.terminal},
                                  {"card", row.fields[2]},
                                  {"id", row.id},
                                  {"possible_repeat", row.possibleRepeat},
                                  {"ack", Describe(ack)}});
}
void LineLog::StoreFailed(const host::Transit& t, const host::Error& e) {
    log_.Event("store_failed",
               {{"line", name_},
                {"terminal", t.terminal},
                {"card", px3700host::Latin1ToUtf8(t.fields[2].view())},
                {"error", sink_.LastError().empty() ? Describe(e) : sink_.LastError()}});
}
void LineLog::CardDecided(const host::CardRequest& r, const host::Verdict& v,
                          const host::Status& sent) {
    log_.Event("card_decided", {{"line", name_},
                                {"terminal", r.terminal},
                                {"card", r.CDA},
                                {"admit", v.admit},
                                {"outcome", store::ToText(decider_.LastOutcome())},
                                {"sent", Describe(sent)}});
    if (!decider_.LastError().empty())
        log_.Event("store_failed",
                   {{"line", name_}, {"terminal", r.terminal}, {"error", decider_.LastError()}});
}
void LineLog::CardRejected(int terminal, const host::Error& e, const host::Status& sent) {
    log_.Event("card_rejected", {{"line", name_},
                                 {"terminal", terminal},
                                 {"error", Describe(e)},
                                 {"sent", Describe(sent)}});
}
void LineLog::PassageOpened(int terminal, int direction, const host::Status& s) {
    log_.Event("passage_opened", {{"line", name_},
                                  {"terminal", terminal},
                                  {"direction", direction},
                                  {"result", Describe(s)}});
}
void LineLog::Alarm(int terminal) {
    log_.Event("alarm", {{"line", name_}, {"terminal", terminal}});
}
void LineLog::TerminalDown(int terminal, const host::Error& e, milliseconds retryIn) {
    const std::uint64_t now = host::Line::NowMs();
    const auto known = down_.find(terminal);
    if (known == down_.end()) {
        down_[terminal] = {now, now};
        log_.Event("terminal_down", {{"line", name_},
                                     {"terminal", terminal},
                                     {"error", Describe(e)},
                                     {"retry_ms", retryIn.count()}});
        return;
    }
    Down& d = known->second;
    if (now - d.toldMs < static_cast<std::uint64_t>(milliseconds(kDownReminder).count()))
        return;
    d.toldMs = now;
    log_.Event("terminal_still_down", {{"line", name_},
                                       {"terminal", terminal},
                                       {"error", Describe(e)},
                                       {"down_ms", now - d.sinceMs},
                                       {"retry_ms", retryIn.count()}});
}

void LineLog::TerminalUp(int terminal) {
    const auto known = down_.find(terminal);
    if (known == down_.end()) {
        log_.Event("terminal_up", {{"line", name_}, {"terminal", terminal}});
        return;
    }
    const std::uint64_t downMs = host::Line::NowMs() - known->second.sinceMs;
    down_.erase(known);
    log_.Event("terminal_up", {{"line", name_}, {"terminal", terminal}, {"down_ms", downMs}});
}

void LineLog::Fault(int terminal, const host::Error& e) {
    log_.Event("fault", {{"line", name_}, {"terminal", terminal}, {"error", Describe(e)}});
}
void LineLog::LineLost(const host::Error& e, milliseconds retryIn) {
    log_.Event(
        "line_lost",
        {{"line", name_}, {"port", port_}, {"error", Describe(e)}, {"retry_ms", retryIn.count()}});
}
void LineLog::LineBack() {
    log_.Event("line_back", {{"line", name_}, {"port", port_}});
}

void LineLog::ClockSet(int terminal, const host::Status& s) {
    log_.Event("clock_set", {{"line", name_}, {"terminal", terminal}, {"result", Describe(s)}});
}

} // namespace px3700::service
