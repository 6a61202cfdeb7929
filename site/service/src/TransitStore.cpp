#include "px3700/service/TransitStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "px3700/service/MachineJson.h"
#include "px3700/service/Values.h"

namespace px3700::service {

namespace host = px3700::host;

namespace {

// A new file's name is durable only once its folder is flushed too.
void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The UTF-8 texts of a transit's seven fields, as its line holds them.
RepeatAfterRestart::Fields FieldsOf(const host::Transit& t) {
    RepeatAfterRestart::Fields fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i] = Latin1ToUtf8(t.fields[i].view());
    return fields;
}

// Up to `limit` bytes from the end of the regular file at `path`, and whether
// they start at the file's beginning. Nothing when it cannot be read.
std::string ReadTail(const std::string& path, std::size_t limit, bool& fromStart) {
    fromStart = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string tail;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        const std::size_t want = size < limit ? size : limit;
        const auto from = static_cast<off_t>(size - want);
        fromStart = from == 0;
        tail.resize(want);
        std::size_t done = 0;
        while (done < want) {
            const ssize_t n =
                ::pread(fd, &tail[done], want - done, from + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        tail.resize(done);
    }
    ::close(fd);
    return tail;
}

// The last transit of each terminal among the whole lines of `tail`.
std::map<int, RepeatAfterRestart::Fields> LastTransits(const std::string& tail, bool fromStart) {
    // Every line TransitJson writes starts so; other lines are not parsed.
    static constexpr std::string_view kLineStart = "{\"terminal\":";
    std::map<int, RepeatAfterRestart::Fields> last;
    std::size_t begin = 0;
    if (!fromStart) {
        // The window most likely starts within a line.
        begin = tail.find('\n');
        begin = begin == std::string::npos ? tail.size() : begin + 1;
    }
    for (std::size_t end; (end = tail.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string_view line(tail.data() + begin, end - begin);
        if (line.substr(0, kLineStart.size()) != kLineStart)
            continue;
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object())
            continue;
        const auto terminal = j.find("terminal");
        if (terminal == j.end() || !terminal->is_number_integer())
            continue;
        const auto number = terminal->get<std::int64_t>();
        if (number < 0 || number > std::numeric_limits<int>::max())
            continue;
        RepeatAfterRestart::Fields fields;
        bool whole = true;
        for (std::size_t i = 0; i < fields.size() && whole; ++i) {
            const auto field = j.find(host::Transit::kFieldNames[i]);
            whole = field != j.end() && field->is_string();
            if (whole)
                fields[i] = field->get<std::string>();
        }
        if (whole)
            last[static_cast<int>(number)] = std::move(fields);
    }
    return last;
}

} // namespace

std::string TransitJson(const host::Transit& t, bool withReceived) {
    nlohmann::ordered_json j;
    j["terminal"] = t.terminal;
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        j[host::Transit::kFieldNames[i]] = Latin1ToUtf8(t.fields[i].view());
    j["possible_repeat"] = t.possibleRepeat;
    if (withReceived)
        j["received"] = LocalTimestamp(t.received);
    return px3700::service::MachineLine(j);
}

TransitFile::TransitFile(const std::string& path, bool provisional)
    : path_(path), provisional_(provisional) {
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw UsageError("--transits: cannot open " + path + ": " + std::strerror(errno));
    if (!existed) {
        made_ = true;
        SyncFolderOf(path);
        return;
    }
    if (!S_ISREG(before.st_mode))
        return; // a device or a FIFO has no last line to read back
    try {
        bool fromStart = true;
        const std::string tail = ReadTail(path, kTailBytes, fromStart);
        lastBefore_ = LastTransits(tail, fromStart);
        tornEnd_ = !tail.empty() && tail.back() != '\n';
    } catch (const std::bad_alloc&) {
        // Without memory for the tail the file is stored to all the same;
        // only the flag after the restart is then lost.
        lastBefore_.clear();
    }
}

TransitFile::~TransitFile() {
    if (fd_ < 0)
        return;
    // Removed only while the path still names the very file made here and
    // it holds nothing: never a file someone else put there meanwhile.
    struct stat held {
    }, named{};
    if (provisional_ && made_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 &&
        ::stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
}

std::string TransitFile::Reopen() {
    struct stat before {};
    const bool existed = ::stat(path_.c_str(), &before) == 0;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot open " + path_ + ": " + std::strerror(errno);
    if (!existed)
        SyncFolderOf(path_);
    ::close(fd_);
    fd_ = fd;
    made_ = !existed;
    // A file found at the path may end within a line, as at the start.
    bool fromStart = true;
    const std::string last =
        existed && S_ISREG(before.st_mode) ? ReadTail(path_, 1, fromStart) : std::string();
    tornEnd_ = !last.empty() && last.back() != '\n';
    return {};
}

host::Result<host::StoredTransit> TransitFile::Append(const host::Transit& transit) noexcept {
    std::string line;
    bool repeat = transit.possibleRepeat;
    try {
        host::Transit flagged = transit;
        flagged.possibleRepeat =
            transit.possibleRepeat ||
            restart_.Repeats(transit.terminal, FieldsOf(transit),
                             [&]() -> std::optional<RepeatAfterRestart::Fields> {
                                 const auto last = lastBefore_.find(transit.terminal);
                                 if (last == lastBefore_.end())
                                     return std::nullopt;
                                 return last->second;
                             });
        // The line must not be glued to a torn one, or neither can be read.
        repeat = flagged.possibleRepeat;
        line = (tornEnd_ ? "\n" : "") + TransitJson(flagged, true) + "\n";
    } catch (...) {
        failure_.clear();
        return host::Error(host::Errc::store_failed, ENOMEM, path_);
    }
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    // A line half written (a full disk) is taken back, so that the file stays
    // whole lines when the same transit is stored again later.
    auto fail = [&](const char* what) -> host::Result<host::StoredTransit> {
        const int error = errno;
        if (sized)
            static_cast<void>(::ftruncate(fd_, before.st_size));
        try {
            failure_ = what + path_ + ": " + std::strerror(error);
        } catch (...) {
            failure_.clear();
        }
        return host::Error(host::Errc::store_failed, error, failure_.empty() ? path_ : failure_);
    };
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot write ");
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            return fail("cannot flush ");
    }
    tornEnd_ = false;
    provisional_ = false;
    // Forgetting the line from before the start keeps the rule even when
    // there is no memory left for the note.
    lastBefore_.erase(transit.terminal);
    try {
        restart_.Stored(transit.terminal);
    } catch (...) {
    }
    host::StoredTransit stored;
    stored.possibleRepeat = repeat;
    return stored;
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

} // namespace px3700::service
