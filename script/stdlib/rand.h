// rand()/srand() of the math library: a fixed linear congruential generator (RAND_MAX 32767),
// so a seeded sequence is the same on every platform and build. One state per thread.
#pragma once

#include <cstdint>

namespace sqstd {

constexpr int32_t kRandMax = 32767;

inline uint32_t& RandState() {
    thread_local uint32_t state = 1;
    return state;
}
inline void SeedRand(uint32_t seed) {
    RandState() = seed;
}
inline int32_t NextRand() {
    uint32_t& s = RandState();
    s = s * 214013u + 2531011u;
    return static_cast<int32_t>((s >> 16) & 0x7FFF);
}

}  // namespace sqstd
