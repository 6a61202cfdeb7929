/*
 * Serves control requests over a Unix stream socket. The constructor claims the path, Start puts
 * Run on a thread of its own, and the destructor stops it and removes the socket file. Run is one
 * poll loop over the stop event, the listener and the clients: bytes received gather in a client's
 * `in`, Answer cuts them at LF and hands each request to AnswerControl, and Flush sends the
 * replies from `out`. The clients belong to that thread alone, so the mutex passed in is needed
 * just for the Line.
 */
#include "px3700/sim/ControlChannel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ControlCommands.h"

namespace px3700::sim {

namespace {

// Clients served at once; one more is told so and closed.
constexpr std::size_t kMaxClients = 32;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ControlError(path + ": " + what);
}

std::string Errno(int e) {
    return std::strerror(e);
}

// A relative XDG_RUNTIME_DIR is ignored like a missing one. With /run/user/1000 the result is
// /run/user/1000/px3700-sim; without it, user 1000 gets /tmp/px3700-sim-1000.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/px3700-sim";
    // /tmp is shared: the folder is the user's own, checked before use.
    return "/tmp/px3700-sim-" + std::to_string(geteuid());
}

// The runtime folder, made private when missing; refused when another user
// or a symlink could put something in it.
void PrepareRuntimeFolder(const std::string& folder) {
    // A folder that exists already is no error here; it has to pass the same checks below as a new
    // one.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail(folder, "cannot make the folder for the control socket: " + Errno(errno));
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        Fail(folder, Errno(errno));
    if (!S_ISDIR(st.st_mode))
        Fail(folder, "not a folder (a symlink or a file is not followed); give --control PATH");
    // 077 picks the rights of group and others: 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        Fail(folder, "the folder is not private to this user (owner " + std::to_string(st.st_uid) +
                         ", mode 0" + std::to_string((st.st_mode >> 6) & 7) +
                         std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                         "); give --control PATH");
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed struct keeps a closing zero byte
    // after the copy.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        Fail(path,
             "not a socket path (1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes)");
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Whether a process listens on the socket at `path`.
bool Listened(const std::string& path) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        Fail(path, Errno(errno));
    const sockaddr_un address = Address(path);
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int e = errno;
    close(probe);
    if (r == 0)
        return true;
    // A socket file without a listener refuses the connection. Other errors prove neither case, so
    // they end the attempt rather than let ClearTheWay unlink a socket in use.
    if (e == ECONNREFUSED)
        return false;
    Fail(path, "cannot tell whether a simulator listens there: " + Errno(e));
}

// Clears the way for a new socket at `path`: nothing there, or a socket left
// behind by a simulator that ended without removing it.
void ClearTheWay(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        Fail(path, Errno(errno));
    }
    if (S_ISLNK(st.st_mode))
        Fail(path, "a symlink; the control socket is not placed through one");
    if (!S_ISSOCK(st.st_mode))
        Fail(path, "exists and is not a socket; it is left alone");
    if (Listened(path))
        Fail(path, "another simulator's control channel listens there");
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail(path, "cannot remove the stale socket: " + Errno(errno));
}

// "x.ctl" gives ".", "/x.ctl" gives "/" and "/run/a/x.ctl" gives "/run/a".
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// "/dev/pts/3" becomes "pts-3" and "/tmp/a/b" becomes "tmp-a-b": without slashes the name stays
// one file directly in the runtime folder.
std::string Flattened(const std::string& linePath) {
    std::string name = linePath.rfind("/dev/", 0) == 0 ? linePath.substr(5) : linePath;
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    for (char& c : name)
        if (c == '/')
            c = '-';
    return name;
}

struct Client {
    int fd;
    std::string in;
    std::string out;
    bool closing = false; // the client is done (or refused): close once `out` is sent
};

// Sends what it can of `client.out`; false when the client is gone.
bool Flush(Client& client) {
    while (!client.out.empty()) {
        const ssize_t n =
            send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full send buffer leaves the rest in `out` for the next POLLOUT; any other failure
        // means the client is gone.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Answers the requests that came whole; a last one without its LF too when
// the client is done. A line too long ends the connection.
void Answer(Client& c, std::mutex& mutex, Line& line) {
    for (;;) {
        std::size_t lf = c.in.find('\n');
        if (lf == std::string::npos && c.closing && !c.in.empty())
            lf = c.in.size();
        // Without an LF the whole buffer is measured, so a line that never ends cannot grow `in`
        // without limit.
        const std::size_t length = lf == std::string::npos ? c.in.size() : lf;
        if (length > kMaxControlRequest) {
            c.out += R"({"ok":false,"error":"a request is one line of at most )" +
                     std::to_string(kMaxControlRequest) + R"( bytes"})" + "\n";
            c.in.clear();
            c.closing = true;
            return;
        }
        if (lf == std::string::npos)
            return;
        c.out += AnswerControl(std::string_view(c.in).substr(0, lf), mutex, line) + "\n";
        // Take "a\nb" from a client that is done: the first round removes 2 bytes, the second has
        // lf = 1, just past "b", and min keeps the erase to the 1 byte left.
        c.in.erase(0, std::min(lf + 1, c.in.size()));
    }
}

} // namespace

std::string DefaultControlPath(const std::string& link, const std::string& linePath) {
    if (!link.empty())
        return link + ".ctl";
    return RuntimeFolder() + "/" + Flattened(linePath) + ".ctl";
}

// A symlink is taken as the `link` of DefaultControlPath, so "/tmp/l" gives "/tmp/l.ctl". Anything
// else, a missing file included, leads to the runtime folder.
std::string ControlPathForLine(const std::string& line) {
    struct stat st {};
    const bool linked = lstat(line.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return DefaultControlPath(linked ? line : "", line);
}

// A constructor that throws runs no destructor, so each failure after socket() closes the listener
// itself and, once bind has made the file, unlinks it too.
ControlChannel::ControlChannel(const std::string& path, std::mutex& mutex, Line& line)
    : path_(path), mutex_(mutex), line_(line) {
    const sockaddr_un address = Address(path);
    if (Folder(path) == RuntimeFolder())
        PrepareRuntimeFolder(Folder(path));
    ClearTheWay(path);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        Fail(path, Errno(errno));
    // The mode before the bind is the socket file's from its first moment
    // (less the umask): nobody else ever gets to connect.
    if (fchmod(listener_, 0600) != 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        close(listener_);
        Fail(path, e == EADDRINUSE ? "taken by another file meanwhile" : Errno(e));
    }
    struct stat st {};
    // listen comes last: until then connections are refused, so no client gets in before the
    // file's mode is confirmed.
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0 || listen(listener_, 16) != 0) {
        const int e = errno;
        close(listener_);
        unlink(path.c_str());
        Fail(path, (st.st_mode & 077) != 0 ? "the socket could not be made private" : Errno(e));
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        const int e = errno;
        close(listener_);
        unlink(path.c_str());
        Fail(path, "eventfd: " + Errno(e));
    }
}

ControlChannel::~ControlChannel() {
    // The thread polls the listener and the stop event, so it must have ended before they are
    // closed.
    Stop();
    struct stat st {};
    // Another process may have put its own file at this path since; device and inode tell whether
    // it is still the one made here.
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        unlink(path_.c_str());
    close(listener_);
    close(stop_);
}

void ControlChannel::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

void ControlChannel::Stop() {
    if (!thread_.joinable())
        return;
    // Makes the eventfd readable, which wakes a poll that has no timeout. A round already under
    // way is finished before Run sees it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    thread_.join();
}

void ControlChannel::Run() {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        // Entry 0 is the stop event, 1 the listener, and client i sits at i + 2. Clients are
        // removed and added only after the loop that relies on these positions.
        fds.assign({{stop_, POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const Client& c : clients)
            // A client's next request is read once its last answer is sent.
            fds.push_back(
                {c.fd, static_cast<short>(c.out.empty() && !c.closing ? POLLIN : POLLOUT), 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            const short events = fds[i + 2].revents;
            bool gone = (events & (POLLERR | POLLNVAL)) != 0;
            if (!gone && (events & POLLOUT) != 0)
                gone = !Flush(c);
            // A client that hung up is read too: bytes it sent before can still be waiting, and a
            // recv of 0 then marks it as done.
            if (!gone && (events & (POLLIN | POLLHUP)) != 0) {
                char buffer[1024];
                const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    c.in.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    c.closing = true;
                // Runs even when no bytes came, because a client just marked as closing may have
                // left a last request without its LF.
                Answer(c, mutex_, line_);
                gone = !Flush(c);
            }
            if (gone || (c.closing && c.out.empty())) {
                close(c.fd);
                c.fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const Client& c) { return c.fd < 0; }),
                      clients.end());
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, "", "", false});
                // The newcomer is counted already: the 33rd makes the size 33, is told so, and is
                // closed in a later round.
                if (clients.size() > kMaxClients) {
                    clients.back().out = R"({"ok":false,"error":"the simulator serves )" +
                                         std::to_string(kMaxClients) +
                                         R"( control clients at once; try again later"})"
                                         "\n";
                    clients.back().closing = true;
                    Flush(clients.back());
                }
            }
        }
    }
    for (const Client& c : clients)
        close(c.fd);
}

} // namespace px3700::sim
