// The API server's threads: a fixed number serve connections, at most as many
// more wait their turn, and the server stops accepting while all are taken, so
// that a flood of connections costs neither threads nor memory without bound.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace px3700::api {

class BoundedPool final : public httplib::TaskQueue {
public:
    explicit BoundedPool(std::size_t threads);
    ~BoundedPool() override;

    // Blocks while `threads` connections wait already (the listener then
    // stops accepting; the system's backlog holds the next ones).
    void enqueue(std::function<void()> fn) override;
    // Runs what is queued, then joins the threads.
    void shutdown() override;

private:
    void Work();

    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

} // namespace px3700::api
