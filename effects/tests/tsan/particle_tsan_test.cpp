// PARTICLE tasks on eight job processors: particle updates (wander, rise, collision) and the
// vertex writers of every drawing path run as parallel jobs over many frames while groups come and
// go. Run under TSan (label tsan).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"
#include "effects/values/collision.h"

namespace qvtest {
namespace {

class ParticleThreadsTest : public EffectLibraryFixture {
protected:
    int Processors() const override { return 8; }
};

TEST_F(ParticleThreadsTest, ParticleJobsOverManyFrames) {
    HandOutPlaceholderTextures();
    const auto effect = MakeEffect([](qvtools::EffectFile& f) {
        const char* textures[] = {nullptr, "layer1.texture", "layer2.texture"};
        for (int i = 0; i < 3; ++i) {
            auto* entry = f.Add("PARTICLE");
            auto& r = entry->record;
            SetField(r, "poolSize", 64);
            SetField(r, "perEmission", 8);
            SetField(r, "intervalMin", 1);
            SetField(r, "intervalMax", 2);
            SetField(r, "particleHoldMin", 5);
            SetField(r, "particleHoldMax", 10);
            SetField(r, "particleFadeOutMin", 5);
            SetField(r, "particleFadeOutMax", 10);
            SetField(r, "particleFlags", 0x10010 | (i == 1 ? 0x4000 : 0));
            SetField(r, "hueJitter", 10);
            SetField(r, "riseMax", 1);
            SetField(r, "primitive", i + 1);
            SetField(r, "sharedEmitter", i == 2 ? 1 : 0);
            if (textures[i]) SetField(r, textures[i], 7);
        }
    });
    ChurnGroups(
        effect, {.frames = 30, .perFrame = 1, .kept = 6, .xByFrame = true},
        [](Kv::cEftGroup& g) {
            g.collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(10.0f, Kv::cAttachment(Kv::Vec3{0, 0, 20})));
        },
        [] { EXPECT_GT(Kv::sEffect::Instance()->particleCount.load(), 0u); });
}

}  // namespace
}  // namespace qvtest
