// Monotonic clock, the replaceable process clock, and the fake clock for tests.
#include "platform/clock/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

std::uint64_t SystemClock::NowNs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepUntilNs(std::uint64_t deadline) {
    using namespace std::chrono;
    std::this_thread::sleep_until(steady_clock::time_point(nanoseconds(deadline)));
}

std::uint64_t FakeClock::NowNs() { return std::atomic_ref<std::uint64_t>(now_).load(); }

void FakeClock::SleepUntilNs(std::uint64_t deadline) {
    std::atomic_ref<std::uint64_t> now(now_);
    std::uint64_t cur = now.load();
    while (cur < deadline && !now.compare_exchange_weak(cur, deadline)) {
    }
}

void FakeClock::AdvanceNs(std::uint64_t ns) { std::atomic_ref<std::uint64_t>(now_).fetch_add(ns); }

namespace {
std::mutex g_clockMutex;
std::shared_ptr<IClock> g_clock;          // keeps an installed clock alive
std::atomic<IClock*> g_current{nullptr};  // read without the lock on every call
SystemClock g_system;
}  // namespace

IClock& Clock() {
    IClock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : g_system;
}

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
    std::lock_guard lock(g_clockMutex);
    std::shared_ptr<IClock> previous = std::move(g_clock);
    g_clock = std::move(clock);
    g_current.store(g_clock.get(), std::memory_order_release);
    return previous;
}

}  // namespace platform
