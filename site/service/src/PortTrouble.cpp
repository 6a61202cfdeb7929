#include "px3700/service/PortTrouble.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "win32/ErrorText.h"

namespace px3700::service {

namespace {

constexpr char kNoDevice[] = "no such device";
constexpr char kHeld[] = "held by another process";
constexpr char kDenied[] = "permission denied";
// Where Linux lists the locks held, with the holder's PID (an flock() is what
// the platform layer takes to hold a port alone).
constexpr char kLocks[] = "/proc/locks";

std::string Lowered(const char* text) {
    std::string s(text);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z')
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

bool InGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// What a path is when it is not a character device.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a character device";
}

std::string Denied(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string group = GroupName(st.st_gid);
    std::string text = std::string(kDenied) + ": the device is " + UserName(st.st_uid) + ":" +
                       group + ", mode " + mode;
    // The usual cause: the device is for a group (dialout) the user is not in.
    if (::geteuid() != st.st_uid && !InGroup(st.st_gid))
        text += ", and this user is not in group " + group;
    return text;
}

// The PID of the process holding an flock on the file of `st`, from the
// system's list of locks (0: not listed).
long Holder(const struct stat& st) {
    std::ifstream locks(kLocks);
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10952744 0 EOF"; a waiter's
        // line has "->" after the number and holds nothing.
        std::istringstream fields(line);
        std::string number, type, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> type) || type == "->" || type != "FLOCK")
            continue;
        if (!(fields >> mode >> access >> pid >> file))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino &&
            pid > 0)
            return pid;
    }
    return 0;
}

std::string Held(const struct stat& st) {
    const long pid = Holder(st);
    if (pid == 0)
        return kHeld;
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return std::string(kHeld) + " (PID " + std::to_string(pid) + (name.empty() ? "" : ", ") + name +
           ")";
}

} // namespace

long PortHolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return Holder(st);
}

std::string PortTrouble(const std::string& path, long reason) {
    const DWORD code = static_cast<DWORD>(reason);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return kNoDevice;
        if (e == EACCES)
            return std::string(kDenied) + " (a folder on the way may not be searched)";
        return Lowered(std::strerror(e));
    }
    if (!S_ISCHR(st.st_mode))
        return std::string("not a serial device (") + KindOf(st.st_mode) + ")";
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        // ENXIO, ENODEV: an adapter unplugged, a port with no hardware.
        return std::string(kNoDevice) + " (the device node is there, no device behind it)";
    case ERROR_INVALID_FUNCTION:
        return "not a serial device (a character device that is no terminal)";
    case ERROR_ACCESS_DENIED:
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
            const int e = errno;
            if (e == EACCES || e == EPERM)
                return Denied(st);
            return std::string(kDenied) + " (" + Lowered(std::strerror(e)) + ")";
        }
        // Allowed, yet refused: another process holds it.
        return Held(st);
    default:
        return win32::ErrorText(code);
    }
}

} // namespace px3700::service
