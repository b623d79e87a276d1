// Monotonic time and sleeping: every clock read or sleep that decides behaviour goes through here,
// so tests can replace time with a fake clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace platform {

// A wake-up flag for interruptible waits. Raise() ends every wait on it, now and later, until
// Reset(). Any thread may raise it.
class Interrupt {
public:
    void Raise();
    void Reset();
    bool Raised();

private:
    friend class IClock;
    friend class SystemClock;
    friend class FakeClock;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic time since an arbitrary fixed point.
    virtual std::uint64_t NowNs() = 0;
    std::uint32_t NowMs() { return static_cast<std::uint32_t>(NowNs() / 1000000u); }
    // Returns once NowNs() >= deadline (at once when it already is).
    virtual void SleepUntilNs(std::uint64_t deadline) = 0;
    void SleepForMs(std::uint32_t ms) { SleepUntilNs(NowNs() + std::uint64_t{ms} * 1000000u); }
    // Returns true once NowNs() >= deadline, false as soon as the interrupt is raised.
    // The default polls the clock every millisecond of real time.
    virtual bool WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt);
    bool WaitForMs(std::uint32_t ms, Interrupt& interrupt) {
        return WaitUntilNs(NowNs() + std::uint64_t{ms} * 1000000u, interrupt);
    }
};

// The steady system clock.
class SystemClock final : public IClock {
public:
    std::uint64_t NowNs() override;
    void SleepUntilNs(std::uint64_t deadline) override;
    bool WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt) override;
};

// A clock that moves only when told to. Sleeping advances it to the deadline at once,
// so code under test runs at full speed and sees exactly the time it asked for.
// An interruptible wait does not move time: it blocks until AdvanceNs reaches its deadline
// (or its interrupt is raised), so a test steps threads that wait by advancing the clock.
class FakeClock final : public IClock {
public:
    explicit FakeClock(std::uint64_t startNs = 0) : now_(startNs) {}
    std::uint64_t NowNs() override;
    void SleepUntilNs(std::uint64_t deadline) override;
    bool WaitUntilNs(std::uint64_t deadline, Interrupt& interrupt) override;
    void AdvanceNs(std::uint64_t ns);
    void AdvanceMs(std::uint64_t ms) { AdvanceNs(ms * 1000000u); }

    // The earliest deadline of the interruptible waits in progress; 0 when none waits.
    std::uint64_t EarliestWaitNs();
    // Blocks (real time, up to timeoutMs) until at least `count` interruptible waits are in
    // progress; false on timeout.
    bool WaitForWaiters(std::size_t count, std::uint32_t timeoutMs = 10000);
    // Blocks (real time, up to timeoutMs) until at least `count` interruptible waits are in
    // progress and every one has its deadline ahead of the clock, both seen under one lock: each
    // waiting thread has done everything up to its next wait. (Counting first and reading the
    // deadlines after lets a woken thread leave in between and go uncounted.) False on timeout.
    bool WaitForSettledWaiters(std::size_t count, std::uint32_t timeoutMs = 10000);
    // Blocks (real time) until some interruptible wait has its deadline ahead of the clock: the
    // waiting thread has done everything up to its next wait. False on timeout.
    bool WaitForPendingWait(std::uint32_t timeoutMs = 10000);
    // Waits for a pending wait, advances the clock to the earliest such deadline and returns it;
    // 0 when no wait appeared within the timeout.
    std::uint64_t AdvanceToNextWait(std::uint32_t timeoutMs = 10000);

private:
    struct Waiter {
        std::uint64_t deadline;
        Interrupt* interrupt;
        auto operator<=>(const Waiter&) const = default;
    };
    std::uint64_t now_;  // guarded by atomic access in the .cpp
    std::mutex waitMutex_;
    std::condition_variable waitersChanged_;
    std::multiset<Waiter> waiters_;
};

// The process-wide clock; the system clock unless a test installed another one.
IClock& Clock();
// Installs a clock (nullptr restores the system clock). Returns the previous one.
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

// The process millisecond clock: milliseconds of the process clock since the process started
// (or since the current clock was installed), monotonic, wrapping at 32 bits.
std::uint32_t ProcessMs();

}  // namespace platform
