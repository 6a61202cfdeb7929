// Writing, removing and finding a service's record of its API.
#include "px3700/service/ServiceRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace px3700::service {

namespace {

// The installed unit's StateDirectory=px3700.
constexpr char kUnitStateFolder[] = "/var/lib/px3700";
// A record is a few hundred bytes; anything larger is not one.
constexpr std::streamsize kMostRecordBytes = 64 * 1024;

} // namespace

std::string StateFolder() {
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state && *state) {
        const std::string all(state);
        return all.substr(0, all.find(':')); // systemd lists several with ':'
    }
    return ".";
}

std::vector<std::string> RecordFolders() {
    std::vector<std::string> folders = {StateFolder()};
    if (folders[0] != kUnitStateFolder)
        folders.push_back(kUnitStateFolder);
    return folders;
}

std::string RecordPath(const std::string& folder, long pid) {
    return folder + "/api-" + std::to_string(pid) + ".json";
}

void WriteServiceRecord(const ServiceRecord& record) {
    const std::string path = RecordPath(StateFolder(), record.pid);
    const std::string text = nlohmann::ordered_json{{"pid", record.pid},
                                                    {"url", record.url},
                                                    {"host", record.host},
                                                    {"config", record.config},
                                                    {"token_file", record.tokenFile},
                                                    {"certificate", record.certificate}}
                                 .dump() +
                             "\n";
    const std::string partial = path + ".partial";
    // No secret in it: whoever may run the program may read it (the umask may
    // narrow that, as the unit's does to the group).
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(partial.c_str());
        throw std::runtime_error(path + ": " + (written ? std::strerror(e) : "not written whole"));
    }
}

void RemoveServiceRecord(long pid) noexcept {
    try {
        ::unlink(RecordPath(StateFolder(), pid).c_str());
    } catch (const std::exception&) {
    }
}

std::optional<ServiceRecord> FindServiceRecord(long pid) {
    for (const std::string& folder : RecordFolders()) {
        std::ifstream in(RecordPath(folder, pid), std::ios::binary);
        if (!in)
            continue;
        std::string text(static_cast<std::size_t>(kMostRecordBytes), '\0');
        in.read(&text[0], kMostRecordBytes);
        text.resize(static_cast<std::size_t>(in.gcount()));
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("pid") ||
            !j["pid"].is_number_integer() || j["pid"].get<long>() != pid || !j.contains("url") ||
            !j["url"].is_string())
            return std::nullopt;
        ServiceRecord record;
        record.pid = pid;
        record.url = j["url"].get<std::string>();
        const auto textOf = [&j](const char* key) {
            return j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                         : std::string();
        };
        record.host = textOf("host");
        record.config = textOf("config");
        record.tokenFile = textOf("token_file");
        record.certificate = textOf("certificate");
        return record;
    }
    return std::nullopt;
}

} // namespace px3700::service
