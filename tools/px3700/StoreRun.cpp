// Running the store's commands; following the store for the exports and the status.
#include "StoreRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "Output.h"
#include "Signals.h"
#include "TraceHooks.h"
#include "px3700/api/ApiServer.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/Csv.h"
#include "px3700/service/Service.h"
#include "px3700/service/SiteHosts.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"
#include "win32/windows.h"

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
    if (o.follow && !o.until.empty())
        throw UsageError("--follow: give no --until: a followed export goes on until stopped");
    return {UserBound(o.since, false, "--since: "), UserBound(o.until, true, "--until: "),
            o.format == "csv" || (o.format.empty() && !o.json)};
}

// A window that ends before it starts holds no row: a slip of the user's.
void CheckWindow(const Window& w, const StoreInvocation& o) {
    if (w.since && w.until && *w.until <= *w.since)
        throw UsageError(
            "--until: " + o.until + " is not after --since " + o.since + ": no " +
            (o.what == StoreInvocation::What::decisions_export ? "decision" : "transit") +
            " can lie between");
}

// How often a followed export or a watched status reads the store: a change
// shows within a second, and the store is read once a second, not more.
constexpr std::chrono::milliseconds kFollowInterval{1000};
// A store that fails is read again after this, doubling up to the most.
constexpr std::chrono::milliseconds kOutageFirst{1000};
constexpr std::chrono::milliseconds kOutageMost{30000};

// Waits `wait`, or less when a signal comes.
void WaitOrStop(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!px3700::cli::StopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (void* stop = px3700::cli::StopToken().Event())
            WaitForSingleObject(stop, static_cast<DWORD>(left.count()));
        else // no event to wait on: short sleeps that a signal ends
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
}

// Runs `read` at every interval until SIGINT or SIGTERM. A store that fails
// is said once (what: the command), read again after a back-off, and said
// once more when it answers again.
int UntilStopped(const std::string& what, std::FILE* err, const std::function<void()>& read) {
    std::chrono::milliseconds backoff{0};
    while (!px3700::cli::StopRequested()) {
        try {
            read();
            if (backoff.count() > 0)
                Say(err, what + ": the store answers again");
            backoff = std::chrono::milliseconds(0);
            WaitOrStop(kFollowInterval);
        } catch (const store::Failure& e) {
            backoff = backoff.count() == 0 ? kOutageFirst : std::min(backoff * 2, kOutageMost);
            if (backoff == kOutageFirst)
                Say(err, what + ": the store failed: " + std::string(e.what()) +
                             "; reading it again with a back-off up to " +
                             std::to_string(kOutageMost.count() / 1000) + " s");
            WaitOrStop(backoff);
        }
    }
    return kExitDone;
}

// A row committed after a later one (by another line, another host, a slower
// commit) may hold an earlier time: a followed export reads the rows of the
// last minutes again at each look and prints those it has not printed.
constexpr std::chrono::minutes kFollowLookBack{5};

// The rows of an export, each handed to `print`, then with --follow those
// committed later.
template <typename Row>
int ExportRows(const Window& w, bool follow, const std::string& what,
               const std::function<void(store::Time, std::optional<store::Time>,
                                        const std::function<void(const Row&)>&)>& rows,
               const std::function<store::Time(const Row&)>& timeOf,
               const std::function<void(const Row&)>& print, std::FILE* out, std::FILE* err) {
    if (!follow) {
        rows(w.since.value_or(store::Time{}), w.until, print);
        return kExitDone;
    }
    px3700::cli::InstallStopHandlers();
    std::optional<store::Time> newest;
    std::map<std::int64_t, store::Time> printed; // of the look-back, by id
    return UntilStopped(what, err, [&] {
        store::Time from = w.since.value_or(store::Time{});
        if (newest && *newest - kFollowLookBack > from)
            from = *newest - kFollowLookBack;
        rows(from, std::nullopt, [&](const Row& row) {
            if (printed.count(row.id) != 0)
                return;
            print(row);
            const store::Time t = timeOf(row);
            if (!newest || t > *newest)
                newest = t;
            if (t >= *newest - kFollowLookBack)
                printed.emplace(row.id, t);
        });
        std::fflush(out);
        for (auto it = printed.begin(); it != printed.end();)
            it = it->second < *newest - kFollowLookBack ? printed.erase(it) : std::next(it);
    });
}

int Export(store::Store& s, const StoreInvocation& o, const Window& w, std::FILE* out,
           std::FILE* err) {
    // JSON lines, with --json or without, as every JSON object of the program.
    Output lines(true, out, StoreCommandName(o.what), false);
    if (o.what == StoreInvocation::What::decisions_export) {
        if (w.csv)
            Print(out, DecisionCsvHeader() + "\n");
        return ExportRows<store::DecisionRow>(
            w, o.follow, "decisions export --follow",
            [&](store::Time since, std::optional<store::Time> until, const auto& each) {
                s.Decisions(since, until, each);
            },
            [](const store::DecisionRow& r) { return r.decided; },
            [&](const store::DecisionRow& r) {
                if (w.csv)
                    Print(out, DecisionCsv(r) + "\n");
                else
                    lines.Record("", DecisionJson(r));
            },
            out, err);
    }
    const store::TimeZone zone = ZoneOption(o.timeZone, "--time-zone: ");
    if (w.csv)
        Print(out, TransitCsvHeader() + "\n");
    return ExportRows<store::TransitRow>(
        w, o.follow, "transits export --follow",
        [&](store::Time since, std::optional<store::Time> until, const auto& each) {
            s.Transits(since, until, each);
        },
        [](const store::TransitRow& r) { return r.received; },
        [&](const store::TransitRow& r) {
            if (w.csv)
                Print(out, TransitCsv(r, zone) + "\n");
            else
                lines.Record("", Json::parse(TransitJsonLine(r, zone)));
        },
        out, err);
}

// The status as one object (--json), and as the table for a person.
// A store that hosts share as a site shows its hosts too, and the lines of a
// silent one down, as the API's status does.
Json StatusObject(store::Store& s, const std::vector<store::StateRow>& states,
                  const std::vector<store::TerminalSummary>& summaries,
                  const std::vector<store::HostRow>& hosts, store::Time now,
                  const std::string& location) {
    Json j;
    j["store"] = store::Printable(location);
    j["engine"] = s.Engine();
    j["schema"] = s.SchemaVersion();
    if (!hosts.empty())
        j["hosts"] = HostsJson(hosts, now);
    j["lines"] = StatusJson(states, summaries);
    return j;
}

std::string StatusText(store::Store& s, const std::vector<store::StateRow>& states,
                       const std::vector<store::TerminalSummary>& summaries,
                       const std::vector<store::HostRow>& hosts, store::Time now,
                       const std::string& location) {
    return "store " + store::Printable(location) + " (" + s.Engine() + ", schema " +
           std::to_string(s.SchemaVersion()) + ")\n" +
           (hosts.empty() ? "" : HostsTable(hosts, now) + "\n") + StatusTable(states, summaries);
}

// Erases a terminal's screen and puts the cursor at its top (ANSI).
constexpr char kClearScreen[] = "\x1b[H\x1b[2J";

int Status(store::Store& s, const StoreInvocation& o, const std::string& location, Output& json,
           std::FILE* out, std::FILE* err) {
    // Shown again, with --watch, only when it changed: on a terminal in place
    // of the last, elsewhere (a file, a pipe, under --json) after it.
    const bool screen = o.watch && !o.json && ::isatty(::fileno(out)) != 0;
    std::optional<std::string> shown;
    RecordedHosts recorded(location);
    const auto show = [&] {
        const store::Time at = std::chrono::system_clock::now();
        auto states = s.States();
        auto summaries = s.Summaries(store::StartOfLocalDay(at));
        if (!o.all)
            LeaveOutRetired(states, summaries); // not a past poll, not a line taken out
        const std::vector<store::HostRow> hosts = recorded.Read();
        MarkSilentHosts(states, hosts, at);
        const Json object =
            o.json ? StatusObject(s, states, summaries, hosts, at, location) : Json();
        const std::string now =
            o.json ? object.dump() : StatusText(s, states, summaries, hosts, at, location);
        if (now == shown)
            return;
        const bool first = !shown;
        shown = now;
        if (o.json)
            json.Record("", object);
        else if (screen)
            Print(out, kClearScreen + now + "watching: shown again as it changes; ^C ends\n");
        else
            Print(out, (first ? "" : "\n") + now);
        std::fflush(out);
    };
    if (!o.watch) {
        show();
        return kExitDone;
    }
    px3700::cli::InstallStopHandlers();
    return UntilStopped("status --watch", err, show);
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
    case StoreInvocation::What::decisions_export:
        return "decisions export";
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
        if (o.what == StoreInvocation::What::transits_export ||
            o.what == StoreInvocation::What::decisions_export) {
            window = WindowOf(o);
            CheckWindow(window, o);
            ZoneOption(o.timeZone, "--time-zone: ");
        }
        // A command that only reads opens the store for reading: it changes
        // nothing, and works on a store its user may only read.
        store::OpenOptions options;
        options.readOnly = o.what == StoreInvocation::What::allow_list ||
                           o.what == StoreInvocation::What::transits_export ||
                           o.what == StoreInvocation::What::decisions_export ||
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
        case StoreInvocation::What::decisions_export:
            return Export(*s, o, window, out, err);
        case StoreInvocation::What::status:
            return Status(*s, o, location, json, out, err);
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
