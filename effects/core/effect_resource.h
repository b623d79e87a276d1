// Kv::cEftResChain: one loaded effect resource (a 32-byte header, one parameter record per entry
// and the texture name list), read from the whole file image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "effects/core/effect_params.h"

namespace Kv {

constexpr std::size_t kEffectHeaderSize = 32;
using EffectHeader = std::array<std::uint8_t, kEffectHeaderSize>;

// Values of a header: the camera mask (offset 8), the size scale (16) and the red, green and blue
// multipliers (20, 24, 28; channel 0 to 2, 1.0 for another channel).
std::uint32_t EffectHeaderCameraMask(const EffectHeader& h);
float EffectHeaderSizeScale(const EffectHeader& h);
float EffectHeaderColour(const EffectHeader& h, int channel);

class cEftResChain {
public:
    // Parses one resource image into this (empty) resource. False when an entry's kind is outside
    // 1 to 10, when the image ends inside the header, an entry or the name list, when an entry is
    // shorter than 8 bytes or when a record breaks a load rule; the resource then holds nothing and
    // error() says why.
    bool Load(std::span<const std::uint8_t> data);

    const std::array<std::uint8_t, kEffectHeaderSize>& Header() const { return header_; }
    const std::vector<EffectParams>& Params() const { return params_; }
    const std::vector<std::string>& TextureNames() const { return names_; }
    const std::string& Error() const { return error_; }

    int EntryCount() const { return header_[1]; }
    std::uint8_t HueShift() const { return header_[2]; }
    std::uint32_t CameraMask() const;
    float SizeScale() const;
    float ColourMultiplier(int channel) const;  // 0 red, 1 green, 2 blue

private:
    bool Fail(std::string why);

    std::array<std::uint8_t, kEffectHeaderSize> header_{};
    std::vector<EffectParams> params_;
    std::vector<std::string> names_;
    std::string error_;
};

// The header of a resource before its file is copied over it.
std::array<std::uint8_t, kEffectHeaderSize> DefaultEffectHeader();

}  // namespace Kv
