// Running the store's commands.
#include "StoreRun.h"

#include <algorithm>
#include <set>

#include "Output.h"
#include "TraceHooks.h"
#include "px3700/api/ApiServer.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/Csv.h"
#include "px3700/service/Service.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

using px3700::service::UsageError;

using px3700::cli::Json;
using px3700::cli::Output;

void Print(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

// A message on stderr, named as the program's, as every command's are.
void Say(std::FILE* err, const std::string& text) {
    Print(err, "px3700: " + text + "\n");
}

store::AllowedCard CardOf(const StoreInvocation& o) {
    store::AllowedCard card;
    card.code = o.card;
    card.TPR = o.TPR;
    card.PNR = o.PNR;
    card.message = o.message;
    card.validFrom = UserBound(o.validFrom, false, "--from: ");
    card.validUntil = UserBound(o.validUntil, true, "--until: ");
    card.note = o.note;
    CheckCard(card, "allow add: ");
    return card;
}

struct Window {
    std::optional<store::Time> since, until;
    bool csv = true;
};

Window WindowOf(const StoreInvocation& o) {
    if (!o.format.empty() && o.format != "csv" && o.format != "jsonl")
        throw UsageError("--format: \"" + o.format + "\" is neither csv nor jsonl");
    // --json is the program's machine output: JSON lines, never CSV.
    if (o.json && o.format == "csv")
        throw UsageError("--format csv: --json prints JSON lines; leave out one of the two");
    return {UserBound(o.since, false, "--since: "), UserBound(o.until, true, "--until: "),
            o.format == "csv" || (o.format.empty() && !o.json)};
}

// A window that ends before it starts holds no transit: a slip of the user's.
void CheckWindow(const Window& w, const StoreInvocation& o) {
    if (w.since && w.until && *w.until <= *w.since)
        throw UsageError("--until: " + o.until + " is not after --since " + o.since +
                         ": no transit can lie between");
}

int Export(store::Store& s, const Window& w, std::FILE* out) {
    if (w.csv)
        Print(out, TransitCsvHeader() + "\n");
    // JSON lines, with --json or without, as every JSON object of the program.
    Output lines(true, out, StoreCommandName(StoreInvocation::What::transits_export), false);
    s.Transits(w.since.value_or(store::Time{}), w.until, [&](const store::TransitRow& row) {
        if (w.csv)
            Print(out, TransitCsv(row) + "\n");
        else
            lines.Record("", Json::parse(TransitJsonLine(row)));
    });
    return kExitDone;
}

int Status(store::Store& s, const StoreInvocation& o, const std::string& location, Output& json,
           std::FILE* out) {
    auto states = s.States();
    auto summaries = s.Summaries(store::StartOfLocalDay(std::chrono::system_clock::now()));
    if (!o.all)
        LeaveOutRetired(states, summaries); // not a past poll, not a line taken out
    if (o.json) {
        Json j;
        j["store"] = store::Printable(location);
        j["engine"] = s.Engine();
        j["schema"] = s.SchemaVersion();
        j["lines"] = StatusJson(states, summaries);
        json.Record("", j);
    } else {
        Print(out, "store " + store::Printable(location) + " (" + s.Engine() + ", schema " +
                       std::to_string(s.SchemaVersion()) + ")\n" + StatusTable(states, summaries));
    }
    return kExitDone;
}

} // namespace

const char* StoreCommandName(StoreInvocation::What what) {
    switch (what) {
    case StoreInvocation::What::allow_import:
        return "allow import";
    case StoreInvocation::What::allow_add:
        return "allow add";
    case StoreInvocation::What::allow_remove:
        return "allow remove";
    case StoreInvocation::What::allow_list:
        return "allow list";
    case StoreInvocation::What::transits_export:
        return "transits export";
    case StoreInvocation::What::status:
        return "status";
    case StoreInvocation::What::serve:
        break;
    }
    return "serve";
}

int RunStoreCommand(const StoreInvocation& o, std::FILE* out, std::FILE* err) {
    if (o.what == StoreInvocation::What::serve) {
        Log log(err, o.logFormat);
        return Serve(o.file, o.store, log, px3700::cli::ServeHooks(o.trace, o.capture, err),
                     api::StartApi);
    }
    const std::string location = o.store.empty() ? kDefaultStore : o.store;
    // Under --json every result and every error is an object on `out`.
    Output json(o.json, out, StoreCommandName(o.what), false);
    try {
        // Files and values are read and checked before the store is opened:
        // a bad one changes nothing.
        std::vector<store::AllowedCard> cards;
        Window window;
        if (o.what == StoreInvocation::What::allow_import) {
            cards = ParseAllowCsv(px3700::service::ReadWholeFile(o.file, "allow import"), o.file);
            if (o.replace && !o.allowEmpty)
                px3700::service::RefuseAnEmptyList(
                    cards.size(), "allow import --replace", o.file,
                    "; give --allow-empty as well to empty the allow list");
        }
        if (o.what == StoreInvocation::What::allow_add)
            cards = {CardOf(o)};
        if (o.what == StoreInvocation::What::transits_export) {
            window = WindowOf(o);
            CheckWindow(window, o);
        }
        // A command that only reads opens the store for reading: it changes
        // nothing, and works on a store its user may only read.
        store::OpenOptions options;
        options.readOnly = o.what == StoreInvocation::What::allow_list ||
                           o.what == StoreInvocation::What::transits_export ||
                           o.what == StoreInvocation::What::status;
        std::unique_ptr<store::Store> s = store::Open(location, options);
        switch (o.what) {
        case StoreInvocation::What::allow_import:
            s->PutCards(cards, o.replace);
            json.Record(std::to_string(cards.size()) + (cards.size() == 1 ? " card" : " cards") +
                            (o.replace ? " now make the allow list" : " added or replaced"),
                        Json{{"file", o.file}, {"cards", cards.size()}, {"replaced", o.replace}});
            return kExitDone;
        case StoreInvocation::What::allow_add:
            s->PutCards(cards, false);
            json.Record("card " + std::to_string(cards[0].code) + " allowed", CardJson(cards[0]));
            return kExitDone;
        case StoreInvocation::What::allow_remove: {
            const Json card = {{"card", CardText(o.card)}};
            if (!s->RemoveCard(o.card)) {
                const std::string why =
                    "allow remove: card " + std::to_string(o.card) + " is not listed";
                Say(err, why);
                json.Error("not_found", why, card);
                return kExitTerminal;
            }
            json.Record("card " + std::to_string(o.card) + " removed",
                        Json{{"card", CardText(o.card)}, {"removed", true}});
            return kExitDone;
        }
        case StoreInvocation::What::allow_list: {
            const auto listed = s->Cards();
            if (o.json) {
                for (const auto& c : listed)
                    json.Record("", CardJson(c));
            } else {
                Print(out, CardsTable(listed));
            }
            return kExitDone;
        }
        case StoreInvocation::What::transits_export:
            return Export(*s, window, out);
        case StoreInvocation::What::status:
            return Status(*s, o, location, json, out);
        case StoreInvocation::What::serve:
            break;
        }
        return kExitDone;
    } catch (const UsageError& e) {
        Say(err, e.what());
        json.Error("usage", e.what());
        return kExitUsage;
    } catch (const store::Failure& e) {
        Say(err, e.what());
        json.Error("store", e.what());
        return kStoreUnavailable;
    }
}

} // namespace px3700::service
