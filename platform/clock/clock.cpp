// Monotonic clock, the replaceable process clock, and the fake clock for tests.
#include "platform/clock/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

std::uint64_t SystemClock::NowNs() {
    using namespace std::chrono;
    // steady_clock counts from an unspecified epoch, and NowNs passes that count on unchanged as
    // nanoseconds, so NowNs values are only meaningful relative to each other.
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepUntilNs(std::uint64_t deadline) {
    using namespace std::chrono;
    // The time_point is built on the same epoch NowNs counts from, so a deadline computed from
    // NowNs maps back to the same instant; a past deadline returns at once.
    std::this_thread::sleep_until(steady_clock::time_point(nanoseconds(deadline)));
}

void Interrupt::Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    // Notifying while holding the mutex means a waiter cannot test raised_ and then miss this
    // wake-up before it blocks.
    cv_.notify_all();
}

void Interrupt::Reset() {
    std::lock_guard lock(mutex_);
    raised_ = false;
}

bool Interrupt::Raised() {
    std::lock_guard lock(mutex_);
    return raised_;
}

// The base clock cannot be woken by time it does not own, so it rechecks NowNs at least every
// millisecond of real time, while Raise wakes it at once; a raised interrupt beats an already
// passed deadline.
bool IClock::WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt) {
    std::unique_lock lock(interrupt.mutex_);
    while (!interrupt.raised_) {
        if (NowNs() >= deadline) return true;
        interrupt.cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return false;
}

bool SystemClock::WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt) {
    using namespace std::chrono;
    const steady_clock::time_point until{nanoseconds(deadline)};
    std::unique_lock lock(interrupt.mutex_);
    while (!interrupt.raised_) {
        if (steady_clock::now() >= until) return true;
        // wait_until may return early or spuriously, so the loop retests both the flag and the
        // time.
        interrupt.cv_.wait_until(lock, until);
    }
    return false;
}

std::uint64_t FakeClock::NowNs() { return std::atomic_ref<std::uint64_t>(now_).load(); }

void FakeClock::SleepUntilNs(std::uint64_t deadline) {
    std::atomic_ref<std::uint64_t> now(now_);
    std::uint64_t cur = now.load();
    // Time only moves forward: if another thread already passed the deadline the loop stops, and a
    // failed exchange reloads cur, so a concurrent AdvanceNs is never undone (now 5, deadline 3:
    // unchanged).
    while (cur < deadline && !now.compare_exchange_weak(cur, deadline)) {
    }
}

bool FakeClock::WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt) {
    const Waiter self{deadline, &interrupt};
    {
        std::lock_guard lock(waitMutex_);
        // A multiset, because two threads may wait with the same deadline and interrupt.
        waiters_.insert(self);
        waitersChanged_.notify_all();
    }
    bool reached;
    {
        // AdvanceNs moves time before it takes the interrupt's mutex to wake us, so a wake-up
        // between our test and our wait cannot be lost.
        std::unique_lock lock(interrupt.mutex_);
        interrupt.cv_.wait(lock, [&] { return interrupt.raised_ || NowNs() >= deadline; });
        // When the deadline is reached and the interrupt is raised together, the interrupt wins
        // and false is returned.
        reached = !interrupt.raised_;
    }
    std::lock_guard lock(waitMutex_);
    // Erasing through find removes one copy only, leaving an identical waiter of another thread
    // registered.
    waiters_.erase(waiters_.find(self));
    waitersChanged_.notify_all();
    return reached;
}

void FakeClock::AdvanceNs(std::uint64_t ns) {
    std::atomic_ref<std::uint64_t>(now_).fetch_add(ns);
    std::lock_guard lock(waitMutex_);
    for (const Waiter& w : waiters_) {
        std::lock_guard wake(w.interrupt->mutex_);
        w.interrupt->cv_.notify_all();
    }
}

std::uint64_t FakeClock::EarliestWaitNs() {
    std::lock_guard lock(waitMutex_);
    // Waiters order by deadline first, so begin() is the earliest.
    return waiters_.empty() ? 0 : waiters_.begin()->deadline;
}

bool FakeClock::WaitForWaiters(std::size_t count, std::uint32_t timeoutMs) {
    std::unique_lock lock(waitMutex_);
    return waitersChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return waiters_.size() >= count; });
}

bool FakeClock::WaitForSettledWaiters(std::size_t count, std::uint32_t timeoutMs) {
    std::unique_lock lock(waitMutex_);
    return waitersChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The smallest deadline being ahead of the clock implies every deadline is.
        return waiters_.size() >= count && waiters_.begin()->deadline > NowNs();
    });
}

bool FakeClock::WaitForPendingWait(std::uint32_t timeoutMs) {
    std::unique_lock lock(waitMutex_);
    return waitersChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // rbegin() holds the latest deadline, so this is true once any waiter is still pending.
        return !waiters_.empty() && waiters_.rbegin()->deadline > NowNs();
    });
}

std::uint64_t FakeClock::AdvanceToNextWait(std::uint32_t timeoutMs) {
    if (!WaitForPendingWait(timeoutMs)) return 0;
    std::uint64_t deadline = 0;
    {
        std::lock_guard lock(waitMutex_);
        const std::uint64_t now = NowNs();
        // In deadline order, the first one past now is the earliest pending wait; earlier ones are
        // already woken and leaving.
        for (const Waiter& w : waiters_) {
            if (w.deadline > now) {
                deadline = w.deadline;
                break;
            }
        }
    }
    // Now is reread after the lock is released; if time already passed the deadline, nothing
    // advances but the deadline is still returned.
    const std::uint64_t now = NowNs();
    if (deadline > now) AdvanceNs(deadline - now);
    return deadline;
}

namespace {
std::mutex g_clockMutex;
std::shared_ptr<IClock> g_clock;          // keeps an installed clock alive
std::atomic<IClock*> g_current{nullptr};  // read without the lock on every call
SystemClock g_system;
// g_system is defined above, so it is constructed before this start time is read during static
// initialization.
const std::uint64_t g_systemStartNs = g_system.NowNs();
std::atomic<std::uint64_t> g_processStartNs{g_systemStartNs};
}  // namespace

std::uint32_t ProcessMs() {
    // Unsigned arithmetic; the cast wraps after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>((Clock().NowNs() - g_processStartNs.load(std::memory_order_acquire)) / 1000000u);
}

IClock& Clock() {
    IClock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : g_system;
}

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
    std::lock_guard lock(g_clockMutex);
    std::shared_ptr<IClock> previous = std::move(g_clock);
    g_clock = std::move(clock);
    // With an installed clock, ProcessMs restarts near zero; restoring the system clock restores
    // the original start.
    g_processStartNs.store(g_clock ? g_clock->NowNs() : g_systemStartNs, std::memory_order_release);
    g_current.store(g_clock.get(), std::memory_order_release);
    return previous;
}

}  // namespace platform
