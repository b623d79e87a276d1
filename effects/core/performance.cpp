// Timing counters.
#include "effects/core/performance.h"

#include "platform/clock/clock.h"

namespace Kv {

std::uint64_t PerformanceCounterNow() {
    return platform::Clock().NowNs();
}

double QpcToSeconds(std::uint64_t ticks) {
    return static_cast<double>(ticks) / 1e9;
}

void cPerformanceCounterBase::TakeSample() {
    // Shifts the eight samples one place so the oldest drops out; the average is their sum times
    // 1/8, so one 8 ms frame after seven empty ones averages 1 ms.
    for (int i = 7; i > 0; --i) samples[i] = samples[i - 1];
    samples[0] = current;
    current = 0;
    float sum = 0;
    for (float s : samples) sum += s;
    average = sum * 0.125f;
    // The peak ignores the warm-up frames, and warm-up only counts down in frames whose count is
    // nonzero.
    if (warmUp == 0 && average > peak) peak = average;
    lastCount = count;
    if (warmUp != 0 && count != 0) --warmUp;
}

cScopedPerformance::cScopedPerformance(cPerformanceCounterBase* counter, std::uint16_t count)
    : counter_(counter), count_(count) {
    counter_->startStamp = PerformanceCounterNow();
}

cScopedPerformance::~cScopedPerformance() {
    const double seconds = QpcToSeconds(PerformanceCounterNow() - counter_->startStamp);
    // The count wraps at 65536.
    counter_->count = static_cast<std::uint16_t>(counter_->count + count_);
    counter_->current += static_cast<float>(seconds * 1000.0);
}

}  // namespace Kv
