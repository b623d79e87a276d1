// The PARTICLE kind: the default record's timeline through the effect manager, emission and the
// pool, launch values by flags, the particle update (sizes, colour, movement, rise, wander,
// collision) and the emitter instances' travel and rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/graphics/prim.h"
#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/particle_rig.h"
#include "effects/values/collision.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::Vec3;

// Fixture for the particle kind through the effect manager; unlike the render fixture it builds a
// new resource on every Start and keeps the last group in group_.
class ParticleTest : public EffectLibraryFixture {
protected:
    static Kv::sEffect& Manager() { return *Kv::sEffect::Instance(); }
    // One PARTICLE entry; the group's task once the first frame has started it.
    Kv::tEftParticle* Start(const std::function<void(EffectParams&)>& fields = nullptr,
                            const Kv::cAttachmentRot& at = {}) {
        // Rebuilt on every call, so each Start uses exactly the fields it is given.
        resource_ = MakeEffect([&fields](qvtools::EffectFile& f) {
            auto* entry = f.Add("PARTICLE");
            if (fields) fields(entry->record);
        });
        // The attachment at sets where the group is placed; the default is empty.
        group_ = Manager().req(resource_, at);
        EXPECT_NE(group_, nullptr);
        if (!group_) return nullptr;
        // One PARTICLE entry must give exactly one task.
        EXPECT_EQ(group_->tasks.size(), 1u);
        return dynamic_cast<Kv::tEftParticle*>(group_->tasks[0]);
    }
    static int Busy(const Kv::tEftParticle& t) {
        int n = 0;
        // Counts the pool slots that are not free, over the whole pool rather than the active
        // list.
        for (int i = 0; i < t.poolSize; ++i) n += t.pool[i].IsFree() ? 0 : 1;
        return n;
    }

    std::shared_ptr<const Kv::cEftResChain> resource_;
    Kv::cEftGroup* group_ = nullptr;
};

TEST_F(ParticleTest, DefaultRecordTimeline) {
    Kv::tEftParticle* task = Start();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetKind(), 1);
    // The default record gives a pool of 16 slots; the vertex budget of 64 is four per slot.
    EXPECT_EQ(task->poolSize, 16);
    EXPECT_EQ(task->vertexBudget, 64u);
    EXPECT_EQ(task->GetLifetimeLimit(), 120);
    // One quad every 4 frames while the 60-frame period lasts: 15 launches, none dropped.
    std::vector<int> busy;
    for (int frame = 1; frame <= 60; ++frame) {
        library_.Frame();
        busy.push_back(Busy(*task));
        // The manager's particle count matches the task's active list after every frame.
        EXPECT_EQ(Manager().particleCount.load(), task->active.size());
    }
    // busy[k] holds the count after frame k + 1: one after frame 1, two by frame 4, three by frame
    // 8 and fifteen by frame 59.
    EXPECT_EQ(busy[0], 1);
    EXPECT_EQ(busy[3], 2);
    EXPECT_EQ(busy[7], 3);
    EXPECT_EQ(busy[58], 15);
    EXPECT_EQ(busy[59], 14);  // the first one, launched in frame 1, ended in frame 60

    // The first particle: 20 x 20 at birth, speed 8 falling to 0 along curve 2, living 60 frames.
    const Kv::cEftParticlePrim& first = task->pool[0];
    EXPECT_EQ(first.fadeIn, 0);
    // No fade-in, 30 frames held and 30 fading make the 60-frame life that ends the first particle
    // in frame 60.
    EXPECT_EQ(first.hold, 30);
    EXPECT_EQ(first.fadeOut, 30);
    EXPECT_FLOAT_EQ(first.widthBirth, 20.0f);
    EXPECT_FLOAT_EQ(first.widthMiddle, 10.0f);
    EXPECT_FLOAT_EQ(first.widthDeath, 2.0f);
    EXPECT_FLOAT_EQ(first.speed.start, 8.0f);
    EXPECT_FLOAT_EQ(first.speed.end, 0.0f);
    EXPECT_EQ(first.speed.curve, Kv::kCurveEaseOut);
    // After 60 frames the width is close to the death width of 2 and the speed has nearly reached
    // 0.
    EXPECT_LT(first.width, 3.0f);
    EXPECT_LT(first.speed.current, 0.01f);

    // The instance goes after 120 frames, the task once its particles are free, then the group.
    library_.Frames(70);
    EXPECT_TRUE(Manager().Groups().empty());
}

TEST_F(ParticleTest, FirstParticleMovesAtBirthSpeedAndShrinksOverItsLife) {
    ParticleRig rig([](EffectParams& r) {
        // Direction 2 sends the particle along +Z, and curves of 0 interpolate the size linearly.
        SetField(r, "direction", 2);
        SetField(r, "widthCurve", 0);
        SetField(r, "heightCurve", 0);
    });
    rig.Frame();  // emits and runs the first update
    const Kv::cEftParticlePrim& p = rig.Particle();
    // The default birth speed of 8 moves it 8 along Z in the first update.
    ExpectNear(p.position, {0, 0, 8});
    ExpectNear(p.direction, {0, 0, 1});
    EXPECT_FLOAT_EQ(p.width, 20.0f);
    rig.Frames(30);  // phase 30 of 60: mid-life
    EXPECT_FLOAT_EQ(p.width, 10.0f);
    EXPECT_FLOAT_EQ(p.height, 10.0f);
    rig.Frames(15);
    // At phase 45 the width is halfway from the middle 10 to the death 2: 10 + (2 - 10) * 0.5 = 6.
    EXPECT_FLOAT_EQ(p.width, 6.0f);
}

TEST_F(ParticleTest, EmissionFillsFromIndexZeroAndDropsWhenFull) {
    struct Case {
        const char* name;
        int period, perEmission, pool, frames, busy;
    } cases[] = {
        {"period 0 still emits once", 0, 1, 4, 10, 1},
        {"three per emission", 0, 3, 4, 1, 3},
        {"pool of 2: the rest dropped", 0, 5, 2, 1, 2},
        {"interval 4 over 12 frames", -1, 1, 8, 12, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleRig rig([&c](EffectParams& r) {
            SetField(r, "emissionPeriod", c.period);
            SetField(r, "perEmission", c.perEmission);
            SetField(r, "poolSize", c.pool);
        });
        rig.Frames(c.frames);
        EXPECT_EQ(rig.Busy(), c.busy);
        // The busy slots are the first c.busy ones, so slots fill from index 0.
        for (int i = 0; i < c.busy; ++i) EXPECT_FALSE(rig.Particle(i).IsFree()) << i;
    }
    // emitted counts the particles launched in the last frame: one in frame 1, none in frame 2
    // while the interval runs.
    ParticleRig rig(nullptr);
    rig.Frame();
    EXPECT_EQ(rig.task->emitted, 1);
    rig.Frame();
    EXPECT_EQ(rig.task->emitted, 0);
}

TEST_F(ParticleTest, LaunchValuesByFlags) {
    struct Case {
        const char* name;
        std::function<void(EffectParams&)> fields;
        float scale;
        std::function<void(const Kv::cEftParticlePrim&)> check;
    } cases[] = {
        {"sizes and speeds times the scale", nullptr, 2.0f,
         [](const Kv::cEftParticlePrim& p) {
             EXPECT_FLOAT_EQ(p.widthBirth, 40.0f);
             EXPECT_FLOAT_EQ(p.heightDeath, 4.0f);
             EXPECT_FLOAT_EQ(p.speed.start, 16.0f);
         }},
        {"bit 9: widths relative",
         [](EffectParams& r) { SetField(r, "particleFlags", 0x200); }, 1.0f,
         [](const Kv::cEftParticlePrim& p) {
             // Each relative width adds to the one before: middle 20 + 10 = 30, death 30 + 2 = 32;
             // heights stay absolute at 10.
             EXPECT_FLOAT_EQ(p.widthMiddle, 30.0f);
             EXPECT_FLOAT_EQ(p.widthDeath, 32.0f);
             EXPECT_FLOAT_EQ(p.heightMiddle, 10.0f);
         }},
        {"bit 11: heights relative",
         [](EffectParams& r) { SetField(r, "particleFlags", 0x800); }, 1.0f,
         [](const Kv::cEftParticlePrim& p) {
             EXPECT_FLOAT_EQ(p.heightMiddle, 30.0f);
             EXPECT_FLOAT_EQ(p.widthMiddle, 10.0f);
         }},
        {"bit 8: heights are the widths",
         [](EffectParams& r) {
             SetField(r, "particleFlags", 0x100);
             SetField(r, "widthBirth", 7);
         },
         1.0f, [](const Kv::cEftParticlePrim& p) { EXPECT_FLOAT_EQ(p.heightBirth, 7.0f); }},
        {"bit 12: death speed relative",
         [](EffectParams& r) {
             SetField(r, "particleFlags", 0x1000);
             SetField(r, "speedDeath", -3);
         },
         1.0f, [](const Kv::cEftParticlePrim& p) { EXPECT_FLOAT_EQ(p.speed.end, 5.0f); }},
        {"equal speeds: easing off at the speed",
         [](EffectParams& r) { SetField(r, "speedDeath", 8); }, 1.0f,
         [](const Kv::cEftParticlePrim& p) {
             // Equal birth and death speeds stop the easing and keep the current speed at 8.
             EXPECT_EQ(p.speed.mode, Kv::kEasingStopped);
             EXPECT_FLOAT_EQ(p.speed.current, 8.0f);
         }},
        {"spin about Z",
         [](EffectParams& r) {
             SetField(r, "spinBirth", 10);
             SetField(r, "spinDeath", 20);
         },
         1.0f,
         [](const Kv::cEftParticlePrim& p) {
             ExpectNear(p.spin.start, {0, 0, 10});
             ExpectNear(p.spin.end, {0, 0, 20});
             EXPECT_EQ(p.spinning, 1);
         }},
        {"bits 6 and 7: relative end, all axes",
         [](EffectParams& r) {
             SetField(r, "spinBirth", 10);
             SetField(r, "spinDeath", 20);
             SetField(r, "particleFlags", 0xC0);
         },
         1.0f,
         [](const Kv::cEftParticlePrim& p) {
             ExpectNear(p.spin.start, {10, 10, 10});
             // Bit 7 puts the spin on all three axes and bit 6 adds the end to the start: 10 + 20
             // = 30.
             ExpectNear(p.spin.end, {30, 30, 30});
         }},
        {"no spin", nullptr, 1.0f, [](const Kv::cEftParticlePrim& p) { EXPECT_EQ(p.spinning, 0); }},
        {"constant spin still spins",
         [](EffectParams& r) {
             SetField(r, "spinBirth", 45);
             SetField(r, "spinDeath", 45);
         },
         1.0f, [](const Kv::cEftParticlePrim& p) { EXPECT_EQ(p.spinning, 1); }},
        {"start offset along the birth direction",
         [](EffectParams& r) {
             SetField(r, "direction", 1);
             SetField(r, "startOffset", 10);
         },
         2.0f, [](const Kv::cEftParticlePrim& p) { ExpectNear(p.position, {0, 20, 0}); }},
        {"rise speed drawn in its range, times the scale",
         [](EffectParams& r) {
             SetField(r, "riseMin", 1);
             SetField(r, "riseMax", 2);
         },
         3.0f,
         [](const Kv::cEftParticlePrim& p) {
             EXPECT_GE(p.riseSpeed, 3.0f);
             EXPECT_LE(p.riseSpeed, 6.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleRig rig(c.fields, c.scale);
        // Launch starts pool slot 0 on a rig that has not run a frame, so each check sees launch
        // values only.
        c.check(rig.Launch());
    }
}

TEST_F(ParticleTest, HueJitterIsOneShiftForAllThreeColours) {
    ParticleRig rig([](EffectParams& r) {
        SetField(r, "colourBirth", 0xFFFF0000u);
        SetField(r, "colourMiddle", 0xFF00FF00u);
        SetField(r, "colourDeath", 0xFF0000FFu);
        SetField(r, "hueJitter", 40);
    });
    const auto hue = [](std::uint32_t c) { return Kv::Color(c).toHSV().byte(2); };
    bool shifted = false;
    for (int i = 0; i < 16; ++i) {
        // Marking slot 0 free lets each of the sixteen rounds launch it again with a new random
        // shift.
        rig.task->pool[0].state = Kv::kPrimFree;
        const Kv::cEftParticlePrim& p = rig.Launch();
        const auto shift = [&](Kv::Color c, std::uint32_t original) {
            // The difference of the hue bytes is taken as int8, so a shift across the wrap, such
            // as 250 to 4, counts as +10 rather than -246.
            return static_cast<std::int8_t>(c.toHSV().byte(2) - hue(original));
        };
        const int s = shift(p.colourBirth, 0xFFFF0000u);
        EXPECT_LE(std::abs(s), 40);
        // Middle and death get the birth colour's shift to within one step, so all three colours
        // move by the same amount.
        EXPECT_NEAR(shift(p.colourMiddle, 0xFF00FF00u), s, 1);
        EXPECT_NEAR(shift(p.colourDeath, 0xFF0000FFu), s, 1);
        shifted = shifted || s != 0;
    }
    // Across sixteen launches at least one shift must differ from zero.
    EXPECT_TRUE(shifted);
}

TEST_F(ParticleTest, ColourFollowsTheCycle) {
    ParticleRig rig([](EffectParams& r) {
        SetField(r, "colourBirth", 0xFF0000FFu);
        SetField(r, "colourMiddle", 0xFF00FF00u);
        SetField(r, "colourDeath", 0xFFFF0000u);
        SetField(r, "colourCycle", 10);
    });
    // Update k reads phase k - 1: 0 birth, 5 death (top of the cycle), 10 birth again.
    std::vector<std::uint32_t> seen;
    for (int k = 1; k <= 11; ++k) {
        rig.Frame();
        seen.push_back(rig.Particle().colour.value);
    }
    EXPECT_EQ(seen[0], 0xFF0000FFu);
    EXPECT_EQ(seen[5], 0xFFFF0000u);
    EXPECT_EQ(seen[10], 0xFF0000FFu);
    // At phase 2 of a half cycle of 5 the colour is 80 % of the way from blue to green: 0.8 * 255
    // = 204 = 0xCC in the green byte; the mask keeps only alpha and green.
    EXPECT_EQ(seen[2] & 0xFF00FF00u, 0xFF00CC00u);  // 2.5 would be all mid-life; 2 is 80 % of it
}

TEST_F(ParticleTest, WidthBySpeed) {
    for (const bool heightIsWidth : {false, true}) {
        SCOPED_TRACE(heightIsWidth);
        ParticleRig rig([heightIsWidth](EffectParams& r) {
            // 0x400 makes the width follow the speed; 0x500 adds bit 8, so the height is the width
            // as well.
            SetField(r, "particleFlags", heightIsWidth ? 0x500 : 0x400);
            SetField(r, "speedBirth", 2);
            SetField(r, "speedDeath", 2);
        });
        rig.Frame();
        // Speed 2 doubles the birth width of 20 to 40; without bit 8 the height stays at 20.
        EXPECT_FLOAT_EQ(rig.Particle().width, 40.0f);
        EXPECT_FLOAT_EQ(rig.Particle().height, heightIsWidth ? 40.0f : 20.0f);
    }
}

TEST_F(ParticleTest, FollowParentKeepsLocalPositionsOnlyWithAParent) {
    const Kv::cAttachmentRot at({100, 0, 0}, {});
    ParticleRig free([](EffectParams& r) { SetField(r, "particleFlags", 8); }, 1.0f, at);
    // Flag 8 without a followed matrix still places the particle at the attachment's world
    // position.
    ExpectNear(free.Launch().position, {100, 0, 0});

    const ZQ4::MATRIX followed = [] {
        ZQ4::MATRIX m = ZQ4::MATRIX::Identity();
        // Row 3 holds the translation, so the followed matrix moves by 100 along X.
        m.m[3][0] = 100;
        return m;
    }();
    Kv::cAttachmentRot parent;
    parent.followed = &followed;
    ParticleRig local([](EffectParams& r) { SetField(r, "particleFlags", 8); }, 1.0f, parent);
    // With a followed matrix, flag 8 keeps the particle at its local origin, while the same parent
    // without the flag gives the world position (100, 0, 0).
    ExpectNear(local.Launch().position, {0, 0, 0});
    ParticleRig world(nullptr, 1.0f, parent);
    ExpectNear(world.Launch().position, {100, 0, 0});
}

TEST_F(ParticleTest, InstanceTravelsWhileItsSpeedLasts) {
    ParticleRig rig([](EffectParams& r) {
        SetField(r, "instanceSpeedStart", 5);
        SetField(r, "instanceSpeedEnd", 0);
        SetField(r, "instanceDuration", 4);
        SetField(r, "instanceFall", -1);
        SetField(r, "emissionPeriod", -1);
    });
    Kv::cEftParticleIns& ins = rig.Instance();
    std::vector<float> z;
    for (int i = 0; i < 6; ++i) {
        // UpdateMatrix is called directly six times, without Frame, so only the instance moves.
        ins.UpdateMatrix();
        z.push_back(ins.matrix.m[3][2]);
    }
    // Speeds 5, 3.75, 2.5, 1.25, then 0: the travelled offset stays stored but is not added.
    EXPECT_FLOAT_EQ(z[0], 5.0f);
    // The travelled offsets add up: 5 + 3.75 + 2.5 + 1.25 = 12.5 after four steps.
    EXPECT_FLOAT_EQ(z[3], 12.5f);
    EXPECT_FLOAT_EQ(z[4], 0.0f);
    EXPECT_FLOAT_EQ(ins.travel.z, 12.5f);
    EXPECT_FLOAT_EQ(ins.travel.y, -6.0f);  // fall 0, -1, -2, -3
}

TEST_F(ParticleTest, InstanceRotation) {
    ParticleRig relative([](EffectParams& r) {
        SetField(r, "instanceRotationStart", 10);  // x
        SetField(r, "instanceRotationEnd", 20);
        // Flag 0x20 makes the rotation end relative, 10 + 20 = 30 on X.
        SetField(r, "particleFlags", 0x20);
    });
    ExpectNear(relative.Instance().rotation.start, {10, 0, 0});
    ExpectNear(relative.Instance().rotation.end, {30, 0, 0});
    for (int i = 0; i < 8; ++i) {
        ParticleRig random([](EffectParams& r) {
            SetField(r, "instanceRotationStart", 10);
            // A random share of 0.5 lets the start vary by half of 10 either way, from 5 to 15;
            // eight new rigs each draw once.
            SetField(r, "rotationStartRandom", 0.5);
        });
        EXPECT_GE(random.Instance().rotation.start.x, 5.0f);
        EXPECT_LE(random.Instance().rotation.start.x, 15.0f);
    }
}

TEST_F(ParticleTest, InstanceFacesTheCamera) {
    // The camera now looks along +X, so its camera-to-world matrix is not the identity.
    library_.Camera()->SetPlacement({0, 0, -100}, {100, 0, -100}, 40.0f, 0.0f);
    library_.Camera()->BuildView();
    ParticleRig rig([](EffectParams& r) { SetField(r, "particleFlags", 2); });
    rig.Instance().UpdateMatrix();
    const ZQ4::MATRIX& toWorld = library_.Camera()->CameraMatrix();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(rig.Instance().matrix.m[row][col], toWorld.m[row][col]);
}

TEST_F(ParticleTest, RiseTurnsTheDirection) {
    ParticleRig rig([](EffectParams& r) {
        SetField(r, "direction", 2);
        SetField(r, "speedBirth", 1);
        SetField(r, "speedDeath", 1);
        SetField(r, "riseMin", 1);
        SetField(r, "riseMax", 1);
        SetField(r, "riseAcceleration", 0.5);
    });
    rig.Frame();
    const Kv::cEftParticlePrim& p = rig.Particle();
    // One frame moves 1 along Z at speed 1 and 1 up at the rise speed, giving (0, 1, 1).
    ExpectNear(p.position, {0, 1, 1});
    // The new direction is the travelled (0, 1, 1) normalised, with both components 1 / sqrt(2).
    ExpectNear(p.direction, {0, 0.70710677f, 0.70710677f});
    // The rise speed grows by its acceleration, 1 + 0.5, after being used for this step.
    EXPECT_FLOAT_EQ(p.riseSpeed, 1.5f);
}

TEST_F(ParticleTest, WanderKeepsAUnitDirection) {
    ParticleRig rig([](EffectParams& r) {
        SetField(r, "particleFlags", 0x10000);
        SetField(r, "emissionPeriod", 0);
        // A hold of 200 frames keeps the single particle alive through all 81 frames.
        SetField(r, "particleHoldMin", 200);
        SetField(r, "particleHoldMax", 200);
    });
    rig.Frame();
    const Vec3 start = rig.Particle().direction;
    rig.Frames(80);  // the wander clock runs out at least once
    const Vec3 now = rig.Particle().direction;
    EXPECT_NEAR(Kv::Vec3Length(now), 1.0f, 1e-3f);
    EXPECT_FALSE(std::isnan(now.x));
    // The wander must actually turn the direction while keeping it unit length and free of NaN.
    EXPECT_GT(Kv::Vec3Distance(start, now), 1e-3f);
}

TEST_F(ParticleTest, BounceOffASphere) {
    const Vec3 centre{0, 0, 40};
    for (const bool collide : {true, false}) {
        SCOPED_TRACE(collide);
        ParticleRig rig([collide](EffectParams& r) {
            SetField(r, "direction", 2);
            // speedDeath 8 equals the birth speed, so the particle moves at a constant 8.
            SetField(r, "speedDeath", 8);
            SetField(r, "particleFlags", collide ? 0x10 : 0);
            SetField(r, "heightBirth", 0);
            SetField(r, "heightMiddle", 0);
            SetField(r, "heightDeath", 0);
            SetField(r, "riseMin", 2);
            SetField(r, "riseMax", 2);
        });
        // A sphere of radius 30 around (0, 0, 40) lies across the particle's path along +Z.
        rig.group->collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(30.0f, Kv::cAttachment(centre)));
        const Kv::cEftParticlePrim& p = rig.Particle();
        int frame = 0;
        // At least one frame runs; the loop stops once the rise speed leaves 2, the sign of a
        // collision, or after five frames.
        while (frame < 5 && (frame == 0 || p.riseSpeed == 2.0f)) {
            rig.Frame();
            ++frame;
        }
        if (!collide) {
            EXPECT_FLOAT_EQ(p.riseSpeed, 2.0f);
            // Without the flag the particle passes into the sphere and keeps its rise speed.
            EXPECT_LT(Kv::Vec3Distance(p.position, centre), 30.0f);  // flew into it
            continue;
        }
        // The second step enters the sphere: contact + normal, half the speed along the normal,
        // the rise slowed and skipped in that frame.
        EXPECT_EQ(frame, 2);
        EXPECT_FLOAT_EQ(p.riseSpeed, 1.5f);
        // The particle ends 31 from the centre, one unit outside the radius of 30.
        EXPECT_NEAR(Kv::Vec3Distance(p.position, centre), 31.0f, 1e-2f);
        const Vec3 outward = Kv::Vec3Normalize(p.position - centre);
        ExpectNear(p.direction, outward * 0.5f, 2e-3f);
    }
}

TEST_F(ParticleTest, DebugOutlinesWhileTheSwitchIsOn) {
    Kv::sPrim& prims = *Kv::sPrim::Instance();
    // The prims are cleared first, so the count after the frame holds only this task's outlines.
    prims.clear();
    Manager().debugSwitch = 1;
    ASSERT_NE(Start(), nullptr);
    library_.Frame();
    EXPECT_EQ(prims.count(), 2u);  // the point's circle and the pivot
    prims.clear();
    Manager().debugSwitch = 0;
    library_.Frame();
    // With the switch off and the prims cleared, the next frame adds no outlines.
    EXPECT_EQ(prims.count(), 0u);
}

}  // namespace
}  // namespace qvtest
