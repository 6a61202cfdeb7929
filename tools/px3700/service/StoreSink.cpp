// Storing the poller's transits.
#include "StoreSink.h"

#include "Time.h"
#include "TransitStore.h"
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
                     px3700host::TransitStore* file)
    : store_(store), host_(std::move(host)), line_(std::move(line)), file_(file) {}

bool StoreSink::LooksLikeResend(const store::TransitRow& row) {
    const auto pending = storedNotFiled_.find(row.terminal);
    if (pending != storedNotFiled_.end() && pending->second.fields == row.fields)
        return true;
    if (seen_[row.terminal])
        return false;
    const auto last = store_.LastTransit(host_, line_, row.terminal);
    return last && last->fields == row.fields;
}

host::Status StoreSink::Append(const host::Transit& transit) noexcept {
    try {
        store::TransitRow row = ToRow(transit, host_, line_);
        if (!row.possibleRepeat)
            row.possibleRepeat = LooksLikeResend(row);
        store_.Append(row);
        seen_[row.terminal] = true;
        lastRow_ = row;
        if (file_) {
            storedNotFiled_[row.terminal] = row;
            px3700host::Transit t;
            t.terminal = row.terminal;
            std::string* fields[] = {&t.FGT, &t.TPT, &t.CDT, &t.O, &t.DTT, &t.CTT, &t.ETT};
            for (std::size_t i = 0; i < 7; ++i)
                *fields[i] = std::string(transit.fields[i].view());
            file_->Append(px3700host::TransitJson(t, store::LocalText(row.received)));
            storedNotFiled_.erase(row.terminal);
        }
        lastError_.clear();
        return {};
    } catch (const std::exception& e) {
        lastError_ = e.what();
    } catch (...) {
        lastError_ = "unknown failure";
    }
    return host::Error(host::Errc::store_failed, 0, lastError_);
}

} // namespace px3700::service
