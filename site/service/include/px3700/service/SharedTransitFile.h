// The service's JSON-lines file of transits, written by every line's thread:
// one TransitFile behind a lock, so that lines never interleave or cut one
// another's lines.
#pragma once

#include <mutex>
#include <string>

#include "px3700/service/TransitStore.h"

namespace px3700::service {

class SharedTransitFile final : public host::TransitStore {
public:
    // Opens (creates) the file; throws px3700::service::UsageError as TransitFile does.
    explicit SharedTransitFile(const std::string& path) : file_(path) {}

    // TransitFile::Append under the lock. Any thread.
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return file_.Append(transit);
    }

private:
    std::mutex mutex_;
    px3700::service::TransitFile file_;
};

} // namespace px3700::service
