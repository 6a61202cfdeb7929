// Making, keeping and checking the API's token.
#include "px3700/api/Token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace px3700::api {

namespace {

// 32 random bytes: beyond guessing, and short enough to paste.
constexpr std::size_t kTokenBytes = 32;
// A token file holds one token and its line end.
constexpr std::size_t kMostFileBytes = 256;

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
    throw std::runtime_error("API token " + path + ": " + why);
}

std::string SystemError() {
    return std::strerror(errno);
}

std::string RandomToken(const std::string& path) {
    unsigned char bytes[kTokenBytes];
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(path, "no random source: " + SystemError());
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0 && errno != EINTR) {
            ::close(fd);
            Fail(path, "the random source failed");
        }
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xF];
    }
    return token;
}

std::string ReadToken(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        Fail(path, SystemError());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(path, "not a regular file");
    }
    if ((st.st_mode & (S_IRWXO | S_IWGRP | S_IXGRP)) != 0) {
        ::close(fd);
        Fail(path, "readable or writable beyond its owner and group (chmod 0640 it)");
    }
    char text[kMostFileBytes];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n < 0)
        Fail(path, SystemError());
    std::string token(text, static_cast<std::size_t>(n));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos)
        Fail(path, "holds no token");
    return token;
}

} // namespace

std::string LoadOrCreateToken(const std::string& path) {
    const std::string token = RandomToken(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (errno == EEXIST)
            return ReadToken(path);
        Fail(path, SystemError());
    }
    // The mode given to open() passes through the umask, which may only narrow it.
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced) {
        ::unlink(path.c_str());
        Fail(path, "could not be written");
    }
    return token;
}

bool SameToken(std::string_view given, std::string_view token) noexcept {
    // Every byte of the token is compared, whatever the given text.
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(token[i]) ^
                  static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return differ == 0 && !token.empty();
}

} // namespace px3700::api
