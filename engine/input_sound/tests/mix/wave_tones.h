// Reading back what OpenAL Soft's wave writer recorded: the left channel of its file and the power
// of one tone in a window of it (Goertzel), to tell tones apart by their order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "framework/byte_source.h"

namespace qvtest {

// The left channel of the wave writer's file (16-bit or float PCM, plain or extensible).
inline std::vector<float> WaveLeftChannel(const std::string& path, std::uint32_t* rate) {
    using ZQ4::LoadU16;
    using ZQ4::LoadU32;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> left;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return left;
    std::uint16_t channels = 0, bits = 0;
    bool isFloat = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = LoadU32(&b[at + 4]);
        const std::size_t body = at + 8;
        const std::size_t end = std::min<std::size_t>(b.size(), body + size);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && end - body >= 16) {
            const std::uint16_t tag = LoadU16(&b[body]);
            channels = LoadU16(&b[body + 2]);
            *rate = LoadU32(&b[body + 4]);
            bits = LoadU16(&b[body + 14]);
            isFloat = tag == 3 || (tag == 0xFFFE && end - body >= 26 && LoadU16(&b[body + 24]) == 3);
        } else if (std::memcmp(&b[at], "data", 4) == 0 && channels != 0) {
            const std::size_t frame = channels * (bits / 8u);
            for (std::size_t p = body; p + frame <= end; p += frame) {
                if (isFloat && bits == 32) {
                    float f;
                    std::memcpy(&f, &b[p], 4);
                    left.push_back(f);
                } else if (bits == 16) {
                    left.push_back(static_cast<std::int16_t>(LoadU16(&b[p])) / 32768.0f);
                }
            }
        }
        at = body + size + (size % 2);
    }
    return left;
}

// The power of the tone hz in n samples at rate.
inline double TonePower(const float* x, std::size_t n, double hz, std::uint32_t rate) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

}  // namespace qvtest
