// The running simulator's control channel: a Unix-domain socket on which a
// tester presents cards, makes transits and alarms, silences and revives
// terminals, sets faults and reads a terminal's state, all while the line is
// served and without resetting anything else. The protocol is one JSON object
// a line each way (sim/README.md, "The control channel"); ControlClient speaks
// it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "px3700/sim/Line.h"

namespace px3700::sim {

// The control channel cannot be placed or reached; what() names the path and
// the cause in words.
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the simulator puts its control socket when no path is given: beside
// the line's link (LINK.ctl) when it places one, else in the user's runtime
// folder ($XDG_RUNTIME_DIR/px3700-sim, or /tmp/px3700-sim-UID without it),
// named after the line's path (/dev/pts/7 gives pts-7.ctl).
//   link:     the symlink the simulator places for the line, or empty
//   linePath: the path the simulator serves (a pty's slave path or a device)
// Never throws but std::bad_alloc. Thread safety: reads the environment.
std::string DefaultControlPath(const std::string& link, const std::string& linePath);

// The control socket of the simulator that serves `line`, as a client finds
// it by the same rule: LINE.ctl when `line` is a symlink (the simulator's
// link), the runtime folder's socket for that path otherwise.
// Never throws but std::bad_alloc. Thread safety: reads the environment.
std::string ControlPathForLine(const std::string& line);

// Thread safety: the channel's own thread answers the clients; construct,
// Start, Stop and destroy it from one thread (the simulator's owner).
class ControlChannel {
public:
    // Listens on `path`, a socket of mode 0600 made there. The channel does not
    // follow a symlink, replace a file that is not a socket, nor take over a
    // socket on which another process listens; a socket that nobody listens
    // on (left by a simulator that was killed) is replaced. A default path's
    // runtime folder is made (mode 0700) when missing and must be private to
    // the user. `mutex` guards `line`, which the serve loop shares; the channel
    // holds it only to make a change or copy a state, so the line never waits
    // on a client.
    // Throws ControlError naming the path and the cause.
    ControlChannel(const std::string& path, std::mutex& mutex, Line& line);
    // Stops; removes the socket when it is still the one made here.
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Answers clients on a thread of its own until Stop. Stop is prompt and
    // idempotent; clients still connected are closed.
    void Start();
    void Stop();

    const std::string& Path() const { return path_; }

private:
    void Run();

    std::string path_;
    std::mutex& mutex_;
    Line& line_;
    int listener_ = -1;
    int stop_ = -1; // an eventfd
    dev_t device_ = 0;
    ino_t inode_ = 0; // the socket file made, so that only it is removed
    std::thread thread_;
};

} // namespace px3700::sim
