// The transits file: one JSON object a line, appended and flushed to the disk
// before the poll acknowledges the transit, so that the terminal forgets only
// what the file holds.
#pragma once

#include <chrono>
#include <string>

#include "px3700/host/Poller.h"

namespace px3700host {

// The JSON object of a transit (texts as UTF-8), without a line end:
// terminal, FGT, TPT, CDT, O, DTT, CTT, ETT, possibleRepeat and, with
// withReceived, the host's time of the download.
std::string TransitJson(const px3700::host::Transit& t, bool withReceived);

class TransitFile final : public px3700::host::TransitStore {
public:
    // Opens (creates) the file for appending. Throws UsageError naming the
    // option, the path and the system's reason.
    explicit TransitFile(const std::string& path);
    ~TransitFile() override;
    TransitFile(const TransitFile&) = delete;
    TransitFile& operator=(const TransitFile&) = delete;

    // Appends the transit's line and waits until it is on the disk. An error
    // (store_failed, reason: the system's error number) when it cannot: the
    // line is then taken back, so the file keeps whole lines only, and the
    // transit is not stored. Never throws. One thread at a time.
    px3700::host::Status Append(const px3700::host::Transit& transit) noexcept override;

    const std::string& Path() const { return path_; }
    // Why the last Append failed, for a person ("cannot write FILE: reason").
    const std::string& LastFailure() const { return failure_; }

private:
    std::string path_;
    std::string failure_;
    int fd_ = -1;
};

// A time as ISO 8601 in the host's local time with its offset, to the second.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

} // namespace px3700host
