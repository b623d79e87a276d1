// The PARTICLE emitter shapes: birth points and directions of the six shapes and ten direction
// types, the running angle, sizes, outlines and the warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "effects/core/logger.h"
#include "effects/graphics/prim.h"
#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/particle_rig.h"
#include "effects/values/collision.h"
#include "effects/values/matrix.h"
#include "framework/tests/temp_dir.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::Vec3;

// The point in the instance's frame (rows X, Y, Z of m are orthonormal).
Vec3 Local(const Vec3& p, const ZQ4::MATRIX& m) {
    // Only rows 0 to 2 are used, not the translation row, so a birth position is compared as an
    // offset in the instance's rotated frame.
    return {Kv::Vec3Dot(p, Kv::MatrixRow(m, 0)), Kv::Vec3Dot(p, Kv::MatrixRow(m, 1)), Kv::Vec3Dot(p, Kv::MatrixRow(m, 2))};
}

// A turned and moved instance matrix: births must come out in its frame.
ZQ4::MATRIX InstanceMatrix() {
    // Turned about all three axes and moved by (5, 6, 7), so a mixed-up axis or a stray
    // translation changes the result.
    ZQ4::MATRIX m = Kv::MatrixRotationDegrees({30.0f, 45.0f, 10.0f});
    m.m[3][0] = 5;
    m.m[3][1] = 6;
    m.m[3][2] = 7;
    return m;
}

// One birth on the rig's geometry, for the turned instance matrix by default.
Kv::cEftParticlePrim& Birth(ParticleRig& rig, const ZQ4::MATRIX& m = InstanceMatrix()) {
    // Each call writes pool slot 0 again; the returned reference is that slot.
    rig.task->geometry->SetBirth(rig.task->pool[0], m);
    return rig.task->pool[0];
}

using ParticleGeometryTest = EffectLibraryFixture;

TEST_F(ParticleGeometryTest, VectorToZAxis) {
    const ZQ4::MATRIX m = ZQ4::MATRIX::Identity();
    // With the identity matrix the result is the point's XY part negated and not normalised: (3,
    // 0, 5) gives (-3, 0, 0). A point on the Z axis, the origin included, gives NaN.
    ExpectNear(Kv::VectorToZAxis({3, 0, 5}, m), {-3, 0, 0});
    ExpectNear(Kv::VectorToZAxis({0, -2, 1}, m), {0, 2, 0});
    EXPECT_TRUE(std::isnan(Kv::VectorToZAxis({0, 0, 4}, m).x));
    EXPECT_TRUE(std::isnan(Kv::VectorToZAxis({0, 0, 0}, m).z));
}

TEST_F(ParticleGeometryTest, BirthPointsByShape) {
    const ZQ4::MATRIX m = InstanceMatrix();
    struct Case {
        const char* name;
        std::function<void(EffectParams&)> fields;
        std::function<void(const Vec3& local)> check;
    } cases[] = {
        {"default point at the origin", [](EffectParams&) {}, [](const Vec3& p) { ExpectNear(p, {0, 0, 0}); }},
        {"line with L = 0: 0.00001 along Z",
         [](EffectParams& r) { SetField(r, "shape", 1); },
         [](const Vec3& p) { ExpectNear(p, {0, 0, 0.00001f}, 1e-7f); }},
        {"line on the surface: the end",
         [](EffectParams& r) {
             // With particleFlags 4 the birth is pinned to the line's end, (0, 0, 5).
             SetField(r, "shape", 1);
             SetField(r, "lineHalfLength", 5);
             SetField(r, "particleFlags", 4);
         },
         [](const Vec3& p) { ExpectNear(p, {0, 0, 5}); }},
        {"line inside: on the Z axis within L",
         [](EffectParams& r) {
             SetField(r, "shape", 1);
             SetField(r, "lineHalfLength", 5);
         },
         [](const Vec3& p) {
             ExpectNear({p.x, p.y, 0}, {0, 0, 0});
             EXPECT_LE(std::fabs(p.z), 5.0f);
         }},
        {"circle plane 0, sine scale 0.5, at 90 degrees: half extent along X",
         [](EffectParams& r) {
             // Sine scale 0.5 halves the X part: 10 x 0.5 x sin 90° = 5 on X, and 10 x cos 90° = 0
             // on Y. The step is added before the first birth is placed.
             SetField(r, "shape", 2);
             SetField(r, "circleRadius", 10);
             SetField(r, "circleStep", 90);
             SetField(r, "circleSineScale", 0.5);
             SetField(r, "particleFlags", 4);
         },
         [](const Vec3& p) { ExpectNear(p, {5, 0, 0}); }},
        {"circle plane 5 at 0 degrees", [](EffectParams& r) {
             SetField(r, "shape", 2);
             SetField(r, "circlePlane", 5);
             SetField(r, "circleRadius", 10);
             SetField(r, "circleSineScale", 1);
             SetField(r, "particleFlags", 4);
         },
         [](const Vec3& p) { ExpectNear(p, {0, 10, 0}); }},
        {"sphere on the surface: at radius R, not turned",
         [](EffectParams& r) {
             // The direction on the sphere varies, so only the distance from the centre is
             // checked.
             SetField(r, "shape", 3);
             SetField(r, "sphereRadius", 7);
             SetField(r, "particleFlags", 4);
         },
         [](const Vec3& p) { EXPECT_NEAR(Kv::Vec3Length(p), 7.0f, 1e-4f); }},
        {"capsule surface: radius r, anywhere along the flat-ended cylinder",
         [](EffectParams& r) {
             SetField(r, "shape", 4);
             SetField(r, "capsuleHalfLength", 10);
             SetField(r, "capsuleRadius", 3);
             SetField(r, "particleFlags", 4);
         },
         [](const Vec3& p) {
             // 13 is the half length 10 plus the radius 3.
             EXPECT_NEAR(std::hypot(p.x, p.y), 3.0f, 1e-4f);
             EXPECT_LE(std::fabs(p.z), 13.0f + 1e-4f);
         }},
        {"cone with opening 0: on the Z axis at distance 1",
         [](EffectParams& r) {
             // With opening 0 the azimuth step of 45 has no effect: the point stays at unit
             // distance on Z.
             SetField(r, "shape", 5);
             SetField(r, "coneStep", 45);
         },
         [](const Vec3& p) { ExpectNear(p, {0, 0, 1}); }},
        {"cone opening 90 at azimuth 90: along X",
         [](EffectParams& r) {
             SetField(r, "shape", 5);
             SetField(r, "coneOpeningMax", 90);
             SetField(r, "coneStep", 90);
         },
         [](const Vec3& p) { ExpectNear(p, {1, 0, 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per try, eight tries a case, so shapes with random births are checked at
        // several points.
        for (int i = 0; i < 8; ++i) {
            ParticleRig s(c.fields);
            c.check(Local(Birth(s, m).position, m));
        }
    }
}

TEST_F(ParticleGeometryTest, ScaleAndRandomRanges) {
    // Lengths scale with the group; births inside stay within the scaled shape.
    ParticleRig sphere([](EffectParams& r) {
        SetField(r, "shape", 3);
        SetField(r, "sphereRadius", 4);
    }, 2.0f);
    // The second rig argument, 2, doubles lengths: sphere radius 4 gives size 8.
    EXPECT_FLOAT_EQ(sphere.task->geometry->GetSize(), 8.0f);
    for (int i = 0; i < 32; ++i) {
        const float d = Kv::Vec3Length(Birth(sphere).position);
        // The lower bound sits just under 0.00001, leaving room for float rounding.
        EXPECT_GE(d, 0.000009f);
        EXPECT_LE(d, 8.0f);
    }
    struct Size {
        int shape;
        float expected;
    } sizes[] = {{0, 0}, {1, 6}, {2, 10}, {3, 6}, {4, 6}, {5, 0}};
    for (const Size& c : sizes) {
        ParticleRig s([&c](EffectParams& r) {
            SetField(r, "shape", c.shape);
            SetField(r, "lineHalfLength", 3);
            SetField(r, "circleRadius", 5);
        }, 2.0f);
        EXPECT_FLOAT_EQ(s.task->geometry->GetSize(), c.expected) << "shape " << c.shape;
    }
}

TEST_F(ParticleGeometryTest, RunningAngleStepsAcrossBirthsAndRandomModeOverwritesIt) {
    ParticleRig s([](EffectParams& r) {
        SetField(r, "shape", 2);
        SetField(r, "circleRadius", 10);
        SetField(r, "circleStep", 30);
        SetField(r, "circleSineScale", 1);
        SetField(r, "particleFlags", 4);
    });
    const ZQ4::MATRIX m = InstanceMatrix();
    // Every instance goes through the task's one geometry: the angle continues.
    for (int k = 1; k <= 4; ++k) {
        const Vec3 p = Local(Birth(s, m).position, m);
        // The k-th birth sits at 30k degrees; k = 2 gives (10 sin 60°, 10 cos 60°, 0) ≈ (8.66, 5,
        // 0).
        const float a = 30.0f * static_cast<float>(k) * Kv::kDegreesToRadians;
        ExpectNear(p, {10 * std::sin(a), 10 * std::cos(a), 0});
        EXPECT_FLOAT_EQ(s.task->geometry->runningAngle, 30.0f * static_cast<float>(k));
    }
    ParticleRig random([](EffectParams& r) {
        SetField(r, "shape", 2);
        SetField(r, "circleRandom", 1);
        SetField(r, "circleAngleMin", 100);
        SetField(r, "circleAngleMax", 120);
        SetField(r, "circleRadius", 10);
    });
    Birth(random);
    // In random mode the drawn angle, between 100 and 120, is stored in runningAngle in place of a
    // stepped one.
    EXPECT_GE(random.task->geometry->runningAngle, 100.0f);
    EXPECT_LE(random.task->geometry->runningAngle, 120.0f);
}

// A task shared by two groups: the second group's instance continues the first one's angle.
TEST_F(ParticleGeometryTest, RunningAngleContinuesAcrossTheInstancesOfASharedTask) {
    const auto resource = MakeEffect([](qvtools::EffectFile& f) {
        Kv::EffectParams& r = f.Add("PARTICLE")->record;
        SetField(r, "sharedEmitter", 1);
        // Speed 0 lets the positions read after a frame be compared directly with birth points.
        SetField(r, "speedBirth", 0);
        SetField(r, "shape", 2);
        SetField(r, "circleRadius", 10);
        SetField(r, "circleStep", 30);
        SetField(r, "circleSineScale", 1);
        SetField(r, "particleFlags", 4);
    });
    Kv::sEffect& manager = *Kv::sEffect::Instance();
    Kv::cEftGroup* first = manager.req(resource, {});
    ASSERT_NE(first, nullptr);
    library_.Frame();
    // The second group is attached 50 units along X, which shows up in pool[1]'s position.
    Kv::cEftGroup* second = manager.req(resource, Kv::cAttachmentRot({50, 0, 0}, {}));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->tasks[0], first->tasks[0]);
    library_.Frame();
    auto* task = dynamic_cast<Kv::tEftParticle*>(first->tasks[0]);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->instances.size(), 2u);
    const float a = 30.0f * Kv::kDegreesToRadians, b = 60.0f * Kv::kDegreesToRadians;
    ExpectNear(task->pool[0].position, {10 * std::sin(a), 10 * std::cos(a), 0});
    // (50 + 10 sin 60°, 10 cos 60°, 0) ≈ (58.66, 5, 0): the second instance continued from the
    // first's 30 degrees.
    ExpectNear(task->pool[1].position, {50 + 10 * std::sin(b), 10 * std::cos(b), 0});
    EXPECT_FLOAT_EQ(task->geometry->runningAngle, 60.0f);
}

TEST_F(ParticleGeometryTest, DirectionTypes) {
    const ZQ4::MATRIX m = InstanceMatrix();
    // The instance's three axes in world space; direction types are expected along them.
    const Vec3 x = Kv::MatrixRow(m, 0), y = Kv::MatrixRow(m, 1), z = Kv::MatrixRow(m, 2);
    // A circle in plane 2 at angle 0 with radius 10: the point is on the X axis, in the XY plane.
    const auto circle = [](int type) {
        return [type](EffectParams& r) {
            SetField(r, "shape", 2);
            SetField(r, "circlePlane", 2);
            SetField(r, "circleRadius", 10);
            SetField(r, "circleSineScale", 1);
            SetField(r, "particleFlags", 4);
            SetField(r, "direction", type);
        };
    };
    // A line with particleFlags 4 gives (0, 0, 4), a point on the Z axis above the XY plane.
    const auto line = [](int type) {
        return [type](EffectParams& r) {
            SetField(r, "shape", 1);
            SetField(r, "lineHalfLength", 4);
            SetField(r, "particleFlags", 4);
            SetField(r, "direction", type);
        };
    };
    struct Case {
        const char* name;
        std::function<void(EffectParams&)> fields;
        Vec3 expected;
    } cases[] = {
        {"0: row X", circle(0), x},
        {"1: row Y", circle(1), y},
        {"2: row Z", circle(2), z},
        {"4: inward", circle(4), x * -1.0f},
        {"5 on the XY plane: -Z", circle(5), z * -1.0f},
        {"6: towards the Z axis", circle(6), x * -1.0f},
        {"7: outward", circle(7), x},
        {"8 on the XY plane: +Z", circle(8), z},
        {"9: away from the Z axis", circle(9), x},
        {"5 above the plane: -Z", line(5), z * -1.0f},
        {"8 above the plane: +Z", line(8), z},
        {"6 on the Z axis: the axis, not NaN", line(6), z},
        {"9 on the Z axis: the axis, not NaN", line(9), z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleRig s(c.fields);
        ExpectNear(Birth(s, m).direction, c.expected);
    }
    // Type 3 is checked only for unit length, since its direction varies.
    ParticleRig random(circle(3));
    EXPECT_NEAR(Kv::Vec3Length(Birth(random, m).direction), 1.0f, 1e-4f);
}

TEST_F(ParticleGeometryTest, RefusedDirectionsWarnAndFallBack) {
    const ZQ4::MATRIX m = InstanceMatrix();
    struct Case {
        int shape, type;
        Vec3 expected;
        const char* warning;
    } cases[] = {
        {1, 10, {1, 0, 0}, "cKvEftPGeometry::getParticleWay: 方向タイプが不正 10"},
        {0, 15, {1, 0, 0}, "cKvEftPGeometry::getParticleWay: 方向タイプが不正 15"},
        {0, 4, Kv::MatrixRow(m, 2), "cKvEftPGeometryPoint::getParticleWay: 点エミッターで内側は使えない"},
        {0, 7, Kv::MatrixRow(m, 2), "cKvEftPGeometryPoint::getParticleWay: 点エミッターで外側は使えない"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        // A temporary directory and logger for each case, so the log read below holds only that
        // case's warning.
        TempDir dir;
        // The library's logger, replaced by one that writes (the core deletes it at shutdown).
        delete Kv::sLogger::Instance();
        new Kv::sLogger(dir.Path("effects"));
        // The capture is only to keep the run's stdout out of the test output; its text is
        // discarded.
        testing::internal::CaptureStdout();
        ParticleRig s([&c](EffectParams& r) {
            SetField(r, "shape", c.shape);
            SetField(r, "direction", c.type);
        });
        ExpectNear(Birth(s, m).direction, c.expected);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(dir.Read("effects.log").find(c.warning), std::string::npos);
    }
}

TEST_F(ParticleGeometryTest, DebugOutlines) {
    Kv::sPrim& prims = *Kv::sPrim::Instance();
    prims.clear();
    struct Case {
        int shape;
        std::size_t primitives;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 5}};
    for (const Case& c : cases) {
        ParticleRig s([&c](EffectParams& r) {
            SetField(r, "shape", c.shape);
            SetField(r, "coneOpeningMax", 30);
        });
        s.task->geometry->DrawDebug(Kv::Color(0xFFFFFF00u), InstanceMatrix());
        EXPECT_EQ(prims.count(), c.primitives) << "shape " << c.shape;
        // Cleared after every shape, so each count covers one outline only.
        prims.clear();
    }
}

}  // namespace
}  // namespace qvtest
