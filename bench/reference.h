// A reference measured in the same run, printed beside a benchmark's own figure, as two counters:
// "ref_<unit>", the reference's wall time per iteration, and "ratio", own time / reference time
// (below 1: faster than the reference); the label names the reference.
//
// Two ways to time them. Work of a millisecond or so runs with Alternate: own work and reference
// take turns, one each per iteration, so both meet the same load on a shared machine (the
// benchmark uses manual time: its time column is its own work; its CPU column includes the
// reference). Work of nanoseconds runs its own timed loop under a RunTimer, then the reference as
// many times with TimeCalls, then Compare.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>

namespace qvbench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of every thread of the process: for parallel work, beside the wall time, what the
// threads cost together (on a loaded machine the wall time says how many cores were free).
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time from construction: put it just before the timed loop.
class RunTimer {
public:
    double Seconds() const { return SecondsSince(start_); }

private:
    Clock::time_point start_ = Clock::now();
};

// Wall seconds of n calls of fn.
template <class F>
double TimeCalls(benchmark::IterationCount n, F&& fn) {
    const auto start = Clock::now();
    for (benchmark::IterationCount i = 0; i < n; ++i) fn();
    return SecondsSince(start);
}

inline const char* UnitName(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return "ns";
        case benchmark::kMicrosecond: return "us";
        case benchmark::kMillisecond: return "ms";
        default: return "s";
    }
}

inline double UnitsPerSecond(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return 1e9;
        case benchmark::kMicrosecond: return 1e6;
        case benchmark::kMillisecond: return 1e3;
        default: return 1;
    }
}

// ownSeconds and refSeconds are totals over state.iterations() iterations. unit is the one the
// benchmark reports in, so the reference reads in the same unit as the figure.
inline void Compare(benchmark::State& state, const std::string& reference, double ownSeconds,
                    double refSeconds, benchmark::TimeUnit unit, const std::string& label = {}) {
    const double n = static_cast<double>(state.iterations());
    if (n <= 0 || refSeconds <= 0) return;
    state.counters[std::string("ref_") + UnitName(unit)] = refSeconds / n * UnitsPerSecond(unit);
    state.counters["ratio"] = ownSeconds / refSeconds;
    state.SetLabel((label.empty() ? std::string() : label + ", ") + "ref: " + reference);
}

// One iteration: own() timed, then reset(), then ref() timed, then reset(): reset is work that
// must happen between turns but belongs to neither, like clearing a recorder.
template <class Own, class Ref, class Reset>
void AlternateWithReset(benchmark::State& state, const std::string& reference, benchmark::TimeUnit unit,
                        Own&& own, Ref&& ref, Reset&& reset, const std::string& label = {}) {
    double ownTotal = 0, refTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        own();
        const double ownSeconds = SecondsSince(start);
        reset();
        start = Clock::now();
        ref();
        refTotal += SecondsSince(start);
        reset();
        state.SetIterationTime(ownSeconds);
        ownTotal += ownSeconds;
    }
    Compare(state, reference, ownTotal, refTotal, unit, label);
}

template <class Own, class Ref>
void Alternate(benchmark::State& state, const std::string& reference, benchmark::TimeUnit unit, Own&& own,
               Ref&& ref, const std::string& label = {}) {
    AlternateWithReset(state, reference, unit, own, ref, [] {}, label);
}

}  // namespace qvbench
