#include "TransitStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "Values.h"

namespace px3700host {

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

} // namespace

std::string TransitJson(const host::Transit& t, bool withReceived) {
    nlohmann::ordered_json j;
    j["terminal"] = t.terminal;
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        j[host::Transit::kFieldNames[i]] = Latin1ToUtf8(t.fields[i].view());
    j["possibleRepeat"] = t.possibleRepeat;
    if (withReceived)
        j["received"] = LocalTimestamp(t.received);
    return j.dump();
}

TransitFile::TransitFile(const std::string& path) : path_(path) {
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw UsageError("--transits: cannot open " + path + ": " + std::strerror(errno));
    if (!existed)
        SyncFolderOf(path);
}

TransitFile::~TransitFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

host::Status TransitFile::Append(const host::Transit& transit) noexcept {
    std::string line;
    try {
        line = TransitJson(transit, true) + "\n";
    } catch (...) {
        failure_.clear();
        return host::Error(host::Errc::store_failed, ENOMEM, path_);
    }
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    // A line half written (a full disk) is taken back, so that the file stays
    // whole lines when the same transit is stored again later.
    auto fail = [&](const char* what) -> host::Status {
        const int error = errno;
        if (sized)
            static_cast<void>(::ftruncate(fd_, before.st_size));
        try {
            failure_ = what + path_ + ": " + std::strerror(error);
        } catch (...) {
            failure_.clear();
        }
        return host::Error(host::Errc::store_failed, error, path_);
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
    return {};
}

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

} // namespace px3700host
