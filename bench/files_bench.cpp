// Path hashing, header block decoding, package mounting and packaged versus loose reads, each
// beside a reference timed in the same run (bench/reference.h).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference.h"
#include "framework/file_hooks.h"
#include "framework/file_reader.h"
#include "framework/package_key.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "tools/writers/package_writer.h"

namespace {

namespace fs = std::filesystem;

// Reference: FNV-1a of the same bytes as they stand, without the path normalisation.
std::uint32_t PlainFnv1a(const char* p, std::size_t n) {
    std::uint32_t h = ZQ4::kFnvOffsetBasis;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * ZQ4::kFnvPrime;
    return h;
}

void BM_HashPath(benchmark::State& state) {
    const std::string path = "data/image/chara/Stage01/Background_Layer02.png";
    qvbench::Alternate(
        state, {"FNV-1a of the bytes as they are", benchmark::kNanosecond, 1000},
        [&] { benchmark::DoNotOptimize(ZQ4::HashPath(path.data(), path.size())); },
        [&] { benchmark::DoNotOptimize(PlainFnv1a(path.data(), path.size())); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));  // per call
}
BENCHMARK(BM_HashPath)->UseManualTime()->Iterations(5000);

// A header block that decodes: a 53-byte payload under the development private key.
std::vector<std::uint8_t> SampleBlock();

// Reference: OpenSSL's Montgomery exponentiation alone, on numbers already converted, with the
// Montgomery constants made once: what DecodeKeyBlock adds is the byte conversions and the
// padding check.
struct LibraryModExp {
    explicit LibraryModExp(const ZQ4::PackageKey& key, const std::vector<std::uint8_t>& block)
        : ctx(BN_CTX_new()), mont(BN_MONT_CTX_new()) {
        n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
        e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
        base = BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr);
        result = BN_new();
        BN_MONT_CTX_set(mont, n, ctx);
    }
    ~LibraryModExp() {
        BN_free(result);
        BN_free(base);
        BN_free(e);
        BN_free(n);
        BN_MONT_CTX_free(mont);
        BN_CTX_free(ctx);
    }
    void Run() { BN_mod_exp_mont(result, base, e, n, ctx, mont); }
    BN_CTX* ctx;
    BN_MONT_CTX* mont;
    BIGNUM *n, *e, *base, *result;
};

void BM_DecodeKeyBlock(benchmark::State& state) {
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    const std::vector<std::uint8_t> block = SampleBlock();
    std::uint8_t out[64];
    LibraryModExp library(key, block);
    qvbench::Alternate(
        state, {"BN_mod_exp_mont", benchmark::kNanosecond, 100},
        [&] { benchmark::DoNotOptimize(ZQ4::DecodeKeyBlock(key, block.data(), out)); }, [&] { library.Run(); });
}
BENCHMARK(BM_DecodeKeyBlock)->UseManualTime()->Iterations(2000);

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

std::vector<std::uint8_t> SampleBlock() {
    std::vector<std::uint8_t> payload(53);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> block(64);
    if (!qvtools::EncodeKeyBlock(Folder().key, payload, block.data())) std::abort();
    return block;
}

// Runs work(threads) beside work(1), taking turns. Besides the ratio: "speedup", one thread's wall
// time over this one's, and "cpu_ratio", the CPU time all threads took over one thread's (near 1:
// sharing out costs little, and the wall time scales as far as free cores allow).
template <class Work>
void CompareWithOneThread(benchmark::State& state, Work&& work) {
    const auto threads = static_cast<unsigned>(state.range(0));
    double ownCpu = 0, refCpu = 0;
    auto timed = [](double& cpu, auto&& run) {
        const double start = qvbench::ProcessCpuSeconds();
        run();
        cpu += qvbench::ProcessCpuSeconds() - start;
    };
    qvbench::Alternate(state, {"one thread", benchmark::kMillisecond}, [&] { timed(ownCpu, [&] { work(threads); }); },
        [&] { timed(refCpu, [&] { work(1); }); });
    ZQ4::SetKeyBlockDecodeThreads(0);
    if (state.counters.count("ratio") != 0) state.counters["speedup"] = 1 / state.counters["ratio"];
    if (refCpu > 0) state.counters["cpu_ratio"] = ownCpu / refCpu;
}

// 60000 header blocks, as many as the 20000-file package holds.
void BM_DecodeKeyBlocks(benchmark::State& state) {
    constexpr std::size_t kBlocks = 60000;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    const std::vector<std::uint8_t> one = SampleBlock();
    std::vector<std::uint8_t> in(kBlocks * 64), out(kBlocks * 64);
    for (std::size_t i = 0; i < kBlocks; ++i) std::memcpy(&in[i * 64], one.data(), 64);
    std::vector<int> lengths(kBlocks);
    auto decode = [&](unsigned threads) {
        ZQ4::SetKeyBlockDecodeThreads(threads);
        ZQ4::DecodeKeyBlocks(key, in.data(), kBlocks, out.data(), lengths.data());
    };
    CompareWithOneThread(state, decode);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
}
BENCHMARK(BM_DecodeKeyBlocks)->ArgName("threads")->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseManualTime();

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
    auto mount = [&](unsigned threads) {
        ZQ4::SetKeyBlockDecodeThreads(threads);
        ZQ4::PackageSet set;
        if (!set.Mount("many.pak", &key)) state.SkipWithError("mount failed");
        benchmark::DoNotOptimize(set.GetFileCount());
    };
    CompareWithOneThread(state, mount);
}
BENCHMARK(BM_Mount20000Files)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime();

constexpr std::size_t kBig = 64u << 20;
constexpr std::size_t kPiece = 256u << 10;

// The plain bytes of the 64 MB file, also the memcpy reference's source.
const std::vector<std::uint8_t>& BigBytes() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kBig);
        std::uint32_t x = 12345;
        for (auto& b : d) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        std::ofstream(Folder().root + "/big.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
        Folder().Pack("big.pak", {{"data/big.bin", d}});
        return d;
    }();
    return data;
}

// Reference: stdio reading the loose file in pieces of the given size.
void FreadAll(std::size_t piece) {
    static std::vector<std::uint8_t> buf;
    buf.resize(piece);
    std::FILE* f = std::fopen((Folder().root + "/big.bin").c_str(), "rb");
    if (f == nullptr) std::abort();
    while (std::fread(buf.data(), 1, piece, f) == piece) {
    }
    benchmark::DoNotOptimize(buf[0]);
    std::fclose(f);
}

// Reads the whole file through reader in pieces of buf's size.
void ReadAll(benchmark::State& state, ZQ4::PackageReader& reader, const char* path, const ZQ4::PackageSet* set,
             std::vector<std::uint8_t>& buf) {
    if (!reader.Open(path, set)) state.SkipWithError("open failed");
    while (reader.Read(buf.data(), static_cast<unsigned>(buf.size()))) {
    }
    benchmark::DoNotOptimize(buf[0]);
}

// Reads the 64 MB file in 256 KB pieces, packaged (descrambled) or loose.
void BM_Read64MB(benchmark::State& state) {
    const auto& plain = BigBytes();
    const bool packaged = state.range(0) != 0;
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    if (!set.Mount("big.pak", &key)) state.SkipWithError("mount failed");
    std::vector<std::uint8_t> buf(kPiece);
    auto reader = std::make_unique<ZQ4::PackageReader>();
    if (packaged) {
        // Reference: memcpy of the same bytes from memory, in the same pieces into the same buffer.
        qvbench::Alternate(state, {"memcpy", benchmark::kMillisecond, 1, "packaged"}, [&] { ReadAll(state, *reader, "data/big.bin", &set, buf); },
            [&] {
                for (std::size_t at = 0; at < kBig; at += kPiece) {
                    std::memcpy(buf.data(), plain.data() + at, kPiece);
                    benchmark::ClobberMemory();
                }
            });
    } else {
        qvbench::Alternate(state, {"fread", benchmark::kMillisecond, 1, "loose"}, [&] { ReadAll(state, *reader, "big.bin", nullptr, buf); },
            [&] { FreadAll(kPiece); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_Read64MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Small reads, the way loaders read fields.
void BM_Read64MBIn16ByteReads(benchmark::State& state) {
    BigBytes();
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    if (!set.Mount("big.pak", &key)) state.SkipWithError("mount failed");
    auto reader = std::make_unique<ZQ4::PackageReader>();
    std::vector<std::uint8_t> buf(16);
    qvbench::Alternate(state, {"fread, 16 bytes at a time", benchmark::kMillisecond},
                       [&] { ReadAll(state, *reader, "data/big.bin", &set, buf); }, [&] { FreadAll(16); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_Read64MBIn16ByteReads)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
