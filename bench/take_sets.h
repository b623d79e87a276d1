// Animation sets for the scene benchmarks, written by the take writer and read back without a
// device: one texture, motion 1 of one looping take built by the caller.
#pragma once

#include <memory>
#include <string>

#include "engine/scene/animation_set2d.h"
#include "engine/scene/take_file.h"
#include "tools/writers/take_writer.h"

namespace qvbench {

class NoTextures : public Varnok::TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override {
        return std::make_shared<ZQ4::D3D9Texture>(nullptr, 64, 64, 64, 64);
    }
};

// A box of half size `half` centred at (x, y).
inline qvtools::TakeBoxSpec Box(int x, int y, int half) {
    return {x - half, y - half, x + half - 1, y + half - 1, 0};
}

// The set of motion 1 playing take (looping).
inline std::shared_ptr<Varnok::AnimationSet2D> SetOfTake(qvtools::TakeSpec take) {
    qvtools::TakeFileSpec spec;
    spec.textures.resize(1);
    spec.textures[0].name = "t.png";
    qvtools::TakeEntrySpec e;
    e.id = 1;
    e.take = std::move(take);
    e.take.loop = 1;
    spec.entries.push_back(e);
    NoTextures textures;
    Varnok::AnimationData2D data;
    Varnok::ReadTakeFile(qvtools::WriteTakeFile(spec), "b/take.bin", nullptr, data, &textures);
    auto set = std::make_shared<Varnok::AnimationSet2D>();
    set->Append(data);
    return set;
}

}  // namespace qvbench
