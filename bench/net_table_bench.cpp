// Replicated tables: one delta of 1000 changed keys (half integers, half short strings) written by
// the source and applied by a mirror, and the same keys cut to fit one network message.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/reference.h"
#include "framework/zlib_buffer.h"
#include "net/session/network_table.h"

namespace {

struct ThousandKeys {
    HSQUIRRELVM v = sq_open(1024);
    std::unique_ptr<Varnok::NetworkTableSrc> source = std::make_unique<Varnok::NetworkTableSrc>();
    ThousandKeys() {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2 == 0) {
                sq_pushinteger(v, i * 7919);
            } else {
                const std::string s = "value " + std::to_string(i);
                sq_pushstring(v, s.c_str(), static_cast<SQInteger>(s.size()));
            }
            const Sqrat::Object value = Sqrat::Object::FromStack(v, -1);
            sq_pop(v, 1);
            source->NewSlot("key" + std::to_string(i), value);
        }
    }
    ~ThousandKeys() {
        source.reset();
        sq_close(v);
    }
};

// The unpacked data of a delta, and zlib's own compression and inflation of it: the references.
std::vector<std::uint8_t> Unpacked(const std::vector<std::uint8_t>& delta) {
    std::vector<std::uint8_t> out(delta[0] | delta[1] << 8);
    ZQ4::ZlibUncompress(delta.data() + 2, delta.size() - 2, out.data(), out.size());
    return out;
}

// zlib's deflate at the default level over one reused stream: the compression a delta cannot avoid.
struct Deflate {
    z_stream zs{};
    Deflate() { deflateInit(&zs, Z_DEFAULT_COMPRESSION); }
    ~Deflate() { deflateEnd(&zs); }
    std::size_t operator()(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        deflateReset(&zs);
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        return zs.total_out;
    }
};

std::vector<std::uint8_t> WholeDelta(Varnok::NetworkTableSrc& source) {
    std::vector<std::uint8_t> out(65536);
    out.resize(source.SerializeDelta(out.data(), out.size(), 0));
    return out;
}

void BM_SerializeDelta1000Keys(benchmark::State& state) {
    ThousandKeys keys;
    const auto unpacked = Unpacked(WholeDelta(*keys.source));
    std::vector<std::uint8_t> out(65536), packed(65536);
    Deflate deflate;
    qvbench::Alternate(
        state, {"deflate of the same unpacked delta", benchmark::kMicrosecond},
        [&] { benchmark::DoNotOptimize(keys.source->SerializeDelta(out.data(), out.size(), 0)); },
        [&] { benchmark::DoNotOptimize(deflate(unpacked, packed)); });
}
BENCHMARK(BM_SerializeDelta1000Keys)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ApplyDelta1000Keys(benchmark::State& state) {
    ThousandKeys keys;
    const auto delta = WholeDelta(*keys.source);
    std::vector<std::uint8_t> unpacked(delta[0] | delta[1] << 8);
    Varnok::NetworkTableDst mirror;
    qvbench::Alternate(
        state, {"ZlibUncompress of the same delta", benchmark::kMicrosecond},
        [&] { benchmark::DoNotOptimize(mirror.ApplyDelta(delta.data(), delta.size())); },
        [&] {
            benchmark::DoNotOptimize(
                ZQ4::ZlibUncompress(delta.data() + 2, delta.size() - 2, unpacked.data(), unpacked.size()));
        });
}
BENCHMARK(BM_ApplyDelta1000Keys)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The first delta toward a new neighbour: as many of the 1000 keys as one message holds, found by
// compressing prefixes.
void BM_SerializeDelta1000KeysIntoOneMessage(benchmark::State& state) {
    ThousandKeys keys;
    const auto unpacked = Unpacked(WholeDelta(*keys.source));
    std::vector<std::uint8_t> out(1271), packed(65536);
    Deflate deflate;
    qvbench::Alternate(
        state, {"deflate of all 1000 keys once", benchmark::kMicrosecond},
        [&] { benchmark::DoNotOptimize(keys.source->SerializeDelta(out.data(), out.size(), 0)); },
        [&] { benchmark::DoNotOptimize(deflate(unpacked, packed)); });
}
BENCHMARK(BM_SerializeDelta1000KeysIntoOneMessage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
