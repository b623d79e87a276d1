// BackgroundJobs: a queue of native jobs served by worker threads. Jobs run in parallel and finish
// in any order; what they produce reaches the game thread through the update signal.
//
// Threads: Post from any thread; Stop from the thread that owns the object (it joins the workers).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Varnok {

class BackgroundJobs {
public:
    explicit BackgroundJobs(unsigned workers = 2);
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // False (job dropped) once Stop has begun.
    bool Post(std::function<void()> job);
    // Jobs not yet started are dropped (destroyed on the calling thread), running ones finish,
    // then the workers are joined. Later calls do nothing.
    void Stop();

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Varnok
