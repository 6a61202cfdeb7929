// The transits file: one JSON object a line, appended and flushed to the disk
// before the terminal is told that the transit may be forgotten.
#pragma once

#include <cstdint>
#include <string>

namespace px3700host {

// One downloaded transit: the terminal's seven texts (Latin-1, as received).
struct Transit {
    int terminal = 0;
    std::string FGT, TPT, CDT, O, DTT, CTT, ETT;
};

// The JSON object of a transit (texts as UTF-8), without a line end; `received`
// is the host's time of the download, or empty for none.
std::string TransitJson(const Transit& t, const std::string& received);

class TransitStore {
public:
    // Opens (creates) the file for appending. Throws UsageError naming the
    // option, the path and the system's reason.
    explicit TransitStore(const std::string& path);
    ~TransitStore();
    TransitStore(const TransitStore&) = delete;
    TransitStore& operator=(const TransitStore&) = delete;

    // Appends the line and waits until it is on the disk. Throws
    // std::system_error when it cannot: the transit is then not stored.
    void Append(const std::string& jsonLine);

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// The host's local time as ISO 8601 with its offset, to the second.
std::string LocalTimestamp();

} // namespace px3700host
