// Extracting a 64 MiB update archive entry through the bounded reader against one plain inflate of
// the same stream into memory: the reader's checks and chunking should cost little beside zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench/reference.h"
#include "updater/update_archive.h"
#include "updater/update_crypto.h"
#include "updater/update_installer.h"

namespace {

// Half noise, half runs, so that inflate has real work to do.
const std::string& Contents() {
    // Built once on the first call and shared by every benchmark in this file; C++ guarantees the
    // initialisation of a function-local static runs only once, even across threads.
    static const std::string contents = [] {
        std::string s(64u << 20, '\0');
        std::uint32_t x = 7;
        // Even bytes take the top byte of a linear congruential generator (noise); odd bytes take
        // i >> 12 truncated to a char, which holds one value for 2048 odd bytes in a row (runs).
        // The size is even, so i + 1 stays in bounds.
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
    // One entry named "big.pak", seven bytes, which is the 7 in the stream offsets below.
    static const std::string archive = updater::BuildUpdateArchive({{"big.pak", Contents()}});
    return archive;
}

void BM_ArchiveReader64MiB(benchmark::State& state) {
    // The in-memory source is made once; each iteration builds a fresh reader over it, so every
    // pass starts at the archive's first byte.
    auto source = updater::ArchiveInMemory(Archive());
    for (auto _ : state) {
        updater::UpdateArchiveReader reader(*source);
        std::string error;
        updater::ArchiveEntry entry;
        // NextEntry is only tried when ReadCount succeeds; error holds the message of whichever
        // call failed.
        if (!reader.ReadCount(&error) || !reader.NextEntry(&entry, &error))
            state.SkipWithError(error.c_str());
        std::uint64_t sum = 0;
        reader.Inflate(
            [&](const unsigned char* p, std::size_t n) {
                // Reading the first byte and the length touches every chunk, so the output cannot
                // be optimised away; returning true lets inflation go on.
                sum += p[0] + n;
                return true;
            },
            [](std::uint64_t) { return true; }, &error);
        benchmark::DoNotOptimize(sum);
    }
    // Throughput counts uncompressed bytes, so the figure compares directly with
    // BM_PlainInflate64MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Contents().size()));
}
BENCHMARK(BM_ArchiveReader64MiB)->Unit(benchmark::kMillisecond);

void BM_PlainInflate64MiB(benchmark::State& state) {
    // The stream starts after the 4-byte count, the 44-byte head and the 7-byte name.
    const std::string stream = Archive().substr(4 + 44 + 7);
    // uncompress needs the whole output to fit, so the buffer is exactly the uncompressed size.
    std::vector<unsigned char> out(Contents().size());
    for (auto _ : state) {
        // n is in and out: the capacity going in, the bytes produced coming back, so it is reset
        // every iteration.
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Contents().size()));
}
BENCHMARK(BM_PlainInflate64MiB)->Unit(benchmark::kMillisecond);

// A host that logs nothing, shows no progress, never cancels and keeps no delete list, leaving
// only the extraction's file work to time.
struct QuietHost final : updater::ExtractionHost {
    void AppendLog(std::string_view) override {}
    void ShowProgress(std::uint32_t, std::uint32_t) override {}
    bool Cancelled() override { return false; }
    void AddToDeleteList(const std::string&) override {}
};

// write may take fewer bytes than asked, so this loops until all n are written; any error or
// zero-byte write returns false.
bool WriteFile(int fd, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The updater's whole extraction of the 64 MiB entry into its staging folder (write, sync, MD5 of
// the file, the archive removed), against the same work done plainly: one uncompress into memory,
// one write of the file, its sync, and the MD5 of the buffer.
void BM_ExtractArchive64MiBToDisk(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so folder ends up holding the real path.
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    updater::StagingFolder staging(folder);
    std::string error;
    if (!staging.Open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<updater::StagedFile> archives;
    std::vector<updater::StagedFile> extracted;
    // Removes the last turn's extracted files and writes a fresh copy of the archive, because
    // extraction removes it; it is also handed to Alternate as its third callable.
    auto stage = [&] {
        for (const updater::StagedFile& f : extracted) staging.Remove(f.staged);
        extracted.clear();
        std::string name;
        const int fd = staging.Create(&name);
        WriteFile(fd, Archive().data(), Archive().size());
        ::close(fd);
        archives = {{name, "update.dat"}};
    };
    const std::string stream = Archive().substr(4 + 44 + 7);
    std::vector<unsigned char> out(Contents().size());
    QuietHost host;
    // Staged once before the first turn, so the first extraction has an archive to read.
    stage();
    qvbench::Alternate(
        state, qvbench::Turns("uncompress, write, fsync, MD5 of the buffer", benchmark::kMillisecond),
        [&] {
            if (updater::ExtractArchives(staging, archives, {}, host, &extracted) != updater::ExtractionResult::Complete)
                state.SkipWithError("extraction failed");
        },
        [&] {
            uLongf n = static_cast<uLongf>(out.size());
            uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
            // O_TRUNC makes each turn write the file from empty rather than over the last one.
            const int fd = ::open((folder + "/plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            WriteFile(fd, out.data(), n);
            ::fsync(fd);
            ::close(fd);
            // The hash covers only the n bytes that uncompress reported.
            benchmark::DoNotOptimize(updater::Md5Hex(std::string_view(reinterpret_cast<const char*>(out.data()), n)));
        },
        stage);
    // Deletes the folder together with whatever is still staged in it.
    std::filesystem::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Contents().size()));
}
// Each iteration writes and syncs 64 MiB, so the count is fixed at five; UseManualTime reports the
// times set during the turns, not the loop's own clock.
BENCHMARK(BM_ExtractArchive64MiBToDisk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
