// A line's events on the site's bus and in its counters.
#include "px3700/service/SiteFeed.h"

#include "px3700/service/Failure.h"
#include "px3700/service/MachineJson.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/StoreSink.h"
#include "px3700/service/Values.h"
#include "px3700/store/Store.h"

namespace px3700::service {

namespace {

using nlohmann::ordered_json;

// Turns what happens on one line into events on the bus and updates of the metrics, then hands the
// same call on to the next RunEvents. Publish builds the events and adds the host, the line and,
// where there is one, the terminal. Metric updates and publishing catch std::exception, so a
// failure there does not keep next_ from being told. StoreOutage and TransitStored share
// storeOut_, which lets one outage be announced once and ended by the next stored transit.
ordered_json StatusJson(const host::Status& s) {
    return s.ok() ? ordered_json("ok") : ordered_json(px3700::service::ErrorText(s.error()));
}

// An error of the engine as the feed's clients read it: the engine's name for
// its kind, and its text.
ordered_json EngineError(const host::Error& e) {
    return ErrorObject(host::Name(e.code), px3700::service::ErrorText(e));
}

} // namespace

// next may be null, so each hand-over tests next_ first.
SiteFeed::SiteFeed(EventBus& bus, Metrics& metrics, std::string host, std::string line,
                   RunEvents* next)
    : bus_(bus), metrics_(metrics), host_(std::move(host)), line_(std::move(line)), next_(next) {}

// Keys keep the order of insertion: terminal 3 with {"direction": 1} goes out as host, line,
// terminal, direction. An event of the line itself has no terminal key at all.
void SiteFeed::Publish(const char* type, int terminal, ordered_json data) noexcept {
    try {
        ordered_json event;
        event["host"] = host_;
        event["line"] = line_;
        if (terminal != store::kLineItself)
            event["terminal"] = terminal;
        // Copied last, so a field of data named host, line or terminal would replace the one set
        // above.
        for (auto& item : data.items())
            event[item.key()] = item.value();
        bus_.Publish(type, std::move(event));
    } catch (const std::exception&) {
    }
}

void SiteFeed::TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                             const host::Status& ack) noexcept {
    try {
        metrics_.TransitStored(line_, t.terminal);
        // A stored transit is the proof that the store works again. The flag is cleared first, so
        // three transits after an outage give one store_back, ahead of the first transit_stored.
        if (storeOut_) {
            storeOut_ = false;
            Publish("store_back", store::kLineItself, ordered_json::object());
        }
        // The id and the repeat mark are known only from the storing, so they are set from stored
        // before the row becomes JSON.
        store::TransitRow row = ToRow(t, host_, line_);
        row.id = stored.id;
        row.possibleRepeat = stored.possibleRepeat;
        // The row's JSON text is parsed again so that it nests as an object and not as a quoted
        // string. The event goes out even when ack is an error, whose text it then carries.
        Publish("transit_stored", t.terminal,
                {{"transit", ordered_json::parse(TransitJsonLine(row))}, {"ack", StatusJson(ack)}});
    } catch (const std::exception&) {
    }
    if (next_)
        next_->TransitStored(t, stored, ack);
}

// With five failures in a row the bus gets one store_outage, while next_ hears of all five.
void SiteFeed::StoreFailed(const host::Transit& t, const host::Error& e) noexcept {
    StoreOutage(px3700::service::ErrorText(e));
    if (next_)
        next_->StoreFailed(t, e);
}

// Null ends the handing on; the bus and the metrics are still served.
void SiteFeed::SetNext(RunEvents* next) noexcept {
    next_ = next;
}

// Does not call next_; StoreFailed does that itself.
void SiteFeed::StoreOutage(const std::string& why) noexcept {
    if (storeOut_)
        return;
    // Set before counting and publishing, so the outage counts as announced even if either of them
    // throws.
    storeOut_ = true;
    try {
        metrics_.StoreOutage(line_);
    } catch (const std::exception&) {
    }
    // Only a text comes in here, so the kind is the fixed word "store", where EngineError takes it
    // from the error's code.
    Publish("store_outage", store::kLineItself, {{"error", ErrorObject("store", why)}});
}

void SiteFeed::CardDecided(const host::CardRequest& r, const host::Verdict& v,
                           const host::Status& sent) noexcept {
    try {
        const std::string reason(v.reason.view());
        metrics_.CardDecided(line_, r.terminal, v.admit, reason);
        Publish("card_decided", r.terminal,
                {{"card", CardText(r.CDA)},
                 {"admitted", v.admit},
                 {"reason", reason},
                 {"message", px3700::service::Latin1ToUtf8(v.message.view())},
                 {"sent", StatusJson(sent)}});
    } catch (const std::exception&) {
    }
    if (next_)
        next_->CardDecided(r, v, sent);
}

void SiteFeed::CardRejected(int terminal, const host::Error& e, const host::Status& sent) noexcept {
    Publish("card_rejected", terminal, {{"error", EngineError(e)}, {"sent", StatusJson(sent)}});
    if (next_)
        next_->CardRejected(terminal, e, sent);
}

// Published for a failed opening too: result is then the error's text instead of "ok".
void SiteFeed::PassageOpened(int terminal, int direction, const host::Status& s) noexcept {
    Publish("passage", terminal, {{"direction", direction}, {"result", StatusJson(s)}});
    if (next_)
        next_->PassageOpened(terminal, direction, s);
}

void SiteFeed::Alarm(int terminal) noexcept {
    Publish("alarm", terminal, ordered_json::object());
    if (next_)
        next_->Alarm(terminal);
}

// Passed on without an event or a metric.
void SiteFeed::Idle(int terminal) noexcept {
    if (next_)
        next_->Idle(terminal);
}

void SiteFeed::TerminalDown(int terminal, const host::Error& e,
                            std::chrono::milliseconds retryIn) noexcept {
    try {
        metrics_.TerminalUp(line_, terminal, false);
    } catch (const std::exception&) {
    }
    Publish("terminal_down", terminal, {{"error", EngineError(e)}, {"retry_ms", retryIn.count()}});
    if (next_)
        next_->TerminalDown(terminal, e, retryIn);
}

void SiteFeed::TerminalUp(int terminal) noexcept {
    try {
        metrics_.TerminalUp(line_, terminal, true);
    } catch (const std::exception&) {
    }
    Publish("terminal_up", terminal, ordered_json::object());
    if (next_)
        next_->TerminalUp(terminal);
}

// Reaches next_ only; the bus gets no event for it.
void SiteFeed::Fault(int terminal, const host::Error& e) noexcept {
    if (next_)
        next_->Fault(terminal, e);
}

void SiteFeed::LineLost(const host::Error& e, std::chrono::milliseconds retryIn) noexcept {
    try {
        metrics_.LineUp(line_, false);
    } catch (const std::exception&) {
    }
    Publish("line_lost", store::kLineItself,
            {{"error", EngineError(e)}, {"retry_ms", retryIn.count()}});
    if (next_)
        next_->LineLost(e, retryIn);
}

void SiteFeed::LineBack() noexcept {
    try {
        metrics_.LineUp(line_, true);
    } catch (const std::exception&) {
    }
    Publish("line_back", store::kLineItself, ordered_json::object());
    if (next_)
        next_->LineBack();
}

// Keeps no memory of the last state, so each call publishes again. It is not handed to next_.
void SiteFeed::LineOpen(bool open) noexcept {
    try {
        metrics_.LineUp(line_, open);
    } catch (const std::exception&) {
    }
    Publish(open ? "line_open" : "line_stopped", store::kLineItself, ordered_json::object());
}

void SiteFeed::RoundEnded() noexcept {
    if (next_)
        next_->RoundEnded();
}

void SiteFeed::Drained() noexcept {
    if (next_)
        next_->Drained();
}

void SiteFeed::ClockSet(int terminal, const host::Status& s) noexcept {
    Publish("clock_set", terminal, {{"result", StatusJson(s)}});
    if (next_)
        next_->ClockSet(terminal, s);
}

} // namespace px3700::service
