// The run-on-window-thread queue.
#include "platform/window/task_queue.h"

namespace platform {

void WindowTaskQueue::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Waking after the lock is released lets the woken pump take mutex_ at once.
    if (wake_) wake_();
}

int WindowTaskQueue::RunPending() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        // Tasks run after the lock is dropped, so a task may Post without deadlocking.
        batch.swap(tasks_);
    }
    int ran = 0;
    for (Task& task : batch) {
        // An empty task is skipped but still counted.
        if (task) task();
        ++ran;
    }
    return ran;
}

bool WindowTaskQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
}

}  // namespace platform
