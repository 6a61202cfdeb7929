// `px3700 poll`: the terminals polled in turn, round after round. Transits are
// stored before they are acknowledged, card reads are decided from the allow
// list, and a summary per terminal ends the run.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "AllowList.h"
#include "Session.h"
#include "Signals.h"
#include "TransitStore.h"
#include "Values.h"

namespace px3700host {

namespace {

constexpr int kDirectionBit = 0x08; // FGA: set opens the passage in direction 1

struct Counts {
    int rounds = 0, transits = 0, admitted = 0, refused = 0, alarms = 0, errors = 0;
};

struct CardEvent {
    int FGA = 0, TPA = 0, CDA = 0;
    bool admitted = false;
    std::int32_t TPR = 0, PNR = 0;
    std::string message; // Latin-1
};

bool operator==(const Transit& a, const Transit& b) {
    return a.terminal == b.terminal && a.FGT == b.FGT && a.TPT == b.TPT && a.CDT == b.CDT &&
           a.O == b.O && a.DTT == b.DTT && a.CTT == b.CTT && a.ETT == b.ETT;
}

// Thrown from the transit handler when the transit cannot be stored: it leaves
// the poll before the acknowledgement, so the terminal keeps the transit.
struct NotStored {
    Transit transit;
    std::string why;
};

std::string Label(int terminal) {
    return "terminal " + std::to_string(terminal);
}

Json TransitObject(const Transit& t) {
    return Json::parse(TransitJson(t, ""));
}

std::string TransitLine(const Transit& t) {
    return Label(t.terminal) + "  transit  FGT " + Latin1ToUtf8(t.FGT) + "  TPT " +
           Latin1ToUtf8(t.TPT) + "  CDT " + Latin1ToUtf8(t.CDT) + "  O " + Latin1ToUtf8(t.O) +
           "  DTT " + Latin1ToUtf8(t.DTT) + "  CTT " + Latin1ToUtf8(t.CTT) + "  ETT " +
           Latin1ToUtf8(t.ETT);
}

class Poller {
public:
    Poller(Session& s, std::shared_ptr<const AllowList> allow, std::string refusal,
           std::shared_ptr<TransitStore> store)
        : s_(s), allow_(std::move(allow)), refusal_(std::move(refusal)), store_(std::move(store)) {}

    int Run() {
        InstallStopHandlers();
        s_.px.OnProcesaTransito = [this](char* FGT, char* TPT, char* CDT, char* O, char* DTT,
                                         char* CTT, char* ETT) {
            OnTransit(Transit{current_, FGT, TPT, CDT, O, DTT, CTT, ETT});
        };
        s_.px.OnBuscaTarjeta = [this](int, int FGA, int TPA, int CDA, int* TPR, int* PNR,
                                      char* message) {
            return OnCard(FGA, TPA, CDA, TPR, PNR, message);
        };
        const Invocation& o = s_.options;
        for (int round = 0; (o.watch || round < o.count) && !fatal_; ++round) {
            if (round > 0)
                PauseUnlessStopped(o.intervalMs);
            for (int terminal : o.terminals) {
                if (StopRequested() || fatal_)
                    break;
                PollOnce(terminal);
            }
            if (StopRequested())
                break;
        }
        s_.px.OnProcesaTransito = nullptr;
        s_.px.OnBuscaTarjeta = nullptr;
        return Summary();
    }

private:
    void OnTransit(const Transit& t) {
        transit_ = t;
        // The same transit again after an acknowledgement the terminal did not
        // confirm: it is stored already.
        const auto it = unconfirmed_.find(t.terminal);
        if (it != unconfirmed_.end() && it->second == t) {
            repeated_ = true;
            return;
        }
        if (store_) {
            try {
                store_->Append(TransitJson(t, LocalTimestamp()));
            } catch (const std::system_error& e) {
                throw NotStored{t, e.what()};
            }
        }
    }

    bool OnCard(int FGA, int TPA, int CDA, int* TPR, int* PNR, char* message) {
        CardEvent c{FGA, TPA, CDA, false, 0, 0, refusal_};
        if (const Admission* a = allow_ ? allow_->Find(CDA) : nullptr) {
            c = CardEvent{FGA, TPA, CDA, true, a->TPR, a->PNR, a->message};
            *TPR = a->TPR;
            *PNR = a->PNR;
        }
        // Both texts were checked to fit the verdict when they were read.
        std::snprintf(message, TPx3700::BufferSize, "%s", c.message.c_str());
        card_ = c;
        return c.admitted;
    }

    void PollOnce(int terminal) {
        Counts& n = counts_[terminal];
        ++n.rounds;
        current_ = terminal;
        transit_.reset();
        card_.reset();
        repeated_ = false;
        s_.conversation.Clear();
        char reply[TPx3700::BufferSize];
        try {
            s_.px.SimpleInterrogation(terminal, reply);
        } catch (const NotStored& e) {
            ++n.errors;
            fatal_ = true;
            Json object = {{"event", "transit"}};
            object.update(TransitObject(e.transit));
            object["stored"] = false;
            object["error"] = e.why;
            s_.out.Record(TransitLine(e.transit) + "  NOT STORED: " + e.why, object);
            s_.Fail(terminal, "transit not stored (" + e.why +
                                  "); it was not acknowledged, so the terminal keeps it");
            return;
        }
        if (transit_)
            Transited(n, reply);
        else if (card_)
            Decided(n);
        else
            Reported(n, reply);
    }

    void Transited(Counts& n, const char* reply) {
        const Transit& t = *transit_;
        ++n.transits;
        Json object = {{"event", "transit"}};
        object.update(TransitObject(t));
        std::string line = TransitLine(t);
        if (repeated_) {
            line += "  (sent again, stored before)";
            object["repeated"] = true;
        }
        s_.out.Record(line, object);
        // Reply to "U": a terminal that did not confirm it may send the transit
        // again.
        const Answer ack = Judge(reply);
        if (ack == Answer::Done) {
            unconfirmed_.erase(t.terminal);
            return;
        }
        ++n.errors;
        unconfirmed_[t.terminal] = t;
        s_.Fail(t.terminal, std::string("acknowledgement of the transit: ") + Describe(ack) + ": " +
                                ReplyText(reply));
    }

    void Decided(Counts& n) {
        const CardEvent& c = *card_;
        const std::vector<std::string>& replies = s_.conversation.Replies();
        // The poll's reply, the verdict's, and the passage's when it was opened.
        const Answer verdict = replies.size() > 1 ? Judge(replies[1]) : Answer::NoAnswer;
        std::string line = Label(current_) + "  card " + std::to_string(c.CDA);
        Json object = {{"event", "card"}, {"terminal", current_},
                       {"FGA", c.FGA},    {"TPA", c.TPA},
                       {"CDA", c.CDA},    {"verdict", c.admitted ? "admitted" : "refused"}};
        if (c.admitted) {
            ++n.admitted;
            line += "  admitted  TPR " + std::to_string(c.TPR) + "  PNR " + std::to_string(c.PNR) +
                    "  " + Quoted(c.message);
            object["TPR"] = c.TPR;
            object["PNR"] = c.PNR;
        } else {
            ++n.refused;
            line += "  refused  " + Quoted(c.message);
        }
        object["message"] = Latin1ToUtf8(c.message);
        object["accepted"] = verdict == Answer::Done;
        if (verdict != Answer::Done) {
            ++n.errors;
            line += std::string("  verdict not taken: ") + Describe(verdict);
        } else if (c.admitted) {
            const int direction = (c.FGA & kDirectionBit) != 0 ? 1 : 2;
            const bool opened = replies.size() > 2 && Judge(replies[2]) == Answer::Done;
            line += (opened ? "  passage opened (direction " : "  passage NOT opened (direction ") +
                    std::to_string(direction) + ")";
            object["direction"] = direction;
            object["opened"] = opened;
            if (!opened)
                ++n.errors;
        }
        s_.out.Record(line, object);
    }

    void Reported(Counts& n, const char* reply) {
        auto event = [this](const char* name) {
            return Json{{"event", name}, {"terminal", current_}};
        };
        switch (reply[5]) {
        case 'R':
            if (!s_.options.watch)
                s_.out.Record(Label(current_) + "  nothing to report", event("idle"));
            return;
        case 'A':
            ++n.alarms;
            s_.out.Record(Label(current_) + "  ALARM", event("alarm"));
            return;
        default:
            break;
        }
        ++n.errors;
        const Answer a = Judge(reply);
        Json object = event("error");
        object["error"] = Describe(a);
        object["reply"] = ReplyText(reply);
        s_.out.Record(Label(current_) + "  error  " + Describe(a) + ": " + ReplyText(reply),
                      object);
    }

    int Summary() {
        std::vector<std::vector<std::string>> rows;
        int errors = 0;
        for (int terminal : s_.options.terminals) {
            if (!seen_.emplace(terminal, true).second)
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
        if (errors > 0) {
            std::fprintf(s_.err, "px3700: %d error%s on the line: refused or not answered\n",
                         errors, errors == 1 ? "" : "s");
            return kExitTerminal;
        }
        return kExitDone;
    }

    Session& s_;
    std::shared_ptr<const AllowList> allow_;
    std::string refusal_;
    std::shared_ptr<TransitStore> store_;

    int current_ = 0;
    std::optional<Transit> transit_;
    std::optional<CardEvent> card_;
    bool repeated_ = false;
    bool fatal_ = false;
    std::map<int, Counts> counts_;
    std::map<int, Transit> unconfirmed_;
    std::map<int, bool> seen_;
};

} // namespace

Task PreparePoll(const Invocation& o) {
    std::shared_ptr<const AllowList> allow;
    if (!o.allowFile.empty())
        allow = std::make_shared<const AllowList>(AllowList::Load(o.allowFile));
    const std::string refusal = RefusalMessage(o.refusal, "--refuse-message");
    std::shared_ptr<TransitStore> store;
    if (!o.transitsFile.empty())
        store = std::make_shared<TransitStore>(o.transitsFile);
    return [allow, refusal, store](Session& s) { return Poller(s, allow, refusal, store).Run(); };
}

} // namespace px3700host
