// Running the store's commands.
#include "StoreRun.h"

#include <algorithm>
#include <set>

#include "TraceHooks.h"
#include "px3700/api/ApiServer.h"
#include "px3700/service/Csv.h"
#include "px3700/service/Service.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

using px3700host::UsageError;

void Print(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

std::optional<store::Time> When(const std::string& text, const char* option, bool until) {
    if (text.empty())
        return std::nullopt;
    const auto t = store::ParseUserTime(text, until);
    if (!t)
        throw UsageError(std::string(option) + ": \"" + text +
                         "\" is not a date (2026-12-31) or a date and time (2026-12-31T18:00, "
                         "optionally with Z or an offset)");
    return t;
}

store::AllowedCard CardOf(const StoreInvocation& o) {
    store::AllowedCard card;
    card.code = o.card;
    card.TPR = o.TPR;
    card.PNR = o.PNR;
    card.message = o.message;
    card.validFrom = When(o.validFrom, "--from", false);
    card.validUntil = When(o.validUntil, "--until", true);
    card.note = o.note;
    CheckCard(card, "allow add: ");
    return card;
}

struct Window {
    std::optional<store::Time> since, until;
    bool csv = true;
};

Window WindowOf(const StoreInvocation& o) {
    if (o.format != "csv" && o.format != "jsonl")
        throw UsageError("--format: \"" + o.format + "\" is neither csv nor jsonl");
    return {When(o.since, "--since", false), When(o.until, "--until", true), o.format == "csv"};
}

int Export(store::Store& s, const Window& w, std::FILE* out) {
    if (w.csv)
        Print(out, TransitCsvHeader() + "\n");
    s.Transits(w.since.value_or(store::Time{}), w.until, [&](const store::TransitRow& row) {
        Print(out, (w.csv ? TransitCsv(row) : TransitJsonLine(row)) + "\n");
    });
    return 0;
}

int Status(store::Store& s, const StoreInvocation& o, const std::string& location, std::FILE* out) {
    auto states = s.States();
    auto summaries = s.Summaries(store::StartOfLocalDay(std::chrono::system_clock::now()));
    if (!o.all)
        LeaveOutRetired(states, summaries); // not a past poll, not a line taken out
    if (o.json) {
        nlohmann::ordered_json j;
        j["store"] = store::Printable(location);
        j["engine"] = s.Engine();
        j["schema"] = s.SchemaVersion();
        j["lines"] = StatusJson(states, summaries);
        Print(out, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        Print(out, "store " + store::Printable(location) + " (" + s.Engine() + ", schema " +
                       std::to_string(s.SchemaVersion()) + ")\n" + StatusTable(states, summaries));
    }
    return 0;
}

} // namespace

int RunStoreCommand(const StoreInvocation& o, std::FILE* out, std::FILE* err) {
    if (o.what == StoreInvocation::What::serve) {
        Log log(err, o.logFormat);
        return Serve(o.file, o.store, log, px3700host::ServeHooks(o.trace, o.capture, err),
                     api::StartApi);
    }
    const std::string location = o.store.empty() ? kDefaultStore : o.store;
    try {
        // Files and values are read and checked before the store is opened:
        // a bad one changes nothing.
        std::vector<store::AllowedCard> cards;
        Window window;
        if (o.what == StoreInvocation::What::allow_import)
            cards = ParseAllowCsv(px3700host::ReadWholeFile(o.file, "allow import"), o.file);
        if (o.what == StoreInvocation::What::allow_add)
            cards = {CardOf(o)};
        if (o.what == StoreInvocation::What::transits_export)
            window = WindowOf(o);
        std::unique_ptr<store::Store> s = store::Open(location);
        switch (o.what) {
        case StoreInvocation::What::allow_import:
            s->PutCards(cards, o.replace);
            Print(out, std::to_string(cards.size()) + (cards.size() == 1 ? " card" : " cards") +
                           (o.replace ? " now make the allow list\n" : " added or replaced\n"));
            return 0;
        case StoreInvocation::What::allow_add:
            s->PutCards(cards, false);
            Print(out, o.json ? CardJson(cards[0]).dump() + "\n"
                              : "card " + std::to_string(cards[0].code) + " allowed\n");
            return 0;
        case StoreInvocation::What::allow_remove:
            if (!s->RemoveCard(o.card)) {
                Print(err, "allow remove: card " + std::to_string(o.card) + " is not listed\n");
                return 1;
            }
            Print(out, "card " + std::to_string(o.card) + " removed\n");
            return 0;
        case StoreInvocation::What::allow_list: {
            const auto listed = s->Cards();
            if (o.json) {
                for (const auto& c : listed)
                    Print(out, CardJson(c).dump() + "\n");
            } else {
                Print(out, CardsTable(listed));
            }
            return 0;
        }
        case StoreInvocation::What::transits_export:
            return Export(*s, window, out);
        case StoreInvocation::What::status:
            return Status(*s, o, location, out);
        case StoreInvocation::What::serve:
            break;
        }
        return 0;
    } catch (const UsageError& e) {
        Print(err, std::string(e.what()) + "\n");
        return 2;
    } catch (const store::Failure& e) {
        Print(err, std::string(e.what()) + "\n");
        return kStoreUnavailable;
    }
}

} // namespace px3700::service
