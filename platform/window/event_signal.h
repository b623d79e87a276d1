// The wake-up of a pump that waits for SDL's event queue where the video driver cannot wait
// (headless drivers: SDL_WaitEventTimeout then polls the queue every millisecond).
//
// SDL runs event watches on the pushing thread just before it queues the event, and a loaded
// machine may hold that thread up for any time in between. So the signal counts the events
// announced (by the watch) and the events taken (by the pump): while more were announced than
// taken, an event is on its way, and the waiting pump looks again after 1, 2, 4 ... 256 ms and then
// every 256 ms until it is there. An announcement is never used up by finding another event.
//
// Threads: Announce on any thread; Took and Wait on the pump's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class EventSignal {
public:
    using Clock = std::chrono::steady_clock;

    // An event is about to be queued. The pump reports taking a tracked one (Took); an untracked
    // one only wakes it (for kinds of events SDL may drop from the queue before the pump sees them).
    void Announce(bool tracked = true);
    // The pump took a tracked kind of event from the queue.
    void Took();

    // Polls until `poll` gives an event (true), `stop` says to stop (false) or `deadline` passes
    // (then the result of a last poll). Between polls it sleeps until an announcement, or, while
    // an announced event was not taken yet, until the next look.
    template <class Poll, class Stop>
    bool Wait(Clock::time_point deadline, Poll&& poll, Stop&& stop) {
        int recheckMs = 1;
        while (true) {
            // Read before polling, so an announcement after the poll wakes the wait.
            const std::uint64_t seen = Announcements();
            if (poll()) return true;
            if (stop()) return false;
            Clock::time_point until = deadline;
            if (InFlight()) {
                until = std::min(deadline, Clock::now() + std::chrono::milliseconds(recheckMs));
                recheckMs = std::min(recheckMs * 2, kLastRecheckMs);
            }
            const bool announced = WaitForAnnouncement(seen, until);
            if (Clock::now() >= deadline) return poll();
            if (announced) recheckMs = 1;
        }
    }

private:
    static constexpr int kLastRecheckMs = 256;

    std::uint64_t Announcements() const;
    bool InFlight() const;
    // True when an announcement after `seen` came before `until`.
    bool WaitForAnnouncement(std::uint64_t seen, Clock::time_point until);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t announcements_ = 0;  // every announcement: what wakes the wait
    std::uint64_t tracked_ = 0;
    std::uint64_t taken_ = 0;  // never more than tracked_ (events SDL queued unannounced)
};

}  // namespace platform
