// `px3700 poll`: the terminals polled round after round by the host engine's
// poller. Transits are stored before they are acknowledged, card reads are
// decided from the allow list, a silent terminal is asked again after a
// growing back-off while the others keep their rounds, and a summary per
// terminal ends the run.
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "PollStore.h"
#include "RecordNames.h"
#include "Session.h"
#include "Signals.h"
#include "px3700/host/Poller.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LineRunner.h"
#include "px3700/service/ShownText.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/TransitStore.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

namespace {

namespace host = px3700::host;
namespace wire = px3700::wire;
using std::chrono::milliseconds;

// The terminal is given its passage this long after it took the admission.
constexpr milliseconds kPassageDelay{1000};

struct Counts {
    int rounds = 0, transits = 0, admitted = 0, refused = 0, alarms = 0, errors = 0;
    int left = 0; // transits seen and left on the terminal (a look)
};

// Without --transits or --store the poll only looks: the poller stores
// nothing and acknowledges nothing, so this is never asked.
class NoStore final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit&) noexcept override {
        return host::Error(host::Errc::store_failed, 0, "no store");
    }
};

std::string Label(int terminal) {
    return "terminal " + std::to_string(terminal);
}

std::string TransitLine(const host::Transit& t) {
    std::string line = Label(t.terminal) + "  transit";
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        line += std::string("  ") + host::Transit::kFieldNames[i] + " " +
                service::ShownText(service::Latin1ToUtf8(t.fields[i].view()));
    return line;
}

Json TransitObject(const host::Transit& t) {
    Json object = {{"event", "transit"}};
    object.update(Json::parse(service::TransitJson(t, false)));
    return object;
}

// A stop is no fault of the terminal's.
bool Cancelled(const host::Status& s) {
    return !s.ok() && s.code() == host::Errc::cancelled;
}

std::string Seconds(milliseconds ms) {
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

class PollRun final : public px3700::service::RunEvents, public px3700::service::StoreReports {
public:
    // `states` (may be null) records the line's and terminals' states; `db`
    // (may be null) is the store of --store, whose outages the poll lives
    // through.
    PollRun(Session& s, host::Decider& decider, host::TransitStore& store,
            service::TransitFile* file, px3700::service::StateRecorder* states,
            px3700::service::PollStore* db)
        : s_(s), store_(store), file_(file), decider_(decider), states_(states), db_(db) {
        if (db_)
            db_->SetReports(this);
    }
    ~PollRun() override {
        if (db_)
            db_->SetReports(nullptr);
    }
    PollRun(const PollRun&) = delete;
    PollRun& operator=(const PollRun&) = delete;

    int Run() {
        InstallStopHandlers();
        const Invocation& o = s_.options;
        px3700::service::RunOptions run;
        run.terminals = o.terminals;
        // A transit acknowledged is gone from its terminal: only a poll that
        // keeps it somewhere durable takes it.
        run.poller.acknowledgeTransits = Keeps();
        // The poller leaves the admitted terminal alone until its passage and
        // keeps polling the others meanwhile.
        run.poller.passageDelay = kPassageDelay;
        run.poller.roundInterval = milliseconds(o.intervalMs);
        if (!o.watch)
            run.rounds = o.count;
        // The kept allow list of --store read again when due; the transits
        // file opened again after a hangup (a log rotation).
        run.afterRound = [this] {
            if (db_)
                db_->AfterRound();
            if (TakeHangup())
                ReopenTransits();
        };
        InstallHangupHandler();
        // The line is open: the transits file stays, even if no transit comes.
        if (file_)
            file_->Keep();
        Notices();
        px3700::service::LineRunner runner(*s_.line, store_, decider_, std::move(run), this,
                                           states_);
        runner.Run([this] { return fatal_ || StopRequested(); });
        // A poll is no line of the site: once over, `status` shows it no more.
        if (states_)
            states_->LineRetired();
        return Summary();
    }

private:
    // What one terminal did in the round under way.
    struct Seen {
        std::vector<std::pair<std::string, Json>> records;
        bool polled = false; // the poller told what came of a poll of this round
    };
    // An admitted card waiting for its passage.
    struct Admitted {
        std::string line;
        Json object;
    };

    // polled: the record tells what came of a poll (a passage does not).
    void Record(int terminal, std::string line, Json object, bool polled = true) {
        // The round is printed at its end; the event keeps the time it came.
        if (!object.contains("time"))
            object["time"] = LocalTimeMs();
        Seen& seen = round_[terminal];
        seen.polled = seen.polled || polled;
        seen.records.emplace_back(std::move(line), std::move(object));
    }

    void ErrorRecord(int terminal, const host::Error& error) {
        ++counts_[terminal].errors;
        // The description is the error's message: a reply is only what came.
        Json object = {{"event", "error"}, {"terminal", terminal}};
        object["error"] =
            service::ErrorObject(service::ErrorCode(error), std::string(service::Judgement(error)) +
                                                                ": " + service::ErrorText(error));
        Record(terminal,
               Label(terminal) + "  error  " + service::Judgement(error) + ": " +
                   service::ErrorText(error),
               object);
    }

    void ReopenTransits() {
        if (!file_) {
            Say("hangup: there is no transits file to open again; the poll goes on");
            return;
        }
        const std::string failed = file_->Reopen();
        Say(failed.empty() ? "hangup: " + file_->Path() + " opened again"
                           : "hangup: " + failed + "; the transits go on into the file as before");
    }

    // Whether transits are kept (a store or a transits file), and so taken.
    bool Keeps() const { return db_ != nullptr || file_ != nullptr; }
    // Whether a card read is refused whatever the card (no allow list).
    bool RefusesEveryCard() const { return db_ == nullptr && s_.options.allowFile.empty(); }

    // What a person must know before the first round, said once: transits
    // that stay on their terminals, cards that are all refused. For a
    // program, one notice object each.
    void Notices() {
        if (s_.options.watch)
            Say(StartLine());
        if (!Keeps())
            Notice("transits_left", kTransitsLeft, !s_.options.watch);
        if (RefusesEveryCard())
            Notice("cards_refused", kCardsRefused, !s_.options.watch);
    }
    void Notice(const char* notice, const std::string& words, bool toPerson) {
        if (toPerson)
            Say(words);
        if (s_.out.IsJson())
            s_.out.Record(words, Json{{"event", "notice"}, {"notice", notice}, {"message", words}});
    }
    static constexpr char kTransitsLeft[] =
        "transits are only shown: they stay on their terminals, not acknowledged (--transits "
        "FILE or --store takes them)";
    static constexpr char kCardsRefused[] =
        "no allow list: every card read is refused (--allow FILE or --store decides them)";

    // --- what the poller reports ------------------------------------------

    // A look: the transit stays on its terminal, which sends it again at its
    // next poll; the same record is shown as the one before, not as another.
    void TransitLeft(const host::Transit& t, bool seenBefore) noexcept override {
        Counts& n = counts_[t.terminal];
        Json object = TransitObject(t);
        object["acknowledged"] = false;
        object["seen_before"] = seenBefore;
        if (!seenBefore) {
            ++n.transits;
            ++n.left;
            Record(t.terminal, TransitLine(t) + "  (left on the terminal)", object);
        } else if (s_.options.watch) {
            round_[t.terminal].polled = true; // a watch shows what happens only
        } else {
            Record(t.terminal,
                   Label(t.terminal) + "  the same transit again (CDT " +
                       service::ShownText(service::Latin1ToUtf8(t.fields[2].view())) + "  DTT " +
                       service::ShownText(service::Latin1ToUtf8(t.fields[4].view())) + "  CTT " +
                       service::ShownText(service::Latin1ToUtf8(t.fields[5].view())) +
                       "), still on the terminal",
                   object);
        }
    }

    void TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                       const host::Status& ack) noexcept override {
        Counts& n = counts_[t.terminal];
        ++n.transits;
        host::Transit kept = t;
        kept.possibleRepeat = t.possibleRepeat || stored.possibleRepeat;
        std::string line = TransitLine(kept);
        if (kept.possibleRepeat)
            line += "  (stored again: it may repeat the transit before)";
        Record(t.terminal, line, TransitObject(kept));
        // A terminal that did not confirm the acknowledgement may send the
        // transit again: it is then stored again, flagged. A line lost under the
        // acknowledgement is the line's fault, said (and counted) once, by LineLost.
        if (ack.ok() || Cancelled(ack) || ack.code() == host::Errc::line_lost)
            return;
        ++n.errors;
        s_.Fail(t.terminal, "acknowledgement of the transit", ack.error());
    }

    void StoreFailed(const host::Transit& t, const host::Error& error) noexcept override {
        if (db_) {
            // The store is down: the transit waits on its terminal, the poll
            // goes on, and the outage is said once (StoreDown, StoreBack).
            round_[t.terminal].polled = true;
            return;
        }
        ++counts_[t.terminal].errors;
        fatal_ = true;
        // The file says why in full; another store through its error's detail.
        std::string why = file_ != nullptr ? file_->LastFailure() : std::string();
        if (why.empty())
            why = error.length > 0 ? std::string(error.detail())
                                   : std::strerror(static_cast<int>(error.reason));
        Json object = TransitObject(t);
        object["stored"] = false;
        object["error"] = service::ErrorObject("not_stored", why);
        Record(t.terminal, TransitLine(t) + "  NOT STORED: " + why, object);
        // The transit's event holds the failure; stderr tells a person.
        s_.Note(t.terminal, "transit not stored (" + why +
                                "); it was not acknowledged, so the terminal keeps it");
    }

    void CardDecided(const host::CardRequest& request, const host::Verdict& verdict,
                     const host::Status& sent) noexcept override {
        const int terminal = request.terminal;
        Counts& n = counts_[terminal];
        const std::string message(verdict.message.view());
        std::string line = Label(terminal) + "  card " + std::to_string(request.CDA);
        Json object = {{"event", "card"},
                       {"terminal", terminal},
                       {kCardRequestFields[0], request.FGA},
                       {kCardRequestFields[1], request.TPA},
                       {kCardRequestFields[2], request.CDA},
                       {"verdict", verdict.admit ? "admitted" : "refused"}};
        if (verdict.admit) {
            ++n.admitted;
            line += "  admitted  TPR " + std::to_string(verdict.TPR) + "  PNR " +
                    std::to_string(verdict.PNR) + "  " + Quoted(message);
            object["TPR"] = verdict.TPR;
            object["PNR"] = verdict.PNR;
        } else {
            ++n.refused;
            line += "  refused  " + Quoted(message);
        }
        object["message"] = service::Latin1ToUtf8(message);
        object["accepted"] = sent.ok();
        if (db_ && db_->Decider().FromKeptList()) {
            line += "  (from the kept allow list: the store is down)";
            object["from"] = "kept_list";
        }
        if (!sent.ok()) {
            if (!Cancelled(sent))
                ++n.errors;
            line += std::string("  verdict not taken: ") + service::Judgement(sent.error());
            Record(terminal, line, object);
            return;
        }
        if (!verdict.admit) {
            Record(terminal, line, object);
            return;
        }
        // The record waits for the passage's result.
        round_[terminal].polled = true;
        admitted_[terminal].push_back({line, object});
    }

    void CardRejected(int terminal, const host::Error& error,
                      const host::Status& sent) noexcept override {
        ++counts_[terminal].refused;
        Json object = {{"event", "card"}, {"terminal", terminal}, {"verdict", "refused"}};
        object["error"] = service::ErrorObject(host::Name(error.code),
                                               std::string(host::Describe(error.code)) + ": " +
                                                   service::ReplyText(error.detail()));
        object["error"]["reply"] = service::ReplyText(error.detail());
        object["accepted"] = sent.ok();
        Record(terminal,
               Label(terminal) + "  card request refused: " + host::Describe(error.code) + ": " +
                   service::ReplyText(error.detail()),
               object);
    }

    void PassageOpened(int terminal, int direction, const host::Status& opened) noexcept override {
        auto& waiting = admitted_[terminal];
        if (waiting.empty())
            return;
        Admitted a = std::move(waiting.front());
        waiting.pop_front();
        Passage(terminal, direction, opened, a);
    }

    void Passage(int terminal, int direction, const host::Status& opened, Admitted& a) {
        a.line +=
            (opened.ok() ? "  passage opened (direction " : "  passage NOT opened (direction ") +
            std::to_string(direction) + ")";
        a.object["direction"] = direction;
        a.object["opened"] = opened.ok();
        if (!opened.ok())
            ++counts_[terminal].errors;
        Record(terminal, a.line, a.object, false);
    }

    void Alarm(int terminal) noexcept override {
        ++counts_[terminal].alarms;
        Record(terminal, Label(terminal) + "  ALARM",
               Json{{"event", "alarm"}, {"terminal", terminal}});
    }

    void Idle(int terminal) noexcept override {
        if (s_.options.watch)
            round_[terminal].polled = true; // a watch shows what happens only
        else
            Record(terminal, Label(terminal) + "  nothing to report",
                   Json{{"event", "idle"}, {"terminal", terminal}});
    }

    void TerminalDown(int terminal, const host::Error& error,
                      milliseconds retryIn) noexcept override {
        if (lineLost_)
            return; // the line's fault, said once
        ErrorRecord(terminal, error);
        if (s_.options.watch)
            Say("terminal " + std::to_string(terminal) + ": down (" + service::ErrorText(error) +
                "); asked again in " + Seconds(retryIn));
    }

    void TerminalUp(int terminal) noexcept override {
        round_[terminal].polled = true;
        if (s_.options.watch)
            Say("terminal " + std::to_string(terminal) + ": up again");
    }

    void Fault(int terminal, const host::Error& error) noexcept override {
        if (error.code != host::Errc::cancelled)
            ErrorRecord(terminal, error);
    }

    void LineLost(const host::Error& error, milliseconds retryIn) noexcept override {
        lineLost_ = true;
        ++lineErrors_;
        Say(service::ErrorText(error) + "; opening it again in " + Seconds(retryIn));
    }

    void LineBack() noexcept override {
        lineLost_ = false;
        Say("line back");
    }

    // --- rounds and the end ---------------------------------------------------

    // What a watch runs on, said once at its start: the port, the terminals,
    // the interval, where transits go and which cards are admitted.
    std::string StartLine() const {
        const Invocation& o = s_.options;
        std::string terminals;
        for (int t : o.terminals)
            terminals += (terminals.empty() ? "" : ",") + std::to_string(t);
        const std::string port = o.port.empty() ? "the built-in simulated line" : o.port;
        return "watching terminal" + std::string(o.terminals.size() == 1 ? " " : "s ") + terminals +
               " on " + port +
               (o.intervalMs == 0
                    ? std::string(", rounds back to back")
                    : ", each terminal at most every " + std::to_string(o.intervalMs) + " ms") +
               "; transits " +
               (db_ != nullptr            ? std::string("stored in the store")
                : !o.transitsFile.empty() ? "stored in " + o.transitsFile
                                          : std::string("only shown: they stay on their terminals, "
                                                        "not acknowledged")) +
               "; cards " +
               (!o.allowFile.empty() ? "admitted from " + o.allowFile
                : db_ != nullptr     ? std::string("decided from the store's allow list")
                                     : std::string("all refused")) +
               "; Ctrl-C stops";
    }

    // --- the store's outages (poll --store) ------------------------------------

    void StoreDown(const std::string& why, milliseconds retryIn) noexcept override {
        Say("store down (" + why + "): transits stay on their terminals, cards are decided " +
            "from the allow list read last; tried again in " + Seconds(retryIn));
    }
    void StoreBack(milliseconds downFor, std::int64_t transitsLeft,
                   std::int64_t keptDecisions) noexcept override {
        Say("store back after " + Seconds(downFor) + ": " + std::to_string(transitsLeft) +
            " transit" + (transitsLeft == 1 ? "" : "s") + " had waited on their terminals, " +
            std::to_string(keptDecisions) + " card" + (keptDecisions == 1 ? "" : "s") +
            " decided from the kept allow list");
    }
    void CopyFailed(const std::string& why) noexcept override {
        Say(why + ": the transits go on into the store only (transits export catches the "
                  "file up)");
    }
    void CopyBack(std::int64_t missed) noexcept override {
        Say("the transits file works again; it misses " + std::to_string(missed) + " transit" +
            (missed == 1 ? "" : "s") + " that the store holds");
    }

    void Say(const std::string& what) {
        std::fprintf(s_.err, "px3700: %s\n", what.c_str());
        std::fflush(s_.err);
    }

    // Prints the round in the order of the terminals, what each reported; and
    // counts it for every terminal the poller polled (one waiting for its
    // passage or out its back-off was not).
    void EndRound(bool counted = true) {
        std::map<int, bool> done;
        for (int terminal : s_.options.terminals) {
            if (!done.emplace(terminal, true).second)
                continue;
            Seen& seen = round_[terminal];
            if (seen.polled && counted)
                ++counts_[terminal].rounds;
            for (const auto& [line, object] : seen.records)
                s_.out.Record(line, object);
        }
        round_.clear();
    }

    void RoundEnded() noexcept override { EndRound(); }
    // The passages sent at the end close their cards' records.
    void Drained() noexcept override { EndRound(false); }

    int Summary() {
        std::vector<std::vector<std::string>> rows;
        int errors = lineErrors_;
        std::map<int, bool> seen;
        for (int terminal : s_.options.terminals) {
            if (!seen.emplace(terminal, true).second)
                continue;
            const Counts& n = counts_[terminal];
            errors += n.errors;
            rows.push_back({std::to_string(terminal), std::to_string(n.rounds),
                            std::to_string(n.transits), std::to_string(n.admitted),
                            std::to_string(n.refused), std::to_string(n.alarms),
                            std::to_string(n.errors)});
        }
        s_.out.Note("");
        s_.out.Note("summary");
        s_.out.Table({"terminal", "rounds", "transits", "admitted", "refused", "alarms", "errors"},
                     rows, Json{{"event", "summary"}});
        if (!Keeps()) {
            int left = 0;
            for (const auto& [terminal, n] : counts_)
                left += n.left;
            const std::string words = std::to_string(left) + " transit" + (left == 1 ? "" : "s") +
                                      " shown and left on " +
                                      (left == 1 ? "its terminal" : "their terminals") +
                                      ", not acknowledged (--transits FILE or --store takes them)";
            s_.out.Record(words, Json{{"event", "notice"},
                                      {"notice", "transits_left"},
                                      {"left", left},
                                      {"message", words}});
        }
        if (errors > 0) {
            std::fprintf(s_.err, "px3700: %d error%s on the line: refused or not answered\n",
                         errors, errors == 1 ? "" : "s");
            return kExitTerminal;
        }
        return kExitDone;
    }

    Session& s_;
    host::TransitStore& store_;
    service::TransitFile* file_;
    host::Decider& decider_;
    px3700::service::StateRecorder* states_;
    px3700::service::PollStore* db_;

    bool fatal_ = false;
    bool lineLost_ = false;
    int lineErrors_ = 0;
    std::map<int, Counts> counts_;
    std::map<int, Seen> round_;
    std::map<int, std::deque<Admitted>> admitted_;
};

} // namespace

Task PreparePoll(const Invocation& o) {
    std::shared_ptr<const service::AllowList> allow;
    if (!o.allowFile.empty())
        allow = std::make_shared<const service::AllowList>(service::AllowList::Load(o.allowFile));
    const std::string refusal = service::RefusalMessage(o.refusal, "--refuse-message");
    // The store is opened first: one that cannot be opened leaves no empty
    // transits file behind.
    std::unique_ptr<px3700::store::Store> opened;
    if (!o.store.store.empty())
        opened = px3700::service::PollStore::Open(o.store.store);
    std::shared_ptr<service::TransitFile> file;
    if (!o.transitsFile.empty())
        file = std::make_shared<service::TransitFile>(o.transitsFile,
                                                      true); // kept once the line is open
    // With --store, transits go to the store first, then to the file; cards
    // are decided from the store's allow list unless --allow names a file.
    std::shared_ptr<px3700::service::PollStore> db;
    if (opened)
        db = std::make_shared<px3700::service::PollStore>(std::move(opened), o.port, refusal,
                                                          file.get());
    const std::vector<int> terminals = o.terminals;
    return [allow, refusal, file, db, terminals](Session& s) {
        service::AllowListDecider listed(allow, refusal);
        // States follow the store's outage (tried when its retry is due, the
        // latest of each terminal recorded on its return); any other failure
        // to record one is said, and the poll goes on.
        std::optional<px3700::service::StateRecorder> states;
        if (db)
            states.emplace(
                db->Store(), db->Host(), db->Line(), terminals,
                [&s](int terminal, const std::string& why) {
                    std::fprintf(s.err, "px3700: %s: state not recorded (%s)\n",
                                 terminal == px3700::store::kLineItself ? "line"
                                                                        : Label(terminal).c_str(),
                                 why.c_str());
                },
                px3700::service::StateRecorder::Clock{}, &db->Outage());
        NoStore none;
        host::Decider& decider = db && !allow ? static_cast<host::Decider&>(db->Decider()) : listed;
        host::TransitStore& store = db     ? db->Sink()
                                    : file ? static_cast<host::TransitStore&>(*file)
                                           : none;
        return PollRun(s, decider, store, file.get(), states ? &*states : nullptr, db.get()).Run();
    };
}

} // namespace px3700::cli
