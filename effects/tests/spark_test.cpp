// The spark kind on the recording device with the library started: its row and budgets, launches
// (durations, cone, rise modes), the trail shift, the bounce off a sphere, and its draws (line
// mode, ribbons, texture U by age, a textured line-mode record within its budgets, one-point
// sparks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "effects/core/effect_resource.h"
#include "effects/kinds/draw_rules.h"
#include "effects/kinds/kind_table.h"
#include "effects/kinds/spark.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"
#include "effects/tests/particle_rig.h"
#include "effects/values/collision.h"

namespace qvtest {
namespace {

using Kv::Color;
using Kv::EffectParams;
using Kv::Vec3;

// A spark task whose frames also run the sparks' updates; Launch starts spark i for the first
// instance.
struct SparkRig : KindRig<Kv::tEftSpark, 6> {
    using KindRig::KindRig;
    void Frame(float step = 1.0f) {
        KindRig::Frame(step);
        task->UpdateSerial();
    }
    Kv::cEftSparkPrim& Launch(int i = 0) {
        task->instances[0]->UpdateMatrix();
        EXPECT_TRUE(task->LaunchPrimitive(&task->pool[i], *task->instances[0]));
        return task->pool[i];
    }
    int Busy() const {
        int n = 0;
        for (int i = 0; i < task->poolSize; ++i) n += task->pool[i].IsFree() ? 0 : 1;
        return n;
    }
};

// Sparks that hold for 50 frames.
void LongLived(EffectParams& r) {
    SetField(r, "sparkHoldMin", 50);
    SetField(r, "sparkHoldMax", 50);
}

// Fixed cone and speed, no emission by itself (the tests launch), no rise change.
void Steady(EffectParams& r, double cone = 45, double speed = 10) {
    SetField(r, "coneMin", cone);
    SetField(r, "coneMax", cone);
    SetField(r, "speedMin", speed);
    SetField(r, "speedMax", speed);
    SetField(r, "riseChange", 0);
    SetField(r, "instanceDelay", 10000);
}

class SparkTest : public EffectLibraryFixture {
protected:
    std::vector<gfx::recording::DrawRecord> Draw(SparkRig& rig) {
        recorder_->Clear();
        rig.task->OnDraw();
        return recorder_->Draws();
    }
    static Vec3 PositionAt(const gfx::recording::DrawRecord& d, std::size_t i) {
        Vec3 p;
        std::memcpy(&p, d.vertices.data() + i * d.stride, 12);
        return p;
    }
    static Color ColourAt(const gfx::recording::DrawRecord& d, std::size_t i) {
        const std::uint8_t* c = d.vertices.data() + i * d.stride + 12;
        return Color::FromBytes(c[2], c[1], c[0], c[3]);
    }
    static float FloatAt(const gfx::recording::DrawRecord& d, std::size_t i, std::size_t offset) {
        float f;
        std::memcpy(&f, d.vertices.data() + i * d.stride + offset, 4);
        return f;
    }
    static std::uint16_t IndexAt(const gfx::recording::DrawRecord& d, std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, d.indices.data() + 2 * i, 2);
        return v;
    }
};

TEST_F(SparkTest, RowAndBudgets) {
    struct Case {
        const char* what;
        std::function<void(EffectParams&)> fields;
        bool ribbon;
        std::uint32_t vertices, indices;
    };
    const Case cases[] = {
        {"defaults: line mode", nullptr, false, 12 * 16, 11 * 16 * 2},
        {"a tail width makes a ribbon", [](EffectParams& r) { SetField(r, "tailWidthMax", 2); }, true, 12 * 16 * 2,
         11 * 16 * 6},
        {"a textured line-mode record is sized as a ribbon", [](EffectParams& r) { SetField(r, "layer1.texture", 7); },
         true, 12 * 16 * 2, 11 * 16 * 6},
        {"screen texture too", [](EffectParams& r) { SetField(r, "layer1.texture", 1); }, true, 384, 1056},
        {"budgets beyond 16 bits are kept in 32", [](EffectParams& r) { SetField(r, "poolSize", 6000); }, false,
         12 * 6000, 11 * 6000 * 2},
    };
    for (const Case& c : cases) {
        EffectParams record = Kv::CreateEffectParams(6);
        if (c.fields) c.fields(record);
        Kv::cEftGroup group(1, nullptr);
        std::unique_ptr<Kv::tEftBase> task(Kv::CreateEffectTask(&record, &group));
        auto* spark = dynamic_cast<Kv::tEftSpark*>(task.get());
        ASSERT_NE(spark, nullptr) << c.what;
        EXPECT_EQ(spark->GetKind(), 6);
        EXPECT_EQ(spark->RibbonLayout(), c.ribbon) << c.what;
        EXPECT_EQ(spark->vertexBudget, c.vertices) << c.what;
        EXPECT_EQ(spark->indexBudget, c.indices) << c.what;
    }
}

TEST_F(SparkTest, DefaultsLaunchAndDrawLines) {
    SparkRig rig;
    EXPECT_EQ(rig.task->GetLifetimeLimit(), 0 + 0 + 4 + 20);
    rig.Frame();  // the first emission: all 16 sparks
    ASSERT_EQ(rig.Busy(), 16);
    std::uint32_t segments = 0;
    for (int i = 0; i < 16; ++i) {
        const Kv::cEftSparkPrim& s = rig.task->pool[i];
        EXPECT_EQ(s.fadeIn, 0);
        EXPECT_GE(s.hold, 2);
        EXPECT_LE(s.hold, 4);
        EXPECT_GE(s.fadeOut, 4);
        EXPECT_LE(s.fadeOut, 20);
        EXPECT_GE(s.pointCount, 4);
        EXPECT_LE(s.pointCount, 12);
        EXPECT_NEAR(Kv::Vec3Length(s.velocity), 20.0f, 1e-3f);
        // Inside the cone of 30 to 75 degrees around Z.
        const float angle = std::acos(s.velocity.z / 20.0f) * 57.29578f;
        EXPECT_GE(angle, 29.99f);
        EXPECT_LE(angle, 75.01f);
        segments += s.pointCount - 1u;
    }
    const auto draws = Draw(rig);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(d.stride, 16u);
    EXPECT_EQ(d.primitiveCount, segments);
    EXPECT_EQ(d.vertices.size(), 192u * 16u);  // the whole budget is reserved
    // First spark: head colour at j = 0, then towards the tail colour; lines (v, v + 1).
    const Kv::cEftSparkPrim& s = rig.task->pool[0];
    const float u = (s.age - 1.0f) / s.total;  // as of the last update, before the age moved on
    const Color head = Color(0xFFFFFA70u).lerp(u, Color(0xFFFF0000u));
    const Color tail = Color(0x00FF9600u).lerp(u, Color(0x00FF0000u));
    EXPECT_EQ(ColourAt(d, 0).value, head.value);
    EXPECT_EQ(ColourAt(d, 1).value, head.lerp(1.0f / s.pointCount, tail).value);
    EXPECT_EQ(IndexAt(d, 0), 0);
    EXPECT_EQ(IndexAt(d, 1), 1);
    EXPECT_EQ(IndexAt(d, 2), 1);
    EXPECT_EQ(IndexAt(d, 3), 2);
    // The second spark's lines begin after the first's points.
    EXPECT_EQ(IndexAt(d, 2 * (s.pointCount - 1u)), s.pointCount);
}

TEST_F(SparkTest, BusyPoolLaunchesOnlyTheFreeInPoolOrder) {
    SparkRig rig([](EffectParams& r) {
        SetField(r, "poolSize", 4);
        SetField(r, "perEmission", 3);
        Steady(r);
    });
    rig.Launch(1);
    auto& instance = *rig.task->instances[0];
    EXPECT_TRUE(rig.task->Emit(instance));
    EXPECT_EQ(rig.Busy(), 4);  // 0, 2 and 3 joined spark 1
    ASSERT_EQ(rig.task->active.size(), 4u);
    EXPECT_EQ(rig.task->active[1], &rig.task->pool[0]);
    EXPECT_EQ(rig.task->active[3], &rig.task->pool[3]);
    EXPECT_TRUE(rig.task->Emit(instance));  // nothing free: dropped
    EXPECT_EQ(rig.task->active.size(), 4u);
}

TEST_F(SparkTest, TrailShiftsByWholeFramesCrossed) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 0, 1);  // straight along Z at 1 unit per frame
        SetField(r, "pointsMin", 6);
        SetField(r, "pointsMax", 6);
        LongLived(r);
    });
    Kv::cEftSparkPrim& s = rig.Launch();
    s.age = 0.8f;
    for (int k = 0; k < 6; ++k) s.points[k] = {0, 0, static_cast<float>(10 - k)};
    rig.task->SetStep(2.5f);
    s.Update();
    // truncate(3.3) - truncate(0.8) = 3 shifts: points 3, 4, 5 took 0, 1, 2; point 0 moved on.
    EXPECT_FLOAT_EQ(s.points[3].z, 10);
    EXPECT_FLOAT_EQ(s.points[4].z, 9);
    EXPECT_FLOAT_EQ(s.points[5].z, 8);
    EXPECT_FLOAT_EQ(s.points[1].z, 10);
    EXPECT_FLOAT_EQ(s.points[0].z, 12.5f);
}

TEST_F(SparkTest, RiseDirectionModes) {
    for (int mode : {0, 1, 2}) {
        SparkRig rig([&](EffectParams& r) {
            Steady(r, 90, 10);
            SetField(r, "riseMode", mode);
            SetField(r, "riseSpeed", 3);
        });
        const Kv::cEftSparkPrim& s = rig.Launch();
        EXPECT_FLOAT_EQ(s.riseSpeed, 3.0f);
        if (mode == 1) {
            // Horizontal (no Z part), opposite to the launch direction in X and Y.
            const Vec3 d = Kv::Vec3Normalize(s.velocity);
            ExpectNear(s.riseDirection, d * -1.0f);
            EXPECT_NEAR(s.riseDirection.z, 0.0f, 1e-5f);
        } else {
            ExpectNear(s.riseDirection, {0, 1, 0});  // mode 2 keeps the start value
        }
    }
}

TEST_F(SparkTest, MovementAccelerationAndRise) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 0, 10);
        SetField(r, "acceleration", 2);
        SetField(r, "riseSpeed", 1);
        SetField(r, "riseChange", -0.25);
        LongLived(r);
    });
    Kv::cEftSparkPrim& s = rig.Launch();
    rig.task->SetStep(1.0f);
    s.Update();
    ExpectNear(s.points[0], {0, 0, 10});
    ExpectNear(s.velocity, {0, 1, 12});
    EXPECT_FLOAT_EQ(s.riseSpeed, 0.75f);
    s.Update();
    ExpectNear(s.points[0], {0, 1, 22});
    ExpectNear(s.points[1], {0, 0, 10});
}

TEST_F(SparkTest, BouncesOffASphere) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 0, 20);
        SetField(r, "sparkFlags", 8);
        SetField(r, "riseSpeed", 2);
        SetField(r, "headWidthMin", 1);
        SetField(r, "headWidthMax", 1);
        LongLived(r);
    });
    rig.group->collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(10.0f, Kv::cAttachment(Vec3{0, 0, 50})));
    Kv::cEftSparkPrim& s = rig.Launch();
    rig.task->SetStep(1.0f);
    s.Update();  // head 0 -> 20; velocity (0, 2, 20) with the rise
    ExpectNear(s.points[0], {0, 0, 20});
    // The next segment, (0, 0, 20) to (0, 2, 40), reaches the sphere.
    Kv::HitResult hit;
    const Kv::cCollisionLine line(1.0f, Kv::cAttachment(Vec3{0, 0, 20}), Kv::cAttachment(Vec3{0, 2, 40}));
    ASSERT_TRUE(rig.group->collisionShapes[0]->hitLine(&line, &hit));
    const float speed = Kv::Vec3Length(s.velocity);
    s.Update();
    // Head at contact + normal, velocity along the normal at half the speed, rise speed x 0.75.
    ExpectNear(s.points[0], hit.point + hit.normal);
    ExpectNear(s.velocity, hit.normal * (speed * 0.5f));
    EXPECT_LT(s.velocity.z, 0.0f);
    EXPECT_FLOAT_EQ(s.riseSpeed, 1.5f);

    // Without the flag nothing bounces.
    SparkRig free([](EffectParams& r) {
        Steady(r, 0, 20);
        LongLived(r);
    });
    free.group->collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(10.0f, Kv::cAttachment(Vec3{0, 0, 50})));
    Kv::cEftSparkPrim& f = free.Launch();
    free.task->SetStep(1.0f);
    for (int i = 0; i < 4; ++i) f.Update();
    EXPECT_FLOAT_EQ(f.points[0].z, 80.0f);
}

TEST_F(SparkTest, TexturedUGrowsByAgeWithFlagBit2) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 0, 10);
        SetField(r, "layer1.texture", 7);
        SetField(r, "layer1.scaleU", 0.5);
        SetField(r, "layer1.scaleV", 0.25);
        SetField(r, "sparkFlags", 4);
        SetField(r, "pointsMin", 8);
        SetField(r, "pointsMax", 8);
        LongLived(r);
    });
    Kv::cEftSparkPrim& s = rig.Launch();
    rig.task->SetStep(1.0f);
    for (int i = 0; i < 4; ++i) s.Update();  // age 4 below 8 points
    rig.task->updateCount = 1;
    const auto draws = Draw(rig);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.stride, 24u);
    EXPECT_EQ(d.primitiveCount, 14u);
    for (int j = 0; j < 8; ++j) {
        EXPECT_NEAR(FloatAt(d, 2 * j, 16), 0.5f / 4.0f * j, 1e-5f) << j;
        EXPECT_NEAR(FloatAt(d, 2 * j + 1, 16), 0.5f / 4.0f * j, 1e-5f) << j;
        EXPECT_FLOAT_EQ(FloatAt(d, 2 * j, 20), 0.25f);  // point + side: V offset + V scale
        EXPECT_FLOAT_EQ(FloatAt(d, 2 * j + 1, 20), 0.0f);
    }
}

TEST_F(SparkTest, ScreenRibbonSamplesItsOwnScreenPosition) {
    library_.Camera()->eye = {0, 0, -500};
    library_.Camera()->target = {0, 0, 0};
    library_.Camera()->UpdateMatrices();
    SparkRig rig([](EffectParams& r) {
        Steady(r, 90, 10);
        SetField(r, "layer1.texture", 2);
        SetField(r, "headWidthMin", 5);
        SetField(r, "headWidthMax", 5);
        LongLived(r);
    });
    Kv::cEftSparkPrim& s = rig.Launch();
    rig.task->SetStep(1.0f);
    for (int i = 0; i < 3; ++i) s.Update();
    rig.task->updateCount = 1;
    const auto draws = Draw(rig);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.stride, 24u);
    for (std::size_t i : {0u, 1u, 4u}) {
        const Vec3 px = Kv::ScreenPixel(PositionAt(d, i));
        EXPECT_NEAR(FloatAt(d, i, 16), (px.x + 0.5f) / 1920, 1e-5f) << i;
        EXPECT_NEAR(FloatAt(d, i, 20), (px.y + 0.5f) / 1080, 1e-5f) << i;
    }
    EXPECT_NEAR(Kv::Vec3Distance(PositionAt(d, 0), PositionAt(d, 1)), 10.0f, 1e-3f);  // twice the half-width
}

TEST_F(SparkTest, TexturedLineModeStaysInsideItsBudgets) {
    // Both widths 0 with a texture: two vertices per point for every spark of a full pool, each of
    // the maximum length; ASan reports any write past the reserved memory.
    SparkRig rig([](EffectParams& r) {
        SetField(r, "layer1.texture", 7);
        SetField(r, "pointsMin", 12);
        LongLived(r);
    });
    for (int i = 0; i < 3; ++i) rig.Frame();
    ASSERT_EQ(rig.Busy(), 16);
    const auto draws = Draw(rig);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(draws[0].vertices.size(), 384u * 24u);
    EXPECT_EQ(draws[0].primitiveCount, 16u * 11u * 2u);
    EXPECT_EQ(IndexAt(draws[0], 6 * 11), 24);  // spark 1 begins after spark 0's 24 vertices
}

TEST_F(SparkTest, SparksOfOnePointAddNoSegment) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 0, 10);
        SetField(r, "poolSize", 2);
        SetField(r, "pointsMin", 1);
        SetField(r, "pointsMax", 3);
        SetField(r, "sparkFlags", 8);
        LongLived(r);
    });
    rig.group->collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(10.0f, Kv::cAttachment(Vec3{0, 0, 15})));
    Kv::cEftSparkPrim& s = rig.Launch();
    s.pointCount = 1;
    rig.task->SetStep(1.0f);
    for (int i = 0; i < 3; ++i) s.Update();
    EXPECT_FLOAT_EQ(s.points[0].z, 30.0f);  // no collision line, so no bounce
    EXPECT_EQ(rig.task->PrimitiveCount(), 0u);
    rig.task->updateCount = 1;
    EXPECT_TRUE(Draw(rig).empty());

    // Next to a longer spark: the one point takes one place in the line layout.
    Kv::cEftSparkPrim& t = rig.Launch(1);
    t.pointCount = 3;
    const auto draws = Draw(rig);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    const std::uint16_t lines[4] = {1, 2, 2, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(IndexAt(draws[0], i), lines[i]);
}

TEST_F(SparkTest, RibbonSidesFaceTheCameraAndFollowTheWidths) {
    SparkRig rig([](EffectParams& r) {
        Steady(r, 90, 10);
        SetField(r, "headWidthMin", 4);
        SetField(r, "headWidthMax", 4);
        SetField(r, "pointsMin", 4);
        SetField(r, "pointsMax", 4);
    });
    Kv::cEftSparkPrim& s = rig.Launch();
    for (int k = 0; k < 4; ++k) s.points[k] = {static_cast<float>(-10 * k), 0, 0};
    library_.Camera()->eye = {0, 0, -100};
    library_.Camera()->target = {0, 0, 0};
    const Vec3 head = rig.task->GetSparkSideOffset(s, 0, {});
    EXPECT_NEAR(Kv::Vec3Length(head), 4.0f, 1e-4f);
    EXPECT_NEAR(head.x, 0.0f, 1e-5f);  // across the segment, in the screen plane
    EXPECT_NEAR(head.z, 0.0f, 1e-5f);
    EXPECT_NEAR(Kv::Vec3Length(rig.task->GetSparkSideOffset(s, 2, {})), 2.0f, 1e-4f);  // halfway to 0
    // A point on its predecessor keeps the side it is given.
    s.points[2] = s.points[1];
    ExpectNear(rig.task->GetSparkSideOffset(s, 2, {1, 2, 3}), {1, 2, 3});
    // Spindle: the head width at the head, the tail width (0) in the middle, eased between.
    SetField(rig.record, "sparkFlags", 2);
    s.width.b = 0;
    EXPECT_NEAR(Kv::Vec3Length(rig.task->GetSparkSideOffset(s, 0, {})), 4.0f, 1e-4f);
    EXPECT_NEAR(Kv::Vec3Length(rig.task->GetSparkSideOffset(s, 1, {})), 2.0f, 1e-3f);
}

}  // namespace
}  // namespace qvtest
