// A thread pool whose queue has a bound.
#include "BoundedPool.h"

namespace px3700::api {

BoundedPool::BoundedPool(std::size_t threads) : limit_(threads) {
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Work(); });
}

BoundedPool::~BoundedPool() {
    shutdown();
}

void BoundedPool::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return shutdown_ || queue_.size() < limit_; });
    queue_.push_back(std::move(fn));
    changed_.notify_all();
}

void BoundedPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        changed_.notify_all();
    }
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

void BoundedPool::Work() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return shutdown_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            fn = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        fn();
    }
}

} // namespace px3700::api
