// Storing the poller's transits, and the store's outages.
#include "px3700/service/StoreSink.h"

#include <algorithm>
#include <cstring>

#include "px3700/service/Values.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;

// The fields of a transit as one text: which transit a terminal holds.
std::string Key(const store::TransitRow& row) {
    // The separator after each field keeps different splits apart: "1", "23" and "12", "3" would
    // otherwise give the same key.
    std::string key;
    for (const std::string& f : row.fields)
        key += f + '\x1f';
    return key;
}

// Why the transits file failed, for a person: the file's own words (its path
// and the system's reason), or the system's reason.
std::string CopyFailure(const host::Error& e) {
    // The most telling source comes first: the error's own text, then the system's reason if there
    // is one, then the general words for the code.
    if (e.length > 0)
        return std::string(e.detail());
    return std::string("the transits file: ") +
           (e.reason != 0 ? std::strerror(static_cast<int>(e.reason)) : host::Describe(e.code));
}

} // namespace

// Callers ask Due() before they use the store and then report Answered() or Failed(), which end or
// begin the outage. `reports` may be null, and then nobody is told.
StoreOutage::StoreOutage(Options options, StoreReports* reports)
    : options_(options), reports_(reports) {}

// A store that is up is always due; one that is down is due again once its wait has run out.
bool StoreOutage::Due() const noexcept {
    return !down_ || host::Line::NowMs() >= retryAtMs_;
}

milliseconds StoreOutage::DownFor() const noexcept {
    return down_ ? milliseconds(host::Line::NowMs() - sinceMs_) : milliseconds(0);
}

// Does nothing while the store is up, so it can be called after each success.
void StoreOutage::Answered() noexcept {
    if (!down_)
        return;
    // The figures are taken before the reset below, and the reports go out after it, so a receiver
    // that asks already finds the store up.
    const milliseconds downFor = DownFor();
    const auto left = static_cast<std::int64_t>(left_.size());
    const std::int64_t kept = keptDecisions_;
    const std::int64_t dropped = droppedDecisions_;
    down_ = false;
    why_.clear();
    left_.clear();
    keptDecisions_ = 0;
    droppedDecisions_ = 0;
    backoff_ = milliseconds(0);
    if (reports_ && dropped > 0)
        reports_->KeptDecisionsDropped(dropped);
    if (reports_)
        reports_->StoreBack(downFor, left, kept);
}

void StoreOutage::Failed(const std::string& why) noexcept {
    const std::uint64_t now = host::Line::NowMs();
    if (down_) {
        // Each further failure doubles the wait up to the limit: with a first wait of 1 s and a
        // limit of 10 s it runs 1, 2, 4, 8, 10. The reason and the start stay those of the first
        // failure, and nothing is reported again.
        backoff_ = std::min(backoff_ * 2, options_.backoffMax);
        retryAtMs_ = now + static_cast<std::uint64_t>(backoff_.count());
        return;
    }
    down_ = true;
    sinceMs_ = now;
    backoff_ = options_.backoffFirst;
    retryAtMs_ = now + static_cast<std::uint64_t>(backoff_.count());
    try {
        // Copying the text can throw, and this method must not. The outage then stands without its
        // reason.
        why_ = why;
    } catch (...) {
        why_.clear();
    }
    if (reports_)
        reports_->StoreDown(why_, backoff_);
}

void StoreOutage::TransitLeft(int terminal, const std::string& fields) noexcept {
    try {
        // A waiting transit is offered again and again; the same terminal and fields are entered
        // once, so the count is of transits and not of tries.
        left_.emplace(terminal, fields);
    } catch (...) {
    }
}

store::TransitRow ToRow(const host::Transit& transit, const std::string& host,
                        const std::string& line) {
    // The id is not set here; StoreSink::Append reads it from the row after the store has taken
    // it.
    store::TransitRow row;
    row.host = host;
    row.line = line;
    row.terminal = transit.terminal;
    for (std::size_t i = 0; i < row.fields.size(); ++i)
        row.fields[i] = px3700::service::Latin1ToUtf8(transit.fields[i].view());
    row.received = transit.received;
    row.possibleRepeat = transit.possibleRepeat;
    return row;
}

StoreSink::StoreSink(store::Store& store, std::string host, std::string line,
                     host::TransitStore* also, StoreOutage* outage)
    : store_(store), host_(std::move(host)), line_(std::move(line)), also_(also), outage_(outage) {}

host::Result<host::StoredTransit> StoreSink::Append(const host::Transit& transit) noexcept {
    std::string key, failure;
    try {
        store::TransitRow row = ToRow(transit, host_, line_);
        key = Key(row);
        if (outage_ && !outage_->Due()) {
            // Down, and not yet to be tried: the transit waits on its terminal.
            outage_->TransitLeft(row.terminal, key);
            return host::Error(host::Errc::store_failed, 0, outage_->Why());
        }
        // A transit already marked as a repeat needs no check. The last stored one is fetched
        // through a callback, so the store is asked only if Repeats calls for it.
        if (!row.possibleRepeat)
            row.possibleRepeat = restart_.Repeats(row.terminal, row.fields, [&] {
                const auto last = store_.LastTransit(host_, line_, row.terminal);
                return last ? std::optional(last->fields) : std::nullopt;
            });
        store_.Append(row);
        // Comes after the store's Append, so that a failed write does not count the terminal as
        // stored.
        restart_.Stored(row.terminal);
        if (outage_)
            outage_->Answered();
        // The store holds the transit: whatever the file does, it is
        // acknowledged now, or it would come again and be stored again.
        Copy(transit, row.possibleRepeat);
        host::StoredTransit stored;
        stored.id = row.id;
        stored.possibleRepeat = row.possibleRepeat;
        return stored;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // Reached only when the transit was not stored. The error returned below keeps it from being
    // acknowledged.
    if (outage_) {
        outage_->Failed(failure);
        outage_->TransitLeft(transit.terminal, key);
    }
    return host::Error(host::Errc::store_failed, 0, failure);
}

void StoreSink::Copy(const host::Transit& transit, bool possibleRepeat) noexcept {
    if (!also_)
        return;
    // The file gets the mark as the store has it, which may differ from the one the transit came
    // with.
    host::Transit copy = transit;
    copy.possibleRepeat = possibleRepeat;
    const auto filed = also_->Append(copy);
    StoreReports* reports = outage_ ? outage_->Reports() : nullptr;
    if (!filed) {
        ++copiesMissed_;
        // Only the first failure of a run is reported; later ones just add to the count.
        if (!copyFailing_ && reports) {
            try {
                reports->CopyFailed(CopyFailure(filed.error()));
            } catch (...) { // no memory for the text: said at the next failure
                return;
            }
        }
        copyFailing_ = true;
        return;
    }
    // The count has to be reported before it is set back to zero.
    if (copyFailing_ && reports)
        reports->CopyBack(copiesMissed_);
    copyFailing_ = false;
    copiesMissed_ = 0;
}

} // namespace px3700::service
