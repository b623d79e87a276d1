// The point trail and the line trail on the recording device with the library started: sizes and
// index lists, the history (samples, spread, fade-out heads, collapse on a jump, the camera a mask
// selects), the vertices of the paths (widths, colours, head cap, texture coordinates) and the line
// trail with and without lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "effects/core/effect_resource.h"
#include "effects/kinds/draw_rules.h"
#include "effects/kinds/kind_table.h"
#include "effects/kinds/trail.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"
#include "effects/tests/particle_rig.h"

namespace qvtest {
namespace {

using Kv::Color;
using Kv::EffectParams;
using Kv::Vec3;

using PointTrail = KindRig<Kv::tEftZanbbd, 9>;
using LineTrail = KindRig<Kv::tEftZanplu, 10>;

// Frames with the attachment 10 units further along X at each (from 0).
void Walk(PointTrail& rig, int frames) {
    for (int f = 0; f < frames; ++f) {
        rig.MoveTo({10.0f * f, 0, 0});
        rig.Frame();
    }
}

// Endless hold, so the trail lives as long as a test needs.
void Endless(EffectParams& r) {
    SetField(r, "hold", -1);
    SetField(r, "fadeIn", 0);
}

class TrailTest : public EffectLibraryFixture {
protected:
    std::vector<gfx::recording::DrawRecord> Draw(Kv::tEftBase& task) {
        recorder_->Clear();
        task.OnDraw();
        return recorder_->Draws();
    }
    static Vec3 PositionAt(const gfx::recording::DrawRecord& d, std::size_t i) {
        Vec3 p;
        std::memcpy(&p, d.vertices.data() + i * d.stride, 12);
        return p;
    }
    static std::uint8_t AlphaAt(const gfx::recording::DrawRecord& d, std::size_t i) {
        return d.vertices[i * d.stride + 15];
    }
    static float FloatAt(const gfx::recording::DrawRecord& d, std::size_t i, std::size_t offset) {
        float f;
        std::memcpy(&f, d.vertices.data() + i * d.stride + offset, 4);
        return f;
    }
    void LookAlongZ() {
        library_.Camera()->eye = {0, 0, -1000};
        library_.Camera()->target = {0, 0, 0};
        library_.Camera()->UpdateMatrices();
    }
};

TEST_F(TrailTest, DefaultPointTrail) {
    PointTrail rig(Endless);
    EXPECT_EQ(rig.task->trail.count, 17u);
    EXPECT_EQ(rig.task->vertexBudget, 51u);
    EXPECT_EQ(rig.task->indexCount, 192u);
    const auto* indices = reinterpret_cast<const std::uint16_t*>(rig.task->indexBuffer->Data());
    const std::uint16_t first[12] = {0, 3, 1, 3, 4, 1, 2, 5, 0, 5, 3, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(indices[i], first[i]) << i;

    LookAlongZ();
    Walk(rig, 20);
    const auto draws = Draw(*rig.task);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 64u);
    EXPECT_EQ(d.stride, 16u);
    EXPECT_EQ(d.vertices.size(), 51u * 16u);
    // The head on the attachment, the history behind it, 10 units a frame.
    ExpectNear(PositionAt(d, 0), {190, 0, 0});
    ExpectNear(PositionAt(d, 3 * 16), {30, 0, 0});
    // White centre line, clear edges; 30 either side of the head, 0 at the tail.
    EXPECT_EQ(AlphaAt(d, 0), 255);
    EXPECT_EQ(AlphaAt(d, 1), 0);
    EXPECT_EQ(AlphaAt(d, 2), 0);
    EXPECT_NEAR(Kv::Vec3Distance(PositionAt(d, 1), PositionAt(d, 0)), 30.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(PositionAt(d, 1).y), 30.0f, 1e-3f);  // across the path, facing the camera
    EXPECT_NEAR(Kv::Vec3Distance(PositionAt(d, 3 * 16 + 1), PositionAt(d, 3 * 16)), 0.0f, 1e-3f);
}

TEST_F(TrailTest, SamplesFollowTheSpline) {
    PointTrail rig([](EffectParams& r) {
        Endless(r);
        SetField(r, "samples", 4);
    });
    EXPECT_EQ(rig.task->trail.count, 65u);
    const Vec3 heads[3] = {{0, 0, 0}, {40, 0, 0}, {80, 40, 0}};
    for (const Vec3& h : heads) {
        rig.MoveTo(h);
        rig.Frame();
    }
    const Vec3* p = rig.task->trail.points.get();
    ExpectNear(p[0], heads[2]);
    ExpectNear(p[1], (heads[2] + heads[1]) * 0.5f);  // the midpoint of the head and the previous one
    for (int s = 1; s < 4; ++s) {
        const float t = s / 4.0f;
        ExpectNear(p[1 + s], heads[2] * (0.5f * (1 - t) * (1 - t)) + heads[1] * ((1 - t) * t + 0.5f) +
                                 heads[0] * (0.5f * t * t));
    }
    // The last frame's samples moved down four places.
    const Vec3 before = p[2];
    rig.MoveTo({120, 40, 0});
    rig.Frame();
    ExpectNear(rig.task->trail.points[6], before);
}

TEST_F(TrailTest, SpreadPushesThePointsApart) {
    PointTrail rig([](EffectParams& r) {
        Endless(r);
        SetField(r, "spreadSpeed", 2);
        SetField(r, "history", 3);
    });
    rig.Frame();  // collapsed on the origin
    Kv::TrailHistory& h = rig.task->trail;
    h.points[1] = {10, 0, 0};
    h.points[2] = {20, 0, 0};
    h.points[3] = {30, 0, 0};
    h.head = {0, 0, 0};
    rig.Frame();
    // Point 3 moved 2 away from point 2 (to 32), then halfway to point 2 as it was after its own
    // move (22): 27; point 2 then halfway to point 1: (22 + 10) / 2.
    EXPECT_FLOAT_EQ(h.points[3].x, 27.0f);
    EXPECT_FLOAT_EQ(h.points[2].x, 16.0f);
}

TEST_F(TrailTest, HeadRulesInFadeOut) {
    struct Case {
        std::uint32_t flags;
        float headX;
    };
    // Moving 10 a frame; after FadeOut the attachment moves on by 100.
    const Case cases[] = {{0, 140}, {16, 40}, {32, 40}, {64, 50}, {64 | 16, 50}};
    for (const Case& c : cases) {
        PointTrail rig([&](EffectParams& r) {
            SetField(r, "trailFlags", c.flags);
            SetField(r, "fadeOut", 10);
        });
        Walk(rig, 5);
        rig.task->FadeOut();
        rig.MoveTo({140, 0, 0});
        rig.Frame();
        EXPECT_EQ(rig.task->fadeState, Kv::kFadeOutPhase);
        EXPECT_FLOAT_EQ(rig.task->trail.points[0].x, c.headX) << c.flags;
    }
}

TEST_F(TrailTest, JumpCollapsesTheHistory) {
    struct Case {
        const char* what;
        std::uint32_t mask;
        float jump;
        bool collapses;
    };
    // The current camera's distance is 500; camera 5 is not listed, so its mask falls back to it.
    const Case cases[] = {
        {"a 600-unit teleport", 0, 600, true},
        {"a 400-unit move", 0, 400, false},
        {"a mask with no camera uses the current one", 1u << 5, 600, true},
    };
    for (const Case& c : cases) {
        PointTrail rig([](EffectParams& r) { Endless(r); });
        std::memcpy(&rig.group->header[8], &c.mask, 4);
        Walk(rig, 4);
        rig.MoveTo({30 + c.jump, 0, 0});
        rig.Frame();
        const Kv::TrailHistory& h = rig.task->trail;
        EXPECT_EQ(h.points[5].x == h.head.x, c.collapses) << c.what;
        EXPECT_EQ(h.previousHead.x == h.head.x, c.collapses) << c.what;
    }
}

TEST_F(TrailTest, ClearHeadAndCap) {
    LookAlongZ();
    struct Case {
        const char* what;
        std::uint32_t flags;
        double texture;
        std::uint32_t vertices, primitives;
        std::uint8_t headAlpha;
    };
    const Case cases[] = {
        {"untextured with the cap", 4, 0, 68, 79, 255},
        {"screen texture with the cap", 4, 1, 68, 79, 255},
        {"textured: no cap vertices, no cap triangles", 4, 7, 51, 64, 255},
        {"flag bit 0: the head fades to clear", 1, 0, 51, 64, 0},
    };
    for (const Case& c : cases) {
        PointTrail rig([&](EffectParams& r) {
            Endless(r);
            SetField(r, "trailFlags", c.flags);
            SetField(r, "layer1.texture", c.texture);
        });
        EXPECT_EQ(rig.task->indexCount, (c.flags & 4) ? 237u : 192u);
        Walk(rig, 3);
        const auto draws = Draw(*rig.task);
        ASSERT_EQ(draws.size(), 1u) << c.what;
        const auto& d = draws[0];
        EXPECT_EQ(d.vertices.size() / d.stride, c.vertices) << c.what;
        EXPECT_EQ(d.primitiveCount, c.primitives) << c.what;
        EXPECT_EQ(AlphaAt(d, 0), c.headAlpha) << c.what;
        if (c.vertices == 68) {
            // The cap: centre on the head, the rim a half disc of the head width ahead of it.
            ExpectNear(PositionAt(d, 51), {20, 0, 0});
            ExpectNear(PositionAt(d, 52), {20, -30, 0});
            ExpectNear(PositionAt(d, 52 + 15), {20, 30, 0});
            ExpectNear(PositionAt(d, 52 + 7), {20 + 30 * std::sin(84 * 0.0174532924f), -30 * std::cos(84 * 0.0174532924f), 0});
        }
    }
}

TEST_F(TrailTest, TextureCoordinatesAlongAndAcross) {
    LookAlongZ();
    PointTrail rig([](EffectParams& r) {
        Endless(r);
        SetField(r, "layer1.texture", 7);
        SetField(r, "layer1.scaleU", 2);
        SetField(r, "layer1.scaleV", 4);
        SetField(r, "layer1.startV", 0.5);
    });
    Walk(rig, 3);
    const auto draws = Draw(*rig.task);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.stride, 24u);
    // U grows by scale x length x 0.01 per segment; V: centre and minus edge at the offset, the
    // plus edge below it by scale x (w / 2) x 0.01.
    EXPECT_FLOAT_EQ(FloatAt(d, 3, 16), 2 * 10 * 0.01f);
    EXPECT_FLOAT_EQ(FloatAt(d, 6, 16), 2 * 20 * 0.01f);
    EXPECT_FLOAT_EQ(FloatAt(d, 0, 20), 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(d, 1, 20), 0.5f - 4 * 15 * 0.01f);
    EXPECT_FLOAT_EQ(FloatAt(d, 2, 20), 0.5f);
}

TEST_F(TrailTest, DrawingPathsOfBothTrails) {
    constexpr std::uint32_t kNotLoaded = 11;
    LookAlongZ();
    struct Case {
        const char* what;
        std::uint32_t flags;  // bit 7 screen copy of the point trail, bit 5 of the line trail
        double layer1, layer2;
        std::uint32_t stride;
        bool screenCopy;
    };
    const Case cases[] = {
        {"untextured", 0, 0, 0, 16, false},
        {"screen texture", 0, 1, 0, 24, false},
        {"file texture", 0, 7, 0, 24, false},
        {"second layer textured", 0, 7, 9, 40, false},
        {"second layer's texture not loaded", 0, 7, kNotLoaded, 24, false},
        {"screen copy", 1, 7, 0, 48, true},
        {"screen-copy flag with a screen texture", 1, 2, 0, 24, false},
    };
    const auto* screenCopy = Kv::sEffect::Instance()->Program(Kv::kEffectProgramScreenCopy);
    HandOutPlaceholderTextures(kNotLoaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fields = [&](std::uint32_t screenCopyBit) {
            return [&c, screenCopyBit](EffectParams& r) {
                Endless(r);
                SetField(r, "history", 4);
                SetField(r, "trailFlags", c.flags ? screenCopyBit : 0);
                SetField(r, "layer1.texture", c.layer1);
                SetField(r, "layer2.texture", c.layer2);
            };
        };
        PointTrail point(fields(128));
        LineTrail line(fields(32));
        ZQ4::MATRIX blade = ZQ4::MATRIX::Identity();
        ASSERT_TRUE(Kv::AddTrailLine(*line.task, Kv::cAttachment(&blade, Vec3{}), Color(0xFFFFFFFFu), Color(0xFFFFFFFFu)));
        ASSERT_TRUE(Kv::AddTrailLine(*line.task, Kv::cAttachment(&blade, Vec3{0, 8, 0}), Color(0xFFFFFFFFu),
                                     Color(0xFFFFFFFFu)));
        for (int f = 0; f < 6; ++f) {
            point.MoveTo({10.0f * f, 0, 0});
            blade.m[3][0] = 10.0f * f;
            point.Frame();
            line.Frame();
        }
        EXPECT_EQ(point.task->UsesScreenCopy(), c.screenCopy);
        EXPECT_EQ(line.task->UsesScreenCopy(), c.screenCopy);
        for (Kv::tEftBase* task : {static_cast<Kv::tEftBase*>(point.task.get()), static_cast<Kv::tEftBase*>(line.task.get())}) {
            const auto draws = Draw(*task);
            ASSERT_EQ(draws.size(), 1u);
            const auto& d = draws[0];
            EXPECT_EQ(d.stride, c.stride);
            EXPECT_EQ(d.vertexShader == DeviceId(screenCopy->vertex.data->shader), c.screenCopy);
            if (c.stride == 48) {
                // At the head: the pixel positions of points 0 and 1 (behind it, to the left).
                const float x0 = FloatAt(d, 0, 32), x1 = FloatAt(d, 0, 40);
                EXPECT_NEAR(x0, Kv::ScreenPixel(PositionAt(d, 0)).x, 1e-3f);
                EXPECT_LT(x1, x0);
                EXPECT_FLOAT_EQ(FloatAt(d, 0, 24), 0.0f);  // layer 1's U at the head
            }
            if (c.layer1 == 1) {
                // Each vertex samples the screen at its own place (lens factors 1).
                const Vec3 px = Kv::ScreenPixel(PositionAt(d, 1));
                EXPECT_NEAR(FloatAt(d, 1, 16), (px.x + 0.5f) / 1920, 1e-5f);
                EXPECT_NEAR(FloatAt(d, 1, 20), (px.y + 0.5f) / 1080, 1e-5f);
            }
        }
    }
}

TEST_F(TrailTest, LineTrailWithoutLinesLivesUntilKilled) {
    EffectParams record = Kv::CreateEffectParams(10);
    SetField(record, "fadeIn", 2);
    SetField(record, "hold", 2);
    SetField(record, "fadeOut", 2);
    Kv::cEftGroup group(1, nullptr);
    std::unique_ptr<Kv::tEftBase> task(Kv::CreateEffectTask(&record, &group));
    ASSERT_NE(dynamic_cast<Kv::tEftZanplu*>(task.get()), nullptr);
    EXPECT_EQ(task->GetKind(), 10);
    task->state = Kv::kTaskRunning;
    for (int f = 0; f < 20; ++f) {
        task->SetStep(1.0f);
        task->Update();
    }
    EXPECT_EQ(task->fadeState, Kv::kFadeFinished);
    EXPECT_EQ(task->state, Kv::kTaskRunning);  // never ended by its own fade
    EXPECT_TRUE(Draw(*task).empty());
    task->Kill();
    EXPECT_EQ(task->state, Kv::kTaskEnding);

    LineTrail fading([](EffectParams& r) {
        SetField(r, "fadeIn", 2);
        SetField(r, "hold", 2);
        SetField(r, "fadeOut", 2);
    });
    fading.task->state = Kv::kTaskRunning;
    fading.Frame();
    fading.task->FadeOut();
    EXPECT_EQ(fading.task->fadeState, Kv::kFadeOutPhase);
    for (int f = 0; f < 8; ++f) fading.Frame();
    EXPECT_EQ(fading.task->fadeState, Kv::kFadeFinished);
    EXPECT_EQ(fading.task->state, Kv::kTaskRunning);
}

TEST_F(TrailTest, LineTrailWithTwoLines) {
    LookAlongZ();
    LineTrail rig([](EffectParams& r) {
        Endless(r);
        SetField(r, "history", 4);
        SetField(r, "widthRatio", 0.5);
    });
    ZQ4::MATRIX blade = ZQ4::MATRIX::Identity();
    const Kv::cAttachment base(&blade, Vec3{0, 0, 0});
    const Kv::cAttachment tip(&blade, Vec3{0, 100, 0});
    EXPECT_TRUE(Kv::AddTrailLine(*rig.task, base, Color(0xFFFFFFFFu), Color(0x00FFFFFFu)));
    EXPECT_TRUE(Kv::AddTrailLine(*rig.task, tip, Color(0xFF0000FFu), Color(0x000000FFu)));
    EXPECT_EQ(rig.task->pointCount, 5u);
    EXPECT_EQ(rig.task->vertexBudget, 10u);
    EXPECT_EQ(rig.task->indexCount, 24u);
    for (int f = 0; f < 6; ++f) {
        blade.m[3][0] = 10.0f * f;
        rig.Frame();
    }
    // Formed count 5: the span pulls point j towards line 0 by j / 4 x (1 - 0.5).
    EXPECT_FLOAT_EQ(rig.task->GetZanpluSpan(0, 5), 0.0f);
    EXPECT_FLOAT_EQ(rig.task->GetZanpluSpan(4, 5), 0.5f);
    const auto draws = Draw(*rig.task);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.primitiveCount, 8u);
    EXPECT_EQ(d.vertices.size(), 10u * 16u);
    // Point-major: line 0 then line 1 of point 0, then of point 1 ...
    ExpectNear(PositionAt(d, 0), {50, 0, 0});
    ExpectNear(PositionAt(d, 1), {50, 100, 0});
    ExpectNear(PositionAt(d, 2), {40, 0, 0});
    ExpectNear(PositionAt(d, 3), {40, 100 - 100 * 0.125f, 0});
    ExpectNear(PositionAt(d, 9), {10, 50, 0});
    EXPECT_EQ(AlphaAt(d, 1), 255);
    EXPECT_EQ(d.vertices[1 * d.stride + 14], 255);  // line 1's blue head colour (bytes R, G, B, A)
    EXPECT_EQ(d.vertices[1 * d.stride + 12], 0);
    std::uint16_t first[6];
    std::memcpy(first, d.indices.data(), sizeof first);
    const std::uint16_t expected[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(first[i], expected[i]);

    // No history, or too many lines for 16-bit counts: refused.
    LineTrail empty([](EffectParams& r) { SetField(r, "history", 0); });
    EXPECT_FALSE(Kv::AddTrailLine(*empty.task, base, Color(), Color()));
    EXPECT_TRUE(empty.task->lines.empty());
    LineTrail wide([](EffectParams& r) {
        SetField(r, "history", 255);
        SetField(r, "samples", 255);
    });
    EXPECT_TRUE(Kv::AddTrailLine(*wide.task, base, Color(), Color()));  // 65026 vertices
    EXPECT_FALSE(Kv::AddTrailLine(*wide.task, tip, Color(), Color()));
    EXPECT_EQ(wide.task->lines.size(), 1u);
}

}  // namespace
}  // namespace qvtest
