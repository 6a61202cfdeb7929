// A scripted serial device for tests: registered under a port name, it records
// every write and answers each one with the next reply of its script (or from a
// responder), on the active clock, so a read that finds nothing "waits" its whole
// time-out at no wall-time cost under a VirtualClock.
//
//   auto port = px3700::testing::ScriptedPort::Register("scripted:door");
//   port->QueueReply(px3700::testing::Bytes("L001:R,0405\r"));
//   ... component opens "scripted:door" ...
//   EXPECT_EQ(port->Written()[0].bytes, "L001:I,0396\r");
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "px3700/testing/VirtualClock.h"
#include "win32/SerialDevice.h"

namespace px3700::testing {

// What the device has to give: bytes, and reads that come back empty.
class Reply {
public:
    Reply() = default;
    Reply& Bytes(const std::string& bytes);
    // n reads in a row that find nothing (each waits its full time-out).
    Reply& EmptyReads(int n);
    // Item kinds, in order: a byte (0..255) or -1 for an empty read.
    const std::vector<int>& Items() const { return items_; }

private:
    std::vector<int> items_;
};

inline Reply Bytes(const std::string& bytes) {
    return Reply().Bytes(bytes);
}
// A reply that never comes: every read is empty.
inline Reply Silence() {
    return Reply();
}

struct WriteRecord {
    std::string bytes;
    std::uint64_t atMs; // on the active clock
};

class ScriptedPort : public std::enable_shared_from_this<ScriptedPort> {
public:
    // Creates a port and registers it under name (replacing what held the name)
    // until the returned pointer and every handle on it are gone. Handles opened
    // before keep working after the name has ended.
    static std::shared_ptr<ScriptedPort> Register(const std::string& name);
    // Ends the name, unless a newer registration has taken it over since.
    ~ScriptedPort();
    // Ends the name at once (CreateFileA then no longer finds it), with the same
    // care for a newer registration as the destructor.
    void Unregister();

    // The reply to the next write that has none yet; replies are used in order.
    void QueueReply(Reply reply);
    // Answers every write that finds no queued reply (e.g. a terminal model).
    void SetResponder(std::function<Reply(const std::string& written)> responder);
    // Puts bytes into the input now, as if they had arrived unasked.
    void Feed(const Reply& input);

    // Failures on demand: the next calls of that kind fail with code.
    void FailSetCommState(DWORD code) { failSetState_ = code; }
    void FailSetCommTimeouts(DWORD code) { failSetTimeouts_ = code; }
    void RefuseOpen(DWORD code) { refuseOpen_ = code; }

    std::vector<WriteRecord> Written() const;
    std::vector<std::string> WrittenFrames() const;
    std::string PendingInput() const; // bytes not read yet
    DCB State() const;
    COMMTIMEOUTS Timeouts() const;
    bool Dtr() const;
    bool Rts() const;
    int Purges() const;
    int Opens() const;
    int Closes() const;
    bool IsOpen() const;
    int EmptyReads() const; // reads that found nothing, over the port's life

private:
    friend class ScriptedDevice;
    ScriptedPort() = default;

    std::unique_ptr<win32::SerialDevice> Open(DWORD& error);
    void Push(const Reply& reply);

    std::string name_;
    win32::PortRegistration registration_ = 0;
    mutable std::mutex mutex_;
    std::deque<int> input_;
    std::deque<Reply> replies_;
    std::function<Reply(const std::string&)> responder_;
    std::vector<WriteRecord> written_;
    DCB state_{};
    COMMTIMEOUTS timeouts_{};
    bool dtr_ = false, rts_ = false, open_ = false;
    int purges_ = 0, opens_ = 0, closes_ = 0, emptyReads_ = 0;
    std::optional<DWORD> failSetState_, failSetTimeouts_, refuseOpen_;
};

} // namespace px3700::testing
