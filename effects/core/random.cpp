// SFMT-19937 and the random pool.
#include "effects/core/random.h"

#include "effects/core/task.h"

namespace Kv {

namespace {

// The published parameter set of the exponent 19937.
constexpr int kBlocks = 156;
constexpr int kPos1 = 122;
constexpr int kSl1 = 18;
constexpr int kSl2 = 1;
constexpr int kSr1 = 11;
constexpr int kSr2 = 1;
constexpr std::uint32_t kMask[4] = {0xdfffffefu, 0xddfecb7fu, 0xbffaffffu, 0xbffffff6u};
constexpr std::uint32_t kParity[4] = {0x00000001u, 0, 0, 0x13c9e684u};

struct Block {
    std::uint32_t u[4];
};

// 128-bit shifts by whole bytes; word 0 is the lowest.
Block ShiftLeft128(const std::uint32_t* in, int bytes) {
    const std::uint64_t high = std::uint64_t{in[3]} << 32 | in[2];
    const std::uint64_t low = std::uint64_t{in[1]} << 32 | in[0];
    // Bytes must be 1 to 7 so both shift counts stay below 64; bits leaving the low half enter the
    // high half.
    const std::uint64_t outHigh = high << (bytes * 8) | low >> (64 - bytes * 8);
    const std::uint64_t outLow = low << (bytes * 8);
    return {{static_cast<std::uint32_t>(outLow), static_cast<std::uint32_t>(outLow >> 32),
             static_cast<std::uint32_t>(outHigh), static_cast<std::uint32_t>(outHigh >> 32)}};
}

Block ShiftRight128(const std::uint32_t* in, int bytes) {
    const std::uint64_t high = std::uint64_t{in[3]} << 32 | in[2];
    const std::uint64_t low = std::uint64_t{in[1]} << 32 | in[0];
    const std::uint64_t outLow = low >> (bytes * 8) | high << (64 - bytes * 8);
    const std::uint64_t outHigh = high >> (bytes * 8);
    return {{static_cast<std::uint32_t>(outLow), static_cast<std::uint32_t>(outLow >> 32),
             static_cast<std::uint32_t>(outHigh), static_cast<std::uint32_t>(outHigh >> 32)}};
}

void Recursion(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c,
               const std::uint32_t* d) {
    const Block x = ShiftLeft128(a, kSl2);
    const Block y = ShiftRight128(c, kSr2);
    // Per 32-bit lane: a, a shifted left one byte as a 128-bit value, b shifted right kSr1 bits
    // and masked, c shifted right one byte as 128 bits, and d shifted left kSl1 bits.
    for (int i = 0; i < 4; ++i) r[i] = a[i] ^ x.u[i] ^ ((b[i] >> kSr1) & kMask[i]) ^ y.u[i] ^ (d[i] << kSl1);
}

}  // namespace

void cSFMT19937::Seed(std::uint32_t seed) {
    state_[0] = seed;
    // Standard Mersenne Twister initialisation fills the other 623 words; index_ at kWords makes
    // the first Next64 regenerate.
    for (int i = 1; i < kWords; ++i)
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    index_ = kWords;

    // Period certification: flip one bit when the parity check fails.
    std::uint32_t inner = 0;
    for (int i = 0; i < 4; ++i) inner ^= state_[i] & kParity[i];
    // Folds the parity-masked bits into bit 0; odd parity passes, even flips the lowest set parity
    // bit, here bit 0 of word 0.
    for (int shift = 16; shift > 0; shift >>= 1) inner ^= inner >> shift;
    if (inner & 1) return;
    for (int i = 0; i < 4; ++i) {
        for (int bit = 0; bit < 32; ++bit) {
            const std::uint32_t work = 1u << bit;
            if (work & kParity[i]) {
                state_[i] ^= work;
                return;
            }
        }
    }
}

void cSFMT19937::Regenerate() {
    std::uint32_t* s = state_.data();
    // r1 and r2 start as the last two blocks, then trail i by two and one, so each block uses the
    // two newest.
    const std::uint32_t* r1 = s + 4 * (kBlocks - 2);
    const std::uint32_t* r2 = s + 4 * (kBlocks - 1);
    for (int i = 0; i < kBlocks; ++i) {
        // The partner wraps: i = 40 uses block 40 + 122 - 156 = 6, already regenerated in this
        // pass.
        const int other = i < kBlocks - kPos1 ? i + kPos1 : i + kPos1 - kBlocks;
        Recursion(s + 4 * i, s + 4 * i, s + 4 * other, r1, r2);
        r1 = r2;
        r2 = s + 4 * i;
    }
}

std::uint64_t cSFMT19937::Next64() {
    if (index_ >= kWords) {
        Regenerate();
        index_ = 0;
    }
    // Two words make one value, low word first; kWords is even, so index_ + 1 stays in range.
    const std::uint64_t value = state_[index_] | std::uint64_t{state_[index_ + 1]} << 32;
    index_ += 2;
    return value;
}

cRandom::cRandom(std::uint32_t seed) : generator(std::make_unique<cSFMT19937>()) {
    generator->Seed(seed);
}

cRandomPool::cRandomPool(int processors) {
    const int count = processors < 1 ? 1 : processors;
    // Seeds run 777, 1554, ..., so four generators end at 3108.
    for (int k = 1; k <= count; ++k) generators_.push_back(std::make_unique<cRandom>(777u * static_cast<std::uint32_t>(k)));
}

namespace {
thread_local int t_slot = -1;
}

void SetThreadRandomSlot(int slot) {
    t_slot = slot;
}

int ThreadRandomSlot() {
    return t_slot;
}

cRandom& cRandomPool::Choose() {
    const int n = Size();
    // A slot past the pool wraps: slot 5 with 4 generators uses generator 1.
    if (t_slot >= 0) return *generators_[static_cast<std::size_t>(t_slot % n)];
    // next_ is advanced before it is read, so rotation starts at generator 1.
    next_.store((next_.load() + 1) % n);
    return *generators_[static_cast<std::size_t>(next_.load())];
}

std::unique_ptr<cRandomPool> CreateRandomPool() {
    const sTask* tasks = sTask::Instance();
    return std::make_unique<cRandomPool>(tasks != nullptr ? tasks->ProcessorCount() : 1);
}

namespace {
std::atomic<cRandomPool*> g_pool{nullptr};
}

cRandomPool* RandomPool() {
    return g_pool.load();
}

void SetRandomPool(cRandomPool* pool) {
    g_pool.store(pool);
}

namespace {

// Next64 mod 65535 of the next generator, under its mutex; false when there is no pool.
bool DrawSample(std::uint64_t& v) {
    cRandomPool* pool = RandomPool();
    if (pool == nullptr) return false;
    cRandom& random = pool->Choose();
    std::lock_guard lock(random.mutex);
    // Locked, because Next64 changes the index and state; the sample lies in 0 to 65534.
    v = random.generator->Next64() % 65535u;
    return true;
}

}  // namespace

std::int32_t RandomInt(std::int32_t a, std::int32_t b) {
    std::uint64_t v;
    if (!DrawSample(v)) return a;
    // Unsigned subtraction gives the span across the whole int range: a = -10, b = 10 gives 20.
    const std::uint32_t span = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
    // With span 20 and v = 65534, 65534 x 21 / 65536 ≈ 20.9994 truncates to 20, giving b.
    const double offset = static_cast<double>(v) * (static_cast<double>(span) + 1.0) / 65536.0;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(offset));
}

float RandomFloat(float a, float b) {
    std::uint64_t v;
    // Without a pool it returns a, like RandomInt.
    if (!DrawSample(v)) return a;
    return static_cast<float>(v) / 65535.0f * (b - a) + a;
}

}  // namespace Kv
