// The transits file: one JSON object a line, appended and flushed to the disk
// before the poll acknowledges the transit, so that the terminal forgets only
// what the file holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "px3700/host/Poller.h"
#include "px3700/service/RepeatAfterRestart.h"

namespace px3700::service {

// The JSON object of a transit (texts as UTF-8), without a line end:
// terminal, FGT, TPT, CDT, O, DTT, CTT, ETT, possible_repeat and, with
// withReceived, the host's time of the download.
std::string TransitJson(const px3700::host::Transit& t, bool withReceived);

class TransitFile final : public px3700::host::TransitStore {
public:
    // How much of an existing file's end is read at the start for the last
    // transit of each terminal. A poller stores a transit and only then sends
    // its "U", so the line that a restart may get again is the file's last;
    // 64 KiB (some 400 lines of 160 bytes) also covers the lines of a file
    // that several lines share, and it bounds the start on a file that grew
    // for years.
    static constexpr std::size_t kTailBytes = 64 * 1024;

    // Opens (creates) the file for appending. Throws UsageError naming the
    // option, the path and the system's reason. When the file exists and is a
    // regular file, reads its last kTailBytes for the last transit of each
    // terminal: the line cut by the start of that window, a torn last line
    // (no line end: the first Append then ends it, so that its own line stays
    // whole) and lines that are not transits are passed over, and a
    // file that cannot be read for this is stored to all the same (only the
    // flag below is then not set).
    //
    // provisional: the file is for a run that may not start (a poll whose port
    // cannot be opened); a file that this call made is removed again by the
    // destructor unless Keep() was called or a transit went into it, so that
    // such a run leaves no empty file behind.
    explicit TransitFile(const std::string& path, bool provisional = false);
    ~TransitFile() override;
    // The run started: the file stays, empty or not.
    void Keep() noexcept { provisional_ = false; }

    // Opens the path again, for a log rotation: the file renamed away is
    // closed and the file at the path (made when there is none) takes the
    // next transits. Appends are whole and on the disk before they return, so
    // nothing is lost across it. Returns "" when done; otherwise why not
    // ("cannot open PATH: reason"), and the file in use stays in use. One
    // thread at a time, with Append.
    std::string Reopen();
    TransitFile(const TransitFile&) = delete;
    TransitFile& operator=(const TransitFile&) = delete;

    // Appends the transit's line and waits until it is on the disk. The line
    // has possibleRepeat set when the transit has it, and also when it is its
    // terminal's first since the file was opened and its seven fields equal
    // those of that terminal's last line before (a host stopped between the
    // disk and the "U" gets the same transit again after its restart). An error
    // (store_failed, reason: the system's error number) when it cannot: the
    // line is then taken back, so the file keeps whole lines only, and the
    // transit is not stored. Never throws. One thread at a time.
    px3700::host::Result<px3700::host::StoredTransit>
    Append(const px3700::host::Transit& transit) noexcept override;

    const std::string& Path() const { return path_; }
    // Why the last Append failed, for a person ("cannot write FILE: reason").
    const std::string& LastFailure() const { return failure_; }

private:
    std::string path_;
    std::string failure_;
    int fd_ = -1;
    // The last transit of each terminal found in the file at the start, until
    // the terminal's first transit since then is stored.
    std::map<int, RepeatAfterRestart::Fields> lastBefore_;
    RepeatAfterRestart restart_;
    bool tornEnd_ = false; // the file ends within a line
    bool provisional_ = false;
    bool made_ = false; // this object made the file at the path
};

// A time as ISO 8601 in the host's local time with its offset, to the second.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

} // namespace px3700::service
