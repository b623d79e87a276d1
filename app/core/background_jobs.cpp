// Background job workers.
#include "app/core/background_jobs.h"

#include "app/core/script_guard.h"

namespace Varnok {

BackgroundJobs::BackgroundJobs(unsigned workers) {
    workers_.reserve(workers);
    // Each worker captures this and runs Work until Stop. The destructor calls Stop, so no thread
    // outlives the object.
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

BackgroundJobs::~BackgroundJobs() {
    Stop();
}

bool BackgroundJobs::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(job));
    }
    // The notify comes after the lock is released; one job needs only one waiting worker.
    wake_.notify_one();
    return true;
}

void BackgroundJobs::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Swapping the queue out under the lock lets the dropped jobs be destroyed on the calling
        // thread after the lock is released.
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // Joining waits for jobs already running. Calling Stop from a worker would make it join
    // itself.
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
}

void BackgroundJobs::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // stopping_ is checked before the queue, so a worker exits even if jobs remain.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception never leaves a worker.
        RunGuarded("a background job", nullptr, job);
    }
}

}  // namespace Varnok
