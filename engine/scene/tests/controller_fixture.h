// Animation sets for controller tests, written as take files by the project's writer and read
// back by the take-file reader: motions of takes with key frames of given durations, each key
// frame with one sprite layer unless told otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/animation_set2d.h"
#include "engine/scene/take_file.h"
#include "tools/writers/take_writer.h"

namespace Varnok::testing {

// Texture wrappers of a given size without a device, unless the test hands in a maker.
class FixedTextures : public TakeTextureLoader {
public:
    explicit FixedTextures(std::shared_ptr<ZQ4::D3D9Texture> texture = nullptr)
        : texture_(std::move(texture)) {
        if (!texture_) texture_ = std::make_shared<ZQ4::D3D9Texture>(nullptr, 64, 32, 64, 32);
    }
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override {
        return texture_;
    }
    std::shared_ptr<ZQ4::D3D9Texture> FromImage(const ZQ4::BitmapImage&, const ZQ4::Palette*) override {
        return texture_;
    }

private:
    std::shared_ptr<ZQ4::D3D9Texture> texture_;
};

inline qvtools::TakeLayerSpec SpriteLayer(std::array<std::int16_t, 4> rect = {0, 0, 16, 8}) {
    qvtools::TakeLayerSpec l;
    l.rect = rect;
    return l;
}

// A collision box of half size (hx, hy) centred at (cx, cy) in key frame coordinates (whole pixels).
inline qvtools::TakeBoxSpec BoxAt(int cx, int cy, int hx, int hy) {
    return {cx - hx, cy - hy, cx + hx - 1, cy + hy - 1, 0};
}

inline qvtools::TakeKeyFrameSpec Frame(std::int16_t duration,
                                       std::vector<qvtools::TakeLayerSpec> layers = {SpriteLayer()}) {
    qvtools::TakeKeyFrameSpec k;
    k.duration = duration;
    k.layers = std::move(layers);
    return k;
}

inline qvtools::TakeSpec Take(const std::vector<std::int16_t>& durations, bool loop = false) {
    qvtools::TakeSpec t;
    t.loop = loop ? 1 : 0;
    for (std::int16_t d : durations) t.keyFrames.push_back(Frame(d));
    return t;
}

inline qvtools::TakeEntrySpec Motion(std::uint32_t id, qvtools::TakeSpec take) {
    qvtools::TakeEntrySpec e;
    e.kind = qvtools::TakeEntrySpec::kMotion;
    e.id = id;
    e.take = std::move(take);
    return e;
}

inline qvtools::TakeEntrySpec Next(qvtools::TakeSpec take) {
    qvtools::TakeEntrySpec e;
    e.kind = qvtools::TakeEntrySpec::kNext;
    e.take = std::move(take);
    return e;
}

// One texture (index 0) and the given entries.
inline qvtools::TakeFileSpec TakeFile(std::vector<qvtools::TakeEntrySpec> entries,
                                      const std::string& textureName = "t.png", std::uint8_t version = 16) {
    qvtools::TakeFileSpec spec;
    spec.version = version;
    qvtools::TakeTextureSpec texture;
    texture.name = textureName;
    spec.textures.push_back(texture);
    spec.entries = std::move(entries);
    return spec;
}

inline std::shared_ptr<AnimationSet2D> MakeSet(const qvtools::TakeFileSpec& spec,
                                               TakeTextureLoader* textures = nullptr) {
    FixedTextures fallback;
    const qvtools::Bytes bytes = qvtools::WriteTakeFile(spec);
    AnimationData2D data;
    EXPECT_TRUE(ReadTakeFile(bytes, "data/take.bin", nullptr, data, textures ? textures : &fallback));
    auto set = std::make_shared<AnimationSet2D>();
    set->Append(data);
    return set;
}

}  // namespace Varnok::testing
