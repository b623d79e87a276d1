// Path hashing, package mounting and packaged versus loose reads.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/path_hash.h"

namespace {

void BM_HashPath(benchmark::State& state) {
    const std::string path = "data/image/chara/Stage01/Background_Layer02.png";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZQ4::HashPath(path.data(), path.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_HashPath);

}  // namespace
