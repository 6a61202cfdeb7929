// The scripted device: a port in a test's hands behind a registered name.
#include "px3700/testing/ScriptedPort.h"

#include "win32/Clock.h"

namespace px3700::testing {

Reply& Reply::Bytes(const std::string& bytes) {
    for (unsigned char c : bytes)
        items_.push_back(c);
    return *this;
}

Reply& Reply::EmptyReads(int n) {
    for (int i = 0; i < n; ++i)
        items_.push_back(-1);
    return *this;
}

// One open handle on a ScriptedPort.
class ScriptedDevice final : public win32::SerialDevice {
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptedPort> port) : port_(std::move(port)) {}
    ~ScriptedDevice() override {
        if (port_)
            Close();
    }

    DWORD GetState(DCB& dcb) override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        dcb = port_->state_;
        return ERROR_SUCCESS;
    }
    DWORD SetState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        if (port_->failSetState_)
            return *port_->failSetState_;
        port_->state_ = dcb;
        return ERROR_SUCCESS;
    }
    DWORD SetTimeouts(const COMMTIMEOUTS& t) override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        if (port_->failSetTimeouts_)
            return *port_->failSetTimeouts_;
        port_->timeouts_ = t;
        return ERROR_SUCCESS;
    }
    DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        auto* bytes = static_cast<unsigned char*>(buffer);
        got = 0;
        bool empty = false;
        {
            std::lock_guard<std::mutex> lock(port_->mutex_);
            while (got < size) {
                if (port_->input_.empty() || port_->input_.front() < 0) {
                    if (!port_->input_.empty() && got == 0)
                        port_->input_.pop_front(); // this read is the scripted empty one
                    break;
                }
                bytes[got++] = static_cast<unsigned char>(port_->input_.front());
                port_->input_.pop_front();
            }
            empty = got == 0;
            if (empty)
                ++port_->emptyReads_;
        }
        // A read that finds nothing lasts its whole time-out, on the active clock.
        if (empty && timeoutMs > 0)
            win32::ActiveClock().SleepMs(static_cast<DWORD>(timeoutMs));
        return ERROR_SUCCESS;
    }
    // What has arrived is the bytes up to the next scripted empty read, which stays
    // for a later read; a read that meets the empty one first waits its time-out.
    DWORD ReadArrived(void* buffer, DWORD size, long long timeoutMs, DWORD& got) override {
        {
            std::lock_guard<std::mutex> lock(port_->mutex_);
            const bool waits = port_->input_.empty() || port_->input_.front() < 0;
            if (!waits || size == 0) {
                auto* bytes = static_cast<unsigned char*>(buffer);
                for (got = 0; got < size && !port_->input_.empty() && port_->input_.front() >= 0;
                     port_->input_.pop_front())
                    bytes[got++] = static_cast<unsigned char>(port_->input_.front());
                return ERROR_SUCCESS;
            }
        }
        return Read(buffer, size, timeoutMs, got);
    }
    DWORD Write(const void* buffer, DWORD size, long long, DWORD& written) override {
        const std::string frame(static_cast<const char*>(buffer), size);
        std::function<Reply(const std::string&)> responder;
        std::optional<Reply> reply;
        {
            std::lock_guard<std::mutex> lock(port_->mutex_);
            port_->written_.push_back({frame, win32::ActiveClock().NowMs()});
            if (!port_->replies_.empty()) {
                reply = std::move(port_->replies_.front());
                port_->replies_.pop_front();
            } else {
                responder = port_->responder_;
            }
        }
        if (!reply && responder)
            reply = responder(frame);
        if (reply)
            port_->Push(*reply);
        written = size;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD function) override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        switch (function) {
        case SETDTR:
            port_->dtr_ = true;
            break;
        case CLRDTR:
            port_->dtr_ = false;
            break;
        case SETRTS:
            port_->rts_ = true;
            break;
        case CLRRTS:
            port_->rts_ = false;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        return ERROR_SUCCESS;
    }
    DWORD Purge(DWORD flags) override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        ++port_->purges_;
        if ((flags & PURGE_RXCLEAR) != 0) {
            // Bytes that have arrived go; a scripted empty read is time, not input.
            std::deque<int> kept;
            bool arrived = true;
            for (int item : port_->input_) {
                if (item < 0)
                    arrived = false;
                if (!arrived)
                    kept.push_back(item);
            }
            port_->input_.swap(kept);
        }
        return ERROR_SUCCESS;
    }
    DWORD Close() override {
        std::lock_guard<std::mutex> lock(port_->mutex_);
        port_->open_ = false;
        ++port_->closes_;
        port_.reset();
        return ERROR_SUCCESS;
    }

private:
    std::shared_ptr<ScriptedPort> port_;
};

std::shared_ptr<ScriptedPort> ScriptedPort::Register(const std::string& name) {
    std::shared_ptr<ScriptedPort> port(new ScriptedPort());
    port->name_ = name;
    std::weak_ptr<ScriptedPort> weak = port;
    port->registration_ =
        win32::RegisterPort(name, [weak](DWORD& error) -> std::unique_ptr<win32::SerialDevice> {
            auto p = weak.lock();
            if (!p) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return p->Open(error);
        });
    return port;
}

// A newer port may have taken the name since: only this port's own registration
// is ended.
ScriptedPort::~ScriptedPort() {
    Unregister();
}

void ScriptedPort::Unregister() {
    win32::UnregisterPort(name_, registration_);
}

std::unique_ptr<win32::SerialDevice> ScriptedPort::Open(DWORD& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuseOpen_) {
        error = *refuseOpen_;
        return nullptr;
    }
    if (open_) {
        error = ERROR_ACCESS_DENIED; // held: exclusive, as a real port
        return nullptr;
    }
    open_ = true;
    ++opens_;
    return std::make_unique<ScriptedDevice>(shared_from_this());
}

void ScriptedPort::Push(const Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int item : reply.Items())
        input_.push_back(item);
}

void ScriptedPort::QueueReply(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

void ScriptedPort::SetResponder(std::function<Reply(const std::string&)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedPort::Feed(const Reply& input) {
    Push(input);
}

std::vector<WriteRecord> ScriptedPort::Written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

std::vector<std::string> ScriptedPort::WrittenFrames() const {
    std::vector<std::string> frames;
    for (const auto& w : Written())
        frames.push_back(w.bytes);
    return frames;
}

std::string ScriptedPort::PendingInput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string bytes;
    for (int item : input_)
        if (item >= 0)
            bytes.push_back(static_cast<char>(item));
    return bytes;
}

DCB ScriptedPort::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}
COMMTIMEOUTS ScriptedPort::Timeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
}
bool ScriptedPort::Dtr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtr_;
}
bool ScriptedPort::Rts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rts_;
}
int ScriptedPort::Purges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return purges_;
}
int ScriptedPort::Opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}
int ScriptedPort::Closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}
bool ScriptedPort::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}
int ScriptedPort::EmptyReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return emptyReads_;
}

} // namespace px3700::testing
