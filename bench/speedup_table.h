// The speed-up table of benchmarks run with 1 to all the processors: each run of "<name>/n"
// reports its wall time per iteration; at exit one table per name prints n, the median wall time
// per iteration, the speed-up over n = 1, speed-up / n, and the load average at the first and the
// last report (on a shared machine the figures mean little without it).
//
// Runs with fewer iterations than the most seen for the same n (the library's sizing runs) are left
// out. For paired, interleaved figures run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the n of each repetition then alternate.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/reference.h"

namespace qvbench {

class SpeedupTable {
public:
    static SpeedupTable& Instance() {
        static SpeedupTable table;
        return table;
    }

    void Add(const std::string& name, int n, std::int64_t iterations, double seconds) {
        if (iterations <= 0) return;
        if (rows_.empty()) firstLoad_ = Load();
        lastLoad_ = Load();
        rows_[name][n].push_back({iterations, seconds / static_cast<double>(iterations)});
    }

    SpeedupTable(const SpeedupTable&) = delete;
    SpeedupTable& operator=(const SpeedupTable&) = delete;

    ~SpeedupTable() {
        for (auto& [name, byN] : rows_) {
            std::printf("\n%s, load average %.2f at the start, %.2f at the end\n", name.c_str(), firstLoad_,
                        lastLoad_);
            std::printf("%4s %12s %10s %12s\n", "n", "ms per run", "speed-up", "speed-up/n");
            double one = 0;
            for (auto& [n, runs] : byN) {
                const double ms = Median(runs) * 1000.0;
                if (n == 1) one = ms;
                if (one > 0) {
                    const double speedup = one / ms;
                    std::printf("%4d %12.3f %10.2f %12.2f%s\n", n, ms, speedup, speedup / n,
                                n == 2 ? "  (serial by design)" : "");
                } else {
                    std::printf("%4d %12.3f %10s %12s\n", n, ms, "-", "-");
                }
            }
        }
        std::fflush(stdout);
    }

private:
    struct Run {
        std::int64_t iterations;
        double seconds;  // per iteration
    };

    SpeedupTable() = default;

    static double Load() {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : -1.0;
    }

    static double Median(std::vector<Run>& runs) {
        std::int64_t most = 0;
        for (const Run& r : runs) most = std::max(most, r.iterations);
        std::vector<double> kept;
        for (const Run& r : runs)
            if (r.iterations == most) kept.push_back(r.seconds);
        std::sort(kept.begin(), kept.end());
        const std::size_t m = kept.size() / 2;
        return kept.size() % 2 != 0 ? kept[m] : (kept[m - 1] + kept[m]) / 2;
    }

    std::map<std::string, std::map<int, std::vector<Run>>> rows_;
    double firstLoad_ = 0, lastLoad_ = 0;
};

// Times the benchmark's loop on the wall clock and adds it to the table under name and n.
class SpeedupTimer {
public:
    SpeedupTimer(const benchmark::State& state, std::string name, int n)
        : state_(state), name_(std::move(name)), n_(n), start_(Clock::now()) {}
    ~SpeedupTimer() {
        SpeedupTable::Instance().Add(name_, n_, static_cast<std::int64_t>(state_.iterations()), SecondsSince(start_));
    }
    SpeedupTimer(const SpeedupTimer&) = delete;
    SpeedupTimer& operator=(const SpeedupTimer&) = delete;

private:
    const benchmark::State& state_;
    std::string name_;
    int n_;
    Clock::time_point start_;
};

}  // namespace qvbench
