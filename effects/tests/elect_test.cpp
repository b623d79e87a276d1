// The electric discharge kind on the recording device with the library started: the kind row and
// index table, launches (durations, widths, points, branches), colours over the task's life, the
// strip geometry, and the limits of one draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "effects/kinds/elect.h"
#include "effects/kinds/kind_table.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

using Kv::Color;
using Kv::EffectParams;
using Kv::cEftElectPrim;
using Kv::tEftElect;
using Kv::Vec3;
using Elect = SoloTask<tEftElect, 5>;

// The length of a bolt's polyline in its own space.
float PathLength(const cEftElectPrim& bolt) {
    float sum = 0;
    for (std::size_t t = 1; t < bolt.points.size(); ++t) sum += Kv::Vec3Distance(bolt.points[t - 1], bolt.points[t]);
    return sum;
}

class ElectTest : public EffectLibraryFixture {
protected:
    std::vector<gfx::recording::DrawRecord> Draw(Elect& e) {
        recorder_->Clear();
        e.task->OnDraw();
        return recorder_->Draws();
    }
    // Launches pool bolt i for the first instance.
    static cEftElectPrim& Launch(Elect& e, int i) {
        e.task->instances[0]->UpdateMatrix();
        EXPECT_TRUE(e.task->LaunchPrimitive(&e.task->pool[i], *e.task->instances[0]));
        return e.task->pool[i];
    }
};

TEST_F(ElectTest, KindRowTableAndLifetime) {
    Elect e;
    std::unique_ptr<Kv::tEftBase> made(Kv::CreateEffectTask(&e.record, e.group.get()));
    ASSERT_NE(dynamic_cast<tEftElect*>(made.get()), nullptr);
    EXPECT_EQ(made->GetKind(), 5);
    EXPECT_EQ(e.task->poolSize, 2);
    EXPECT_EQ(e.task->vertexCapacity, 256u);
    EXPECT_EQ(e.task->GetLifetimeLimit(), 60 + 0 + 1 + 2);
    Elect endless([](EffectParams& r) { SetField(r, "emissionPeriod", -1); });
    EXPECT_EQ(endless.task->GetLifetimeLimit(), -1);

    const std::uint16_t* indices = Kv::ElectIndices();
    ASSERT_NE(indices, nullptr);
    const std::uint16_t first[6] = {0, 2, 1, 1, 2, 3};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(indices[k], first[k]);
    EXPECT_EQ(indices[90], 32);           // bolt 1 starts at vertex 32
    EXPECT_EQ(indices[5759], 63 * 32 + 31);  // the last segment of bolt 63
}

TEST_F(ElectTest, DefaultBoltsTimingWidthsAndColours) {
    Elect e;
    e.Frames(1);
    cEftElectPrim& bolt = e.task->pool[0];
    ASSERT_FALSE(bolt.IsFree());
    EXPECT_TRUE(e.task->pool[1].IsFree());
    EXPECT_EQ(bolt.fadeIn, 0);
    EXPECT_EQ(bolt.hold, 1);
    EXPECT_EQ(bolt.fadeOut, 2);
    EXPECT_GE(bolt.startWidth, 5.0f);
    EXPECT_LE(bolt.startWidth, 10.0f);
    EXPECT_GE(bolt.endWidth, 0.0f);
    EXPECT_LE(bolt.endWidth, 5.0f);
    EXPECT_NEAR(PathLength(bolt), 300.0f * 15 / 16, 1e-2);
    // The points leave the origin along +Z, deflected by at most 45 degrees.
    EXPECT_FLOAT_EQ(Kv::Vec3Length(bolt.points[0]), 0.0f);
    for (std::size_t t = 1; t < 16; ++t) {
        const Vec3 step = bolt.points[t] - bolt.points[t - 1];
        EXPECT_GE(step.z, std::cos(45 * 3.14159265f / 180) * 18.75f - 1e-3) << t;
    }

    const auto draws = Draw(e);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    const std::size_t bolts = 1 + bolt.branches.size();
    EXPECT_EQ(d.primitiveCount, 30u * bolts);
    EXPECT_EQ(d.stride, 24u);
    EXPECT_EQ(d.vertices.size(), 256u * 24u);
    const auto vs = DecodePlain(d);
    // The task's durations are 0: the colours stay at their start. White core fading along the
    // bolt to the clear glow; the root's head point clear.
    EXPECT_EQ(vs[0].rgba[3], 0);
    EXPECT_EQ(vs[1].rgba[3], 0);
    EXPECT_EQ(vs[2].rgba[3], 239);   // 255 - 255 / 16, truncated
    EXPECT_EQ(vs[30].rgba[3], 15);   // point 15: 255 - 255 x 15 / 16
    EXPECT_EQ(vs[30].rgba[0], 255);
    // Width across the strip at point t, and U by the travelled distance (U scale 1 x 0.01).
    float u = 0;
    for (int t = 0; t < 16; ++t) {
        const Vec3 a{vs[2 * t].x, vs[2 * t].y, vs[2 * t].z}, b{vs[2 * t + 1].x, vs[2 * t + 1].y, vs[2 * t + 1].z};
        const float width = bolt.startWidth + (bolt.endWidth - bolt.startWidth) * t / 16.0f;
        EXPECT_NEAR(Kv::Vec3Distance(a, b), 2 * width, 1e-3) << t;
        if (t > 0) u += 0.01f * Kv::Vec3Distance(bolt.WorldPoint(t - 1), bolt.WorldPoint(t));
        EXPECT_NEAR(vs[2 * t].more[0], u, 1e-4) << t;
        EXPECT_FLOAT_EQ(vs[2 * t].more[1], 1.0f);
        EXPECT_FLOAT_EQ(vs[2 * t + 1].more[1], 0.0f);
    }

    // One launch every 2 frames; each bolt lives 3 frames, so both pool bolts take turns.
    e.Frames(2);
    EXPECT_FALSE(e.task->pool[1].IsFree());
    e.Frames(2);
    EXPECT_FALSE(e.task->pool[0].IsFree());
}

TEST_F(ElectTest, BranchesFromTheRoot) {
    // Branch points come from 1 to 24: one branch per distinct point up to 15, shorter by its
    // start fraction, starting at that point of the root.
    Elect e([](EffectParams& r) { SetField(r, "poolSize", 1); });
    e.Frames(1);
    int seen = 0;
    for (int launch = 0; launch < 40; ++launch) {
        cEftElectPrim& root = e.task->pool[0];
        root.state = Kv::kPrimFree;
        Launch(e, 0);
        std::set<int> expected;
        for (int b : root.branchPoints) {
            EXPECT_GE(b, 1);
            EXPECT_LE(b, 24);
            if (b <= 15) expected.insert(b);
        }
        ASSERT_EQ(root.branches.size(), expected.size());
        auto at = expected.begin();
        for (const auto& branch : root.branches) {
            const int m = *at++;
            EXPECT_EQ(branch->parent, &root);
            EXPECT_FLOAT_EQ(branch->startFraction, m / 15.0f);
            EXPECT_TRUE(branch->branches.empty());
            EXPECT_NEAR(PathLength(*branch), 300.0f * 15 / 16 * (1 - m / 15.0f), 1e-2);
            EXPECT_NEAR(Kv::Vec3Distance(branch->WorldPoint(0), root.WorldPoint(m)), 0.0f, 1e-3);
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);
}

TEST_F(ElectTest, ColoursFollowTheTaskLife) {
    // Task life D = 10: f = 1 - (1 - age / D)^95; the end colours from age D on. Branches mix
    // their core towards the glow by their start fraction.
    Elect e([](EffectParams& r) {
        SetField(r, "fadeIn", 10);
        SetField(r, "poolSize", 1);
        SetField(r, "boltHoldMin", 30);
        SetField(r, "boltHoldMax", 30);
        SetField(r, "coreColourEnd", 0xFF0000FFu);
        SetField(r, "glowColourEnd", 0x80FF0000u);
    });
    e.Frames(1);
    cEftElectPrim& bolt = e.task->pool[0];
    EXPECT_EQ(bolt.core, Color(0xFFFFFFFFu));  // age 0
    EXPECT_EQ(bolt.glow, Color(0x00FFFFFFu));
    e.Frames(10);  // the 11th update sees age 10
    EXPECT_EQ(bolt.core, Color(0xFF0000FFu));
    EXPECT_EQ(bolt.glow, Color(0x80FF0000u));
    for (const auto& branch : bolt.branches)
        EXPECT_EQ(branch->core, Color(0xFF0000FFu).lerp(branch->startFraction, Color(0x80FF0000u)));
}

TEST_F(ElectTest, ZeroLengthDrawsNothingVisible) {
    Elect e([](EffectParams& r) {
        SetField(r, "lengthMin", 0);
        SetField(r, "lengthMax", 0);
    });
    e.Frames(1);
    const auto draws = Draw(e);
    ASSERT_EQ(draws.size(), 1u);
    const auto vs = DecodePlain(draws[0]);
    for (int v = 0; v < 32; ++v) {
        EXPECT_FLOAT_EQ(vs[v].x, vs[0].x) << v;  // every vertex of the root at its origin
        EXPECT_FLOAT_EQ(vs[v].z, vs[0].z) << v;
    }
}

TEST_F(ElectTest, DrawLimits) {
    // A root launched again while its branches run drops them: a pool entry never holds more
    // than a root and three branches.
    Elect e([](EffectParams& r) {
        SetField(r, "poolSize", 1);
        SetField(r, "boltHoldMin", 1);
        SetField(r, "boltHoldMax", 200);
    });
    e.Frames(1);
    for (int launch = 0; launch < 30; ++launch) {
        e.task->pool[0].state = Kv::kPrimFree;
        Launch(e, 0);
        EXPECT_LE(e.task->pool[0].branches.size(), 3u);
        const auto draws = Draw(e);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_LE(draws[0].primitiveCount, 4u * 30u);
    }
    // Twenty roots with their branches exceed the 64 bolts of the index table: the draw stops there.
    Elect many([](EffectParams& r) {
        SetField(r, "poolSize", 20);
        SetField(r, "emissionPeriod", 0);
    });
    many.Frames(1);
    std::size_t live = 0;
    for (int i = 0; i < 20; ++i) {
        if (many.task->pool[i].IsFree()) Launch(many, i);
        live += 1 + many.task->pool[i].branches.size();
    }
    EXPECT_EQ(many.task->DrawnBoltLimit(), 64);
    const auto draws = Draw(many);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 30u * std::min<std::size_t>(live, 64));
}

}  // namespace
}  // namespace qvtest
