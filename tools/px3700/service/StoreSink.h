// The poller's transit store on the site's store: each transit committed in
// its own transaction before the poller may acknowledge it, optionally copied
// to a JSON-lines file as well.
#pragma once

#include <map>
#include <string>

#include "RepeatAfterRestart.h"
#include "Store.h"
#include "px3700/host/Poller.h"

namespace px3700::service {

class StoreSink final : public host::TransitStore {
public:
    // Transits of `line` on `host` go to `store`, and then to `also` (the
    // JSON-lines file) when given. None is owned; all must outlive the sink.
    StoreSink(store::Store& store, std::string host, std::string line,
              host::TransitStore* also = nullptr);

    // Ok once the transit is committed (and, with a file, on its disk too).
    // A transit is flagged as a possible repeat when the poller flagged it, and
    // also when it is a terminal's first since the sink began and equals the
    // last row stored for that terminal (a restart right after a commit whose
    // acknowledgement never went out), or when it equals a transit that was
    // committed while `also` then failed. The value: the row's id and flag as
    // stored. Errors: store_failed, with the store's message as detail; or the
    // error of `also`.
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override;

private:
    bool LooksLikeResend(const store::TransitRow& row);

    store::Store& store_;
    std::string host_;
    std::string line_;
    host::TransitStore* also_;
    px3700host::RepeatAfterRestart restart_;
    std::map<int, store::TransitRow> storedNotFiled_; // committed, but `also` failed
};

// The seven texts of a transit as the store keeps them (UTF-8 of the Latin-1).
store::TransitRow ToRow(const host::Transit& transit, const std::string& host,
                        const std::string& line);

} // namespace px3700::service
