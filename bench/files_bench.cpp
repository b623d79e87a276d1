// Path hashing, package mounting and packaged versus loose reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/file_hooks.h"
#include "framework/file_reader.h"
#include "framework/package_key.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "tools/writers/package_writer.h"

namespace {

namespace fs = std::filesystem;

void BM_HashPath(benchmark::State& state) {
    const std::string path = "data/image/chara/Stage01/Background_Layer02.png";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZQ4::HashPath(path.data(), path.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_HashPath);

void BM_DecodeKeyBlock(benchmark::State& state) {
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    std::vector<std::uint8_t> block(64, 0x11);
    std::uint8_t out[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZQ4::DecodeKeyBlock(key, block.data(), out));
    }
}
BENCHMARK(BM_DecodeKeyBlock);

// A scratch program folder holding the packages the benchmarks mount.
struct Scratch {
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        ZQ4::SetProgramFolder(root);
        key =
            *qvtools::LoadPrivateKeyFile(std::string(QV_SOURCE_DIR) + "/tools/keys/dev-package.key", nullptr);
    }
    ~Scratch() { fs::remove_all(root); }
    void Pack(const std::string& name, const std::vector<qvtools::PackageFile>& files) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!qvtools::BuildPackage(files, key, 1, bytes, &error)) std::abort();
        std::ofstream(root + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string root;
    qvtools::PrivateKey key;
};

Scratch& Folder() {
    static Scratch s;
    return s;
}

void BM_Mount20000Files(benchmark::State& state) {
    static bool packed = false;
    if (!packed) {
        std::vector<qvtools::PackageFile> files;
        for (int i = 0; i < 20000; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "data/dir%03d/file%05d.bin", i % 200, i);
            files.push_back({path, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i))});
        }
        Folder().Pack("many.pak", files);
        packed = true;
    }
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    for (auto _ : state) {
        ZQ4::PackageSet set;
        if (!set.Mount("many.pak", &key)) state.SkipWithError("mount failed");
        benchmark::DoNotOptimize(set.GetFileCount());
    }
}
BENCHMARK(BM_Mount20000Files)->Unit(benchmark::kMillisecond);

constexpr std::size_t kBig = 64u << 20;

void PrepareBig() {
    static bool done = false;
    if (done) return;
    std::vector<std::uint8_t> data(kBig);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    std::ofstream(Folder().root + "/big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    Folder().Pack("big.pak", {{"data/big.bin", std::move(data)}});
    done = true;
}

// Reads the 64 MB file in 256 KB pieces, packaged (descrambled) or loose.
void BM_Read64MB(benchmark::State& state) {
    PrepareBig();
    const bool packaged = state.range(0) != 0;
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    if (!set.Mount("big.pak", &key)) state.SkipWithError("mount failed");
    std::vector<std::uint8_t> buf(256 << 10);
    auto reader = std::make_unique<ZQ4::PackageReader>();
    for (auto _ : state) {
        bool ok = packaged ? reader->Open("data/big.bin", &set) : reader->Open("big.bin", nullptr);
        if (!ok) state.SkipWithError("open failed");
        while (reader->Read(buf.data(), static_cast<unsigned>(buf.size()))) {
        }
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
    state.SetLabel(packaged ? "packaged" : "loose");
}
BENCHMARK(BM_Read64MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Small reads, the way loaders read fields.
void BM_Read64MBIn16ByteReads(benchmark::State& state) {
    PrepareBig();
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    if (!set.Mount("big.pak", &key)) state.SkipWithError("mount failed");
    auto reader = std::make_unique<ZQ4::PackageReader>();
    std::uint8_t buf[16];
    for (auto _ : state) {
        if (!reader->Open("data/big.bin", &set)) state.SkipWithError("open failed");
        while (reader->Read(buf, sizeof buf)) {
        }
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_Read64MBIn16ByteReads)->Unit(benchmark::kMillisecond);

}  // namespace
