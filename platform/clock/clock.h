// Monotonic time and sleeping: every clock read or sleep that decides behaviour goes through here,
// so tests can replace time with a fake clock.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic time since an arbitrary fixed point.
    virtual std::uint64_t NowNs() = 0;
    std::uint32_t NowMs() { return static_cast<std::uint32_t>(NowNs() / 1000000u); }
    // Returns once NowNs() >= deadline (at once when it already is).
    virtual void SleepUntilNs(std::uint64_t deadline) = 0;
    void SleepForMs(std::uint32_t ms) { SleepUntilNs(NowNs() + std::uint64_t{ms} * 1000000u); }
};

// The steady system clock.
class SystemClock final : public IClock {
public:
    std::uint64_t NowNs() override;
    void SleepUntilNs(std::uint64_t deadline) override;
};

// A clock that moves only when told to. Sleeping advances it to the deadline at once,
// so code under test runs at full speed and sees exactly the time it asked for.
class FakeClock final : public IClock {
public:
    explicit FakeClock(std::uint64_t startNs = 0) : now_(startNs) {}
    std::uint64_t NowNs() override;
    void SleepUntilNs(std::uint64_t deadline) override;
    void AdvanceNs(std::uint64_t ns);
    void AdvanceMs(std::uint64_t ms) { AdvanceNs(ms * 1000000u); }

private:
    std::uint64_t now_;  // guarded by atomic access in the .cpp
};

// The process-wide clock; the system clock unless a test installed another one.
IClock& Clock();
// Installs a clock (nullptr restores the system clock). Returns the previous one.
std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock);

}  // namespace platform
