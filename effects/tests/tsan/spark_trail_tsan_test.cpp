// SPARK, RIPPLE, BLUR and ZANBBD tasks on eight job processors: the tasks' updates and the sparks'
// updates (gravity, collision, rise) run as parallel jobs over many frames, with drawing between
// them, while groups come and go. Run under TSan (label tsan).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effects/tests/effect_harness.h"
#include "effects/values/collision.h"

namespace qvtest {
namespace {

class SparkTrailThreadsTest : public EffectLibraryFixture {
protected:
    int Processors() const override { return 8; }
};

TEST_F(SparkTrailThreadsTest, SparksAndTrailsOverManyFrames) {
    const auto effect = MakeEffect([](qvtools::EffectFile& f) {
        for (double width : {0.0, 3.0}) {
            auto& r = f.Add("SPARK")->record;
            SetField(r, "poolSize", 32);
            SetField(r, "perEmission", 8);
            SetField(r, "emissionPeriod", 20);
            SetField(r, "sparkFlags", 8);
            SetField(r, "gravity", 0.5);
            SetField(r, "riseSpeed", 1);
            SetField(r, "tailWidthMax", width);
        }
        f.Add("RIPPLE");
        f.Add("BLUR");
        SetField(f.Add("ZANBBD")->record, "spreadSpeed", 1);
    });
    ChurnGroups(effect, {.frames = 30, .perFrame = 1, .kept = 5, .xByFrame = true}, [](Kv::cEftGroup& g) {
        g.collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(10.0f, Kv::cAttachment(Kv::Vec3{0, 0, 30})));
    });
}

}  // namespace
}  // namespace qvtest
