// The shine, ring, spiral and discharge kinds on eight job processors: their update jobs and
// primitive jobs (bolts with their branches, spiral trails) run while groups come and go, and every
// frame is drawn. Run under TSan (label tsan).
#include <gtest/gtest.h>

#include "effects/tests/effect_harness.h"

namespace qvtest {
namespace {

class DrawnKindsThreadsTest : public EffectLibraryFixture {
protected:
    int Processors() const override { return 8; }
};

TEST_F(DrawnKindsThreadsTest, KindsUpdateAsJobsWhileGroupsComeAndGo) {
    const auto effect = MakeEffect([](qvtools::EffectFile& f) {
        auto* shine = f.Add("SHINE");
        SetField(shine->record, "flickerMode", 3);  // a random value in every update job
        SetField(shine->record, "flickerDepth", 50);
        f.Add("RING");
        auto* spiral = f.Add("SPIRAL");
        SetField(spiral->record, "poolSize", 8);
        SetField(spiral->record, "intervalMin", 1);
        SetField(spiral->record, "intervalMax", 2);
        SetField(spiral->record, "spiralFlags", 0x1);
        auto* elect = f.Add("ELECT");
        SetField(elect->record, "poolSize", 8);
        SetField(elect->record, "perEmission", 2);
        SetField(elect->record, "intervalMin", 1);
        SetField(elect->record, "intervalMax", 1);
        SetField(elect->record, "boltHoldMax", 6);
    });
    ChurnGroups(effect, {.frames = 40, .perFrame = 2, .kept = 8});
}

}  // namespace
}  // namespace qvtest
