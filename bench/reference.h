// A reference measured in the same run, printed beside a benchmark's own figure, as two counters:
// "ref_<unit>", the reference's wall time per call, and "ratio", own time / reference time (below
// 1: faster than the reference); the label names the reference.
//
// Own work and reference take turns, so both meet the same load on a shared machine: each
// iteration times own() and then ref(), `calls` times each (many calls per turn for work of
// nanoseconds, so the clock is read once per batch). The benchmark uses manual time, so its time
// column is its own work per call; its CPU column counts the reference as well, and its iteration
// count is the number of turns. With more than one call per turn the benchmark fixes its number
// of turns (Iterations): the library would size the run by the time of one call and run for
// a thousand times too long.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>
#include <utility>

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

struct Turns {
    Turns(std::string reference_, benchmark::TimeUnit unit_, int calls_ = 1, std::string label_ = {})
        : reference(std::move(reference_)), unit(unit_), calls(calls_), label(std::move(label_)) {}
    std::string reference;     // what the reference is, for the label
    benchmark::TimeUnit unit;  // the benchmark's own unit, so both read alike
    int calls;                 // calls of each per turn
    std::string label;         // put before the reference's name
};

// Each turn: own() timed, reset(), ref() timed, reset(). reset is work that must happen between
// turns but belongs to neither, like clearing a recorder.
template <class Own, class Ref, class Reset>
void Alternate(benchmark::State& state, const Turns& turns, Own&& own, Ref&& ref, Reset&& reset) {
    double ownTotal = 0, refTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < turns.calls; ++i) own();
        const double ownSeconds = SecondsSince(start);
        reset();
        start = Clock::now();
        for (int i = 0; i < turns.calls; ++i) ref();
        refTotal += SecondsSince(start);
        reset();
        state.SetIterationTime(ownSeconds / turns.calls);
        ownTotal += ownSeconds;
    }
    const double calls = static_cast<double>(state.iterations()) * turns.calls;
    if (calls <= 0 || refTotal <= 0) return;
    state.counters[std::string("ref_") + UnitName(turns.unit)] = refTotal / calls * UnitsPerSecond(turns.unit);
    state.counters["ratio"] = ownTotal / refTotal;
    state.SetLabel((turns.label.empty() ? std::string() : turns.label + ", ") + "ref: " + turns.reference);
}

template <class Own, class Ref>
void Alternate(benchmark::State& state, const Turns& turns, Own&& own, Ref&& ref) {
    Alternate(state, turns, own, ref, [] {});
}

}  // namespace qvbench
