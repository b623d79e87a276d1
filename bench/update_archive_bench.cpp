// Extracting a 64 MiB update archive entry through the bounded reader against one plain inflate of
// the same stream into memory: the reader's checks and chunking should cost little beside zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "updater/update_archive.h"

namespace {

// Half noise, half runs, so that inflate has real work to do.
const std::string& Contents() {
    static const std::string contents = [] {
        std::string s(64u << 20, '\0');
        std::uint32_t x = 7;
        for (std::size_t i = 0; i < s.size(); i += 2) {
            x = x * 1664525u + 1013904223u;
            s[i] = static_cast<char>(x >> 24);
            s[i + 1] = static_cast<char>(i >> 12);
        }
        return s;
    }();
    return contents;
}

const std::string& Archive() {
    static const std::string archive = updater::BuildUpdateArchive({{"big.pak", Contents()}});
    return archive;
}

void BM_ArchiveReader64MiB(benchmark::State& state) {
    auto source = updater::ArchiveInMemory(Archive());
    for (auto _ : state) {
        updater::UpdateArchiveReader reader(*source);
        std::string error;
        updater::ArchiveEntry entry;
        if (!reader.ReadCount(&error) || !reader.NextEntry(&entry, &error))
            state.SkipWithError(error.c_str());
        std::uint64_t sum = 0;
        reader.Inflate(
            [&](const unsigned char* p, std::size_t n) {
                sum += p[0] + n;
                return true;
            },
            [](std::uint64_t) { return true; }, &error);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Contents().size()));
}
BENCHMARK(BM_ArchiveReader64MiB)->Unit(benchmark::kMillisecond);

void BM_PlainInflate64MiB(benchmark::State& state) {
    // The stream starts after the 4-byte count, the 44-byte head and the 7-byte name.
    const std::string stream = Archive().substr(4 + 44 + 7);
    std::vector<unsigned char> out(Contents().size());
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Contents().size()));
}
BENCHMARK(BM_PlainInflate64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
