// Random numbers of the effects library: SFMT-19937 generators, one per processor, in a pool that
// any thread draws from (each generator is used under its own mutex). The task manager's threads
// each keep to a generator of their own, so their draws neither wait on one another nor move a
// generator's state between cores; any other thread rotates through the pool.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kv {

class iRandom {
public:
    virtual ~iRandom() = default;
    virtual void Seed(std::uint32_t seed) = 0;
    virtual std::uint64_t Next64() = 0;
};

// SIMD-oriented Fast Mersenne Twister with the exponent 19937 (156 blocks of 128 bits), its
// standard one-word seeding with period certification and its 64-bit output.
class alignas(64) cSFMT19937 final : public iRandom {
public:
    static constexpr int kWords = 624;

    void Seed(std::uint32_t seed) override;
    std::uint64_t Next64() override;

private:
    void Regenerate();

    alignas(32) std::array<std::uint32_t, kWords> state_{};
    int index_ = kWords;
};

// On cache lines of its own: the generators' mutexes are taken by different threads at once.
class alignas(64) cRandom {
public:
    explicit cRandom(std::uint32_t seed);
    virtual ~cRandom() = default;

    std::unique_ptr<iRandom> generator;
    std::mutex mutex;
};

// One generator per processor, seeded 777 x k. A thread with a generator slot draws from that one;
// the draws of other threads rotate through them.
class cRandomPool {
public:
    explicit cRandomPool(int processors);

    int Size() const { return static_cast<int>(generators_.size()); }
    // The generator for the next draw: the thread's slot (modulo the size), or the next in turn.
    // Two threads may get the same one; its mutex serialises them.
    cRandom& Choose();

private:
    std::vector<std::unique_ptr<cRandom>> generators_;
    std::atomic<int> next_{0};
};

// The generator slot of the calling thread: -1 (none, the default) rotates. The task manager gives
// its calling thread slot 0 and worker k slot k.
void SetThreadRandomSlot(int slot);
int ThreadRandomSlot();

// The pool with one generator per processor that Kv::sTask counted (one when it does not exist).
std::unique_ptr<cRandomPool> CreateRandomPool();
// The pool the draws use: set by CreateEffectCore, cleared by DestroyEffectCore.
cRandomPool* RandomPool();
void SetRandomPool(cRandomPool* pool);

// a + truncate(v x ((b - a) as unsigned 32 bits + 1) / 65536) with v = Next64 mod 65535; for
// ranges of up to 32768 values every value from a to b can come out. Any thread; a without a pool.
std::int32_t RandomInt(std::int32_t a, std::int32_t b);
// v / 65535 x (b - a) + a, so from a up to a + (b - a) x 65534/65535. Any thread.
float RandomFloat(float a, float b);

}  // namespace Kv
