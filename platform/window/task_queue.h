// The run-on-window-thread queue: any thread posts work for the window thread and goes on at
// once; the window thread runs what was posted, in posting order, when its pump wakes.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class WindowTaskQueue {
public:
    using Task = std::function<void()>;

    // wake is called after every post, outside the queue's lock, to wake the pump.
    explicit WindowTaskQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Any thread. Never waits for the task to run.
    void Post(Task task);

    // Window thread. Runs every task that was queued when the call started (tasks posted by the
    // tasks themselves wait for the next call, so a task that reposts itself cannot starve the
    // pump). Returns how many ran.
    int RunPending();

    bool Empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::function<void()> wake_;
};

}  // namespace platform
