// The wake-up of a headless event pump.
#include "platform/window/event_signal.h"

namespace platform {

// The notify comes after the lock is released, so a woken waiter does not block at once on the
// mutex.
void EventSignal::Announce(bool tracked) {
    {
        std::lock_guard lock(mutex_);
        ++announcements_;
        if (tracked) ++tracked_;
    }
    wake_.notify_all();
}

void EventSignal::Took() {
    std::lock_guard lock(mutex_);
    // The cap keeps taken_ ≤ tracked_ when the pump takes events that were queued without an
    // announcement.
    if (taken_ < tracked_) ++taken_;
}

std::uint64_t EventSignal::Announcements() const {
    std::lock_guard lock(mutex_);
    return announcements_;
}

bool EventSignal::InFlight() const {
    std::lock_guard lock(mutex_);
    return taken_ < tracked_;
}

bool EventSignal::WaitForAnnouncement(std::uint64_t seen, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, until, [&] { return announcements_ != seen; });
}

}  // namespace platform
