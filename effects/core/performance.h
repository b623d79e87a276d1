// Per-frame timing counters on the platform clock (nanosecond ticks). Written only by the thread
// that runs the pass or drawing they time; nothing in the runtime reads them but tests and tools.
#pragma once

#include <cstdint>

namespace Kv {

// The platform clock's tick now, and a tick difference in seconds.
std::uint64_t PerformanceCounterNow();
double QpcToSeconds(std::uint64_t ticks);

class cPerformanceCounterBase {
public:
    virtual ~cPerformanceCounterBase() = default;

    // Closes the current frame: the newest of eight samples, their average, and the peak once the
    // warm-up frames (frames with events) are over.
    void TakeSample();

    std::uint8_t warmUp = 60;
    std::uint16_t count = 0;
    std::uint16_t lastCount = 0;
    float average = 0;
    float peak = 0;
    float current = 0;
    float samples[8] = {};
    std::uint64_t startStamp = 0;
};

// Times a scope: the counter's count grows by count and its current by the elapsed milliseconds.
class cScopedPerformance {
public:
    cScopedPerformance(cPerformanceCounterBase* counter, std::uint16_t count);
    virtual ~cScopedPerformance();
    cScopedPerformance(const cScopedPerformance&) = delete;
    cScopedPerformance& operator=(const cScopedPerformance&) = delete;

private:
    cPerformanceCounterBase* counter_;
    std::uint16_t count_;
};

}  // namespace Kv
