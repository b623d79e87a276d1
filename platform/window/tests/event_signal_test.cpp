#include "platform/window/event_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using std::chrono::milliseconds;

// SDL's queue as the pump sees it: a pusher announces an event and queues it later.
struct Queue {
    EventSignal signal;
    std::mutex mutex;
    std::deque<int> events;

    void Add(int e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    bool Poll(int& e) {
        std::lock_guard lock(mutex);
        if (events.empty()) return false;
        e = events.front();
        events.pop_front();
        signal.Took();
        return true;
    }
    // The event the wait found before its deadline, else -1 (a last look may still find one).
    int Wait(milliseconds timeout) {
        const auto deadline = EventSignal::Clock::now() + timeout;
        int e = -1;
        bool late = false;
        auto poll = [&] {
            if (!Poll(e)) return false;
            late = EventSignal::Clock::now() >= deadline;
            return true;
        };
        const bool have = signal.Wait(deadline, poll, [] { return false; });
        return have && !late ? e : -1;
    }
};

// Each case leaves event 2 announced but not queued; a pusher held up between the announcement
// and the queue adds it while the pump sleeps. Lost, the wait would sleep the whole minute.
TEST(EventSignal, AnAnnouncedEventIsAwaitedUntilTaken) {
    const struct {
        const char* name;
        std::function<void(Queue&)> before;
    } cases[] = {
        {"alone", [](Queue& q) { q.signal.Announce(); }},
        // The announcement of 2 woke the pump, which found 1 (whose own announcement it had
        // already seen) and returned with it.
        {"another event taken meanwhile",
         [](Queue& q) {
             q.signal.Announce();
             q.signal.Announce();
             q.Add(1);
             EXPECT_EQ(q.Wait(milliseconds(60'000)), 1);
         }},
        // Events SDL queued without an announcement do not count against later ones.
        {"events taken unannounced before",
         [](Queue& q) {
             q.Add(7);
             q.Add(8);
             int e = 0;
             EXPECT_TRUE(q.Poll(e) && q.Poll(e));
             q.signal.Announce();
         }},
        // A window event only wakes: SDL may drop it, so it is never awaited; 2 still is.
        {"untracked event beside it",
         [](Queue& q) {
             q.signal.Announce();
             q.signal.Announce(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Queue q;
        c.before(q);
        std::thread pusher([&] {
            std::this_thread::sleep_for(milliseconds(30));  // the pump is asleep by now, most likely
            q.Add(2);
        });
        EXPECT_EQ(q.Wait(milliseconds(60'000)), 2);
        pusher.join();
    }
}

TEST(EventSignal, WaitsForAnnouncementsStopsAndTimesOut) {
    Queue q;
    std::thread pusher([&] {
        std::this_thread::sleep_for(milliseconds(30));
        q.signal.Announce();
        q.Add(5);
    });
    EXPECT_EQ(q.Wait(milliseconds(60'000)), 5);
    pusher.join();

    // Nothing announced: the wait ends at its deadline; what is queued unannounced is found by a look.
    EXPECT_EQ(q.Wait(milliseconds(20)), -1);
    q.Add(6);
    EXPECT_EQ(q.Wait(milliseconds(20)), 6);

    // The pump stops waiting once told to, announced events or not.
    q.signal.Announce();
    int e = 0;
    EXPECT_FALSE(q.signal.Wait(
        EventSignal::Clock::now() + milliseconds(60'000), [&] { return q.Poll(e); }, [] { return true; }));
}

}  // namespace
}  // namespace platform
