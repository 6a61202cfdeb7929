#include "TransitStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Values.h"

namespace px3700host {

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

std::string TransitJson(const Transit& t, const std::string& received) {
    nlohmann::ordered_json j;
    j["terminal"] = t.terminal;
    j["FGT"] = Latin1ToUtf8(t.FGT);
    j["TPT"] = Latin1ToUtf8(t.TPT);
    j["CDT"] = Latin1ToUtf8(t.CDT);
    j["O"] = Latin1ToUtf8(t.O);
    j["DTT"] = Latin1ToUtf8(t.DTT);
    j["CTT"] = Latin1ToUtf8(t.CTT);
    j["ETT"] = Latin1ToUtf8(t.ETT);
    if (!received.empty())
        j["received"] = received;
    return j.dump();
}

TransitStore::TransitStore(const std::string& path) : path_(path) {
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw UsageError("--transits: cannot open " + path + ": " + std::strerror(errno));
    if (!existed)
        SyncFolderOf(path);
}

TransitStore::~TransitStore() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TransitStore::Append(const std::string& jsonLine) {
    const std::string line = jsonLine + "\n";
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    // A line half written (a full disk) is taken back, so that the file stays
    // whole lines when the same transit is stored again later.
    auto fail = [&](const char* what) {
        const int error = errno;
        if (sized)
            static_cast<void>(::ftruncate(fd_, before.st_size));
        throw std::system_error(error, std::generic_category(), what + path_);
    };
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot write ");
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            fail("cannot flush ");
    }
}

std::string LocalTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

} // namespace px3700host
