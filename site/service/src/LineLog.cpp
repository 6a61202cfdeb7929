// The service's log of one line.
#include "px3700/service/LineLog.h"

#include "px3700/host/Line.h"
#include "px3700/service/Failure.h"
#include "px3700/service/MachineJson.h"
#include "px3700/service/Values.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

std::string Describe(const host::Error& e) {
    return px3700::service::ErrorText(e);
}

// error() is read only once the status has tested false; a success is logged as "ok".
std::string Describe(const host::Status& s) {
    return s ? std::string("ok") : Describe(s.error());
}

} // namespace

// The decider may be null; CardDecided then names the store as the source. Only the pointer is
// kept, so the decider must live as long as decisions are reported here.
LineLog::LineLog(Log& log, std::string name, std::string port, const StoreDecider* decider,
                 std::chrono::hours keptAllowList)
    : log_(log), name_(std::move(name)), port_(std::move(port)), decider_(decider),
      keptAllowList_(keptAllowList) {}

// Storing and acknowledging are two outcomes in one event: the transit is in the store even when
// "ack" carries an error.
void LineLog::TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                            const host::Status& ack) noexcept {
    // The card is logged as the text of the transit's field at index 2, not as a number, and is
    // converted because that text is Latin-1.
    log_.Event("transit_stored", {{"line", name_},
                                  {"terminal", t.terminal},
                                  {"card", px3700::service::Latin1ToUtf8(t.fields[2].view())},
                                  {"id", stored.id},
                                  {"possible_repeat", stored.possibleRepeat},
                                  {"ack", Describe(ack)}});
}

// A transit the store did not take stays on its terminal; the outage that it
// belongs to is logged once, at its start and at its end.
void LineLog::StoreFailed(const host::Transit&, const host::Error&) noexcept {}

// Writes one event for the decision and, if the verdict carries a problem, a second one for the
// store. FromKeptList takes no request, so "from" tells the decider's state at the time of this
// call.
void LineLog::CardDecided(const host::CardRequest& r, const host::Verdict& v,
                          const host::Status& sent) noexcept {
    log_.Event("card_decided",
               {{"line", name_},
                {"terminal", r.terminal},
                {"card", CardText(r.CDA)},
                {"admit", v.admit},
                {"outcome", std::string(v.reason.view())},
                {"from", decider_ && decider_->FromKeptList() ? "kept_list" : "store"},
                {"sent", Describe(sent)}});
    // Without an outage under way (which is logged once): a decision that met
    // a failure of its own.
    if (!v.problem.ok())
        log_.Event("store_failed", {{"line", name_},
                                    {"terminal", r.terminal},
                                    {"error", std::string(v.problem.detail())}});
}

// Carries two separate results: "error" is why the card was rejected, "sent" is how the sending
// went, with "ok" when it succeeded.
void LineLog::CardRejected(int terminal, const host::Error& e, const host::Status& sent) noexcept {
    log_.Event("card_rejected", {{"line", name_},
                                 {"terminal", terminal},
                                 {"error", Describe(e)},
                                 {"sent", Describe(sent)}});
}
// Logged for a failure as well as a success; only "result" tells them apart.
void LineLog::PassageOpened(int terminal, int direction, const host::Status& s) noexcept {
    log_.Event("passage_opened", {{"line", name_},
                                  {"terminal", terminal},
                                  {"direction", direction},
                                  {"result", Describe(s)}});
}
void LineLog::Alarm(int terminal) noexcept {
    log_.Event("alarm", {{"line", name_}, {"terminal", terminal}});
}
// May be called at every failed retry without filling the log. The first call logs terminal_down
// and makes an entry in down_; later calls stay silent until kDownReminder has passed since the
// last event. If that were 1000 ms, calls at 0, 400, 1000 and 1500 ms would log at 0 and 1000
// only. TerminalUp removes the entry.
void LineLog::TerminalDown(int terminal, const host::Error& e, milliseconds retryIn) noexcept {
    const std::uint64_t now = host::Line::NowMs();
    const auto known = down_.find(terminal);
    if (known == down_.end()) {
        // The outage begins now and has been told now. From here on the first time stays fixed,
        // and only the time last told moves.
        down_[terminal] = {now, now};
        log_.Event("terminal_down", {{"line", name_},
                                     {"terminal", terminal},
                                     {"error", Describe(e)},
                                     {"retry_ms", retryIn.count()}});
        return;
    }
    Down& d = known->second;
    // The reminder is converted to milliseconds and to the unsigned type of the clock, so both
    // sides compare in the same unit and signedness.
    if (now - d.toldMs < static_cast<std::uint64_t>(milliseconds(kDownReminder).count()))
        return;
    // Only toldMs moves on, so the next reminder is a full interval away while "down_ms" keeps
    // counting from the start of the outage.
    d.toldMs = now;
    log_.Event("terminal_still_down", {{"line", name_},
                                       {"terminal", terminal},
                                       {"error", Describe(e)},
                                       {"down_ms", now - d.sinceMs},
                                       {"retry_ms", retryIn.count()}});
}

// Without an entry in down_ the terminal had no outage logged here, so the event carries no
// "down_ms".
void LineLog::TerminalUp(int terminal) noexcept {
    const auto known = down_.find(terminal);
    if (known == down_.end()) {
        log_.Event("terminal_up", {{"line", name_}, {"terminal", terminal}});
        return;
    }
    // Worked out before the erase below, which makes the iterator invalid.
    const std::uint64_t downMs = host::Line::NowMs() - known->second.sinceMs;
    // With the entry gone, the next failure counts as a new outage and is logged at once as
    // terminal_down.
    down_.erase(known);
    log_.Event("terminal_up", {{"line", name_}, {"terminal", terminal}, {"down_ms", downMs}});
}

// Leaves down_ alone: a fault neither starts nor ends an outage of the terminal.
void LineLog::Fault(int terminal, const host::Error& e) noexcept {
    log_.Event("fault", {{"line", name_}, {"terminal", terminal}, {"error", Describe(e)}});
}
// Keeps no record of its own, so each call is logged, unlike TerminalDown. Entries in down_ stay
// as well: a terminal already down keeps its start time while the line is lost.
void LineLog::LineLost(const host::Error& e, milliseconds retryIn) noexcept {
    log_.Event(
        "line_lost",
        {{"line", name_}, {"port", port_}, {"error", Describe(e)}, {"retry_ms", retryIn.count()}});
}
void LineLog::LineBack() noexcept {
    log_.Event("line_back", {{"line", name_}, {"port", port_}});
}

// A clock that could not be set is logged under the same event name, with the error's text as
// "result".
void LineLog::ClockSet(int terminal, const host::Status& s) noexcept {
    log_.Event("clock_set", {{"line", name_}, {"terminal", terminal}, {"result", Describe(s)}});
}

// The reason arrives as finished text, so it does not pass through Describe. The retry time is in
// milliseconds, but the span of the kept allow list is in hours, as the key's ending says.
void LineLog::StoreDown(const std::string& why, milliseconds retryIn) noexcept {
    log_.Event("store_down", {{"line", name_},
                              {"error", why},
                              {"retry_ms", retryIn.count()},
                              {"kept_allow_list_h", keptAllowList_.count()}});
}
// Both counts are logged as the caller gives them, zero included, so the event has the same keys
// after a short outage as after a long one.
void LineLog::StoreBack(milliseconds downFor, std::int64_t transitsLeft,
                        std::int64_t keptDecisions) noexcept {
    log_.Event("store_back", {{"line", name_},
                              {"down_ms", downFor.count()},
                              {"transits_left", transitsLeft},
                              {"kept_list_decisions", keptDecisions}});
}
// The limit is logged beside the number dropped, so that the entry can be understood without
// knowing the setting.
void LineLog::KeptDecisionsDropped(std::int64_t dropped) noexcept {
    log_.Event("kept_decisions_dropped",
               {{"line", name_}, {"dropped", dropped}, {"most", KeptDecisions::kMostKept}});
}
void LineLog::CopyFailed(const std::string& why) noexcept {
    log_.Event("transits_file_failed", {{"line", name_}, {"error", why}});
}
// Ends what CopyFailed reported, with the number missed as counted by the caller; nothing is
// counted here.
void LineLog::CopyBack(std::int64_t missed) noexcept {
    log_.Event("transits_file_back", {{"line", name_}, {"missed", missed}});
}

} // namespace px3700::service
