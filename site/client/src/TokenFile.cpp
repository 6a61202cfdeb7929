// Reading the service's token for a client, with the cause of a failure in
// the user's terms.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "px3700/client/ServiceClient.h"

namespace px3700::client {

namespace {

// A token file holds one token and its line end.
constexpr std::size_t kMostTokenBytes = 256;

std::string Named(const char* name, unsigned id) {
    return name != nullptr ? std::string(name) : std::to_string(id);
}

// Why this user may not read the file of `st`: its owner, group and mode, and
// the group to be in.
std::string NotAllowed(const struct stat& st) {
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* u = nullptr;
    group grp{};
    group* g = nullptr;
    ::getpwuid_r(st.st_uid, &user, buffer.data(), buffer.size() / 2, &u);
    ::getgrgid_r(st.st_gid, &grp, buffer.data() + buffer.size() / 2, buffer.size() / 2, &g);
    const std::string group = Named(g != nullptr ? g->gr_name : nullptr, st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "permission denied: the file is " +
           Named(u != nullptr ? u->pw_name : nullptr, st.st_uid) + ":" + group + ", mode " + mode +
           "; a user of group " + group + " may read it";
}

} // namespace

std::string ReadTokenFile(const std::string& path) {
    const std::string what = "cannot read the service's token " + path + ": ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if ((e == EACCES || e == EPERM) && ::stat(path.c_str(), &st) == 0)
            throw ServiceError(what + NotAllowed(st));
        if (e == ENOENT)
            throw ServiceError(what + "no such file (the service makes it at its first start)");
        throw ServiceError(what + std::strerror(e));
    }
    char text[kMostTokenBytes];
    const ssize_t n = ::read(fd, text, sizeof text);
    const int e = errno;
    ::close(fd);
    if (n < 0)
        throw ServiceError(what + std::strerror(e));
    std::string token(text, static_cast<std::size_t>(n));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos)
        throw ServiceError(what + "it holds no token");
    return token;
}

} // namespace px3700::client
