// Storing the poller's transits.
#include "StoreSink.h"

#include "Values.h"

namespace px3700::service {

store::TransitRow ToRow(const host::Transit& transit, const std::string& host,
                        const std::string& line) {
    store::TransitRow row;
    row.host = host;
    row.line = line;
    row.terminal = transit.terminal;
    for (std::size_t i = 0; i < row.fields.size(); ++i)
        row.fields[i] = px3700host::Latin1ToUtf8(transit.fields[i].view());
    row.received = transit.received;
    row.possibleRepeat = transit.possibleRepeat;
    return row;
}

StoreSink::StoreSink(store::Store& store, std::string host, std::string line,
                     host::TransitStore* also)
    : store_(store), host_(std::move(host)), line_(std::move(line)), also_(also) {}

bool StoreSink::LooksLikeResend(const store::TransitRow& row) {
    const auto pending = storedNotFiled_.find(row.terminal);
    if (pending != storedNotFiled_.end() && pending->second.fields == row.fields)
        return true;
    return restart_.Repeats(row.terminal, row.fields, [&] {
        const auto last = store_.LastTransit(host_, line_, row.terminal);
        return last ? std::optional(last->fields) : std::nullopt;
    });
}

host::Result<host::StoredTransit> StoreSink::Append(const host::Transit& transit) noexcept {
    std::string failure;
    try {
        store::TransitRow row = ToRow(transit, host_, line_);
        if (!row.possibleRepeat)
            row.possibleRepeat = LooksLikeResend(row);
        store_.Append(row);
        restart_.Stored(row.terminal);
        if (also_) {
            storedNotFiled_[row.terminal] = row;
            host::Transit copy = transit;
            copy.possibleRepeat = row.possibleRepeat;
            const auto filed = also_->Append(copy);
            if (!filed)
                return filed.error();
            storedNotFiled_.erase(row.terminal);
        }
        host::StoredTransit stored;
        stored.id = row.id;
        stored.possibleRepeat = row.possibleRepeat;
        return stored;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    return host::Error(host::Errc::store_failed, 0, failure);
}

} // namespace px3700::service
