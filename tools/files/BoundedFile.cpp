// Reading a regular file whole up to a size limit.
#include "BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace px3700::files {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

std::string TooLarge(const std::string& path, std::size_t limit) {
    return path + ": larger than the limit of " + std::to_string(limit) + " bytes";
}

} // namespace

std::string ReadBoundedFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0)
        throw FileError(path + ": cannot be opened: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw FileError(path + ": cannot be read: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw FileError(path + ": not a regular file (" + KindOf(st.st_mode) + ")");
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        throw FileError(TooLarge(path, limit));

    // The file may grow while it is read: read at most one byte past the limit.
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > limit)
                throw FileError(TooLarge(path, limit));
            text.resize(text.size() + 1);
        }
        const ssize_t n = ::read(fd.Get(), &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(path + ": cannot be read: " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

} // namespace px3700::files
