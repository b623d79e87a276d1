// The ring kind on the recording device with the library started: the kind table's row and index
// table, the life of the band (rows, rotation, colours, sweep, wave), its draw (modes, vertex
// kinds, constants, one indexed draw of 4n triangles) and the local matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/kinds/kind_table.h"
#include "effects/kinds/ring.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"
#include "effects/values/matrix.h"

namespace qvtest {
namespace {

using Kv::Color;
using Kv::EffectParams;
using Kv::tEftRing;

constexpr float kPi = 3.14159265f;

// A ring over a record of the default kind-3 values changed by more, in a group of its own.
using Ring = SoloTask<tEftRing, 3>;

// One vertex as drawn: position floats, colour bytes R, G, B, A and the coordinate pairs.
struct Vertex {
    float x, h, z, theta;
    std::uint8_t rgba[4];
    float uv[6];
};

class RingTest : public EffectLibraryFixture {
protected:
    // Draws the task once and returns its one recorded draw.
    gfx::recording::DrawRecord DrawOnce(Ring& ring) {
        recorder_->Clear();
        ring.task->OnDraw();
        const auto draws = recorder_->Draws();
        EXPECT_EQ(draws.size(), 1u);
        return draws.empty() ? gfx::recording::DrawRecord{} : draws[0];
    }
    static std::vector<Vertex> Decode(const gfx::recording::DrawRecord& d) {
        const std::size_t count = d.stride >= 20 ? d.vertices.size() / d.stride : 0;
        std::vector<Vertex> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = d.vertices.data() + i * d.stride;
            std::memcpy(&out[i].x, p, 16);
            std::memcpy(out[i].rgba, p + 16, 4);
            std::memcpy(out[i].uv, p + 20, d.stride - 20);
        }
        return out;
    }
    // Vertex v (0 middle, 1 outer, 2 inner) of segment i.
    static const Vertex& At(const std::vector<Vertex>& vs, int i, int v) { return vs[static_cast<std::size_t>(3 * i + v)]; }
};

TEST_F(RingTest, KindRowAndIndexTable) {
    Kv::EffectParams record = Kv::CreateEffectParams(3);
    Kv::cEftGroup group(1, nullptr);
    std::unique_ptr<Kv::tEftBase> task(Kv::CreateEffectTask(&record, &group));
    ASSERT_NE(dynamic_cast<tEftRing*>(task.get()), nullptr);
    EXPECT_EQ(task->GetKind(), 3);
    EXPECT_EQ(task->GetParams(), &record);
    const auto* ring = static_cast<tEftRing*>(task.get());
    EXPECT_EQ(ring->vertexCount, 99);
    EXPECT_EQ(ring->indexCount, 384);
    for (int p = 0; p < 10; ++p) EXPECT_NE(Kv::sEffect::Instance()->Program(p), nullptr) << p;

    const std::uint16_t* indices = Kv::RingIndices();
    ASSERT_NE(indices, nullptr);
    const std::uint16_t first[12] = {1, 4, 3, 1, 3, 0, 0, 3, 5, 0, 5, 2};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(indices[k], first[k]);
    EXPECT_EQ(indices[64 * 12 + 1], 3 * 64 + 4);  // the last segment reaches vertex 196
    EXPECT_EQ(indices[779], 3 * 64 + 2);
}

TEST_F(RingTest, DefaultBandGrowsAndDrawsOnce) {
    Ring ring;
    ring.Updates(1);
    const float expected[3][3] = {{50, 0, 50}, {75, 0, 75}, {100, 0, 100}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(ring.task->rows[r][k], expected[r][k]);
    ring.Updates(20);  // hold: fade factor 1

    const gfx::recording::DrawRecord d = DrawOnce(ring);
    EXPECT_EQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 128u);
    EXPECT_EQ(d.vertexCount, 384u);  // indices drawn
    EXPECT_EQ(d.stride, 20u);
    EXPECT_EQ(d.vertices.size(), 99u * 20u);
    EXPECT_EQ(d.vertexShader, DeviceId(Kv::sEffect::Instance()->Program(0)->vertex.data->shader));
    const auto vs = Decode(d);
    for (int i : {0, 5, 32}) {
        EXPECT_EQ(At(vs, i, 0).rgba[3], 255) << i;  // opaque middle line
        EXPECT_EQ(At(vs, i, 1).rgba[3], 0) << i;    // clear edges
        EXPECT_EQ(At(vs, i, 2).rgba[3], 0) << i;
        EXPECT_EQ(At(vs, i, 0).rgba[0], 255);
    }
    EXPECT_NEAR(At(vs, 32, 0).theta, 2 * kPi, 1e-5);
    EXPECT_NEAR(At(vs, 8, 1).theta, kPi / 2, 1e-5);
    EXPECT_FLOAT_EQ(At(vs, 3, 1).x, ring.task->rows[2][0]);

    ring.Updates(10);  // half of the 60 frames (the value before each step)
    EXPECT_FLOAT_EQ(ring.task->innerRadius.current, 125.0f);
    EXPECT_FLOAT_EQ(ring.task->outerRadius.current, 150.0f);
    // Constants: c9 (no wave: phase 0, 2 waves), c10 colour and exponent.
    DrawOnce(ring);
    const auto c9 = Bank(false, 9, 2);
    EXPECT_FLOAT_EQ(c9[0], 0.0f);
    EXPECT_FLOAT_EQ(c9[1], 2.0f);
    EXPECT_FLOAT_EQ(c9[2], 0.0f);
    EXPECT_FLOAT_EQ(c9[4], 1.0f);
    EXPECT_FLOAT_EQ(c9[7], 1.0f);
}

TEST_F(RingTest, ColourRules) {
    struct Case {
        int arc, alphaWaves, segment;
        std::uint8_t alpha;
    } cases[] = {
        {360, 0, 0, 255}, {360, 0, 32, 255},
        {180, 0, 0, 0},   {180, 0, 32, 0},   {180, 0, 1, 255},
        // One wave on a full circle: cosine falling to 0 at the half, clamped beyond; the seam
        // repeats segment 0.
        {360, 1, 8, 180}, {360, 1, 16, 0},   {360, 1, 24, 0},  {360, 1, 32, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arc " << c.arc << " waves " << c.alphaWaves << " segment " << c.segment);
        Ring ring([&](EffectParams& r) {
            SetField(r, "arc", c.arc);
            SetField(r, "alphaWaves", c.alphaWaves);
        });
        EXPECT_EQ(ring.task->VertexColour(Color(0xFF102030u), c.segment).a(), c.alpha);
    }
    // Arc 180 is centred on the yaw.
    Ring half([](EffectParams& r) { SetField(r, "arc", 180); });
    half.Updates(1);
    EXPECT_FLOAT_EQ(half.task->currentRotation.y, -90.0f);
    // The hue shift turns the hue byte with wrap-around; alpha stays.
    Ring shifted(nullptr, [](auto& h) { h[2] = 200; });
    Color hsv = Color(0x80FF2010u).toHSV();
    hsv.setByte(2, static_cast<std::uint8_t>(hsv.byte(2) + 200));
    EXPECT_EQ(shifted.task->VertexColour(Color(0x80FF2010u), 3), hsv.fromHSV());
    EXPECT_EQ(shifted.task->VertexColour(Color(0x80FF2010u), 3).a(), 0x80);
}

TEST_F(RingTest, RotationAndRows) {
    // Endless hold with rotation end (0, 1, 0): one degree a frame of age, less half the arc.
    Ring endless([](EffectParams& r) {
        SetField(r, "hold", -1);
        qvtools::SetEffectField(r, "rotationEnd", {0, 1, 0});
    });
    endless.Updates(10);
    EXPECT_FLOAT_EQ(endless.task->currentRotation.y, -180.0f + 10.0f);
    // A finite hold eases from start to end (linear, 60 frames, value before the step).
    Ring finite([](EffectParams& r) { qvtools::SetEffectField(r, "rotationEnd", {0, 90, 0}); });
    finite.Updates(31);
    EXPECT_FLOAT_EQ(finite.task->currentRotation.y, 45.0f - 180.0f);
    // Random start yaw with an endless hold drops the record's X and Z.
    Ring randomYaw([](EffectParams& r) {
        SetField(r, "hold", -1);
        SetField(r, "ringFlags", Kv::kRingRandomYaw);
        qvtools::SetEffectField(r, "rotationStart", {30, 0, 40});
    });
    EXPECT_FLOAT_EQ(randomYaw.task->rotation.current.x, 0.0f);
    EXPECT_FLOAT_EQ(randomYaw.task->rotation.current.z, 0.0f);
    EXPECT_GE(randomYaw.task->rotation.current.y, 0.0f);
    EXPECT_LT(randomYaw.task->rotation.current.y, 360.0f);

    // Heights: 10 scaled by a size scale of 2; centred with flag 0x4; the axis offset moves the
    // world position along its Y axis; the scales stretch the rows.
    struct Case {
        std::uint32_t flags;
        float inner, middle, outer;
    } cases[] = {{0, 0, 10, 20}, {Kv::kRingCentredHeight, -10, 0, 10}};
    for (const Case& c : cases) {
        Ring ring(
            [&](EffectParams& r) {
                SetField(r, "ringFlags", c.flags);
                qvtools::SetEffectField(r, "height", {10, 10, 0, 95});
                qvtools::SetEffectField(r, "axisOffset", {7, 7, 0, 95});
                qvtools::SetEffectField(r, "scaleX", {3, 3, 0, 95});
            },
            [](auto& h) {
                const float two = 2.0f;
                std::memcpy(&h[16], &two, 4);
            });
        ring.Updates(1);
        EXPECT_FLOAT_EQ(ring.task->rows[0][1], c.inner);
        EXPECT_FLOAT_EQ(ring.task->rows[1][1], c.middle);
        EXPECT_FLOAT_EQ(ring.task->rows[2][1], c.outer);
        EXPECT_FLOAT_EQ(ring.task->rows[0][0], 3 * 100.0f);  // radius 50 x size 2 x scale 3
        EXPECT_FLOAT_EQ(ring.task->rows[0][2], 100.0f);
        EXPECT_FLOAT_EQ(ring.task->world.m[3][1], 7.0f);
    }
}

TEST_F(RingTest, DrawModesAndVertexKinds) {
    struct Case {
        std::uint32_t layer1, layer2, flags;
        int mode;
        std::uint32_t stride;
    } cases[] = {
        {0, 0, 0, 0, 20},
        {0, 0, Kv::kRingBillboard, 1, 20},
        {77, 0, 0, 2, 28},
        {77, 0, Kv::kRingPlanarUV | Kv::kRingBillboard, 3, 28},
        {77, 78, 0, 4, 44},
        {0, 78, Kv::kRingBillboard, 5, 44},
        {1, 0, 0, 6, 20},
        {2, 0, Kv::kRingBillboard, 7, 20},
        {77, 0, Kv::kRingRefraction, 8, 28},
        {77, 0, Kv::kRingRefraction | Kv::kRingBillboard, 9, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Ring ring([&](EffectParams& r) {
            SetField(r, "layer1.texture", c.layer1);
            SetField(r, "layer2.texture", c.layer2);
            SetField(r, "ringFlags", c.flags);
        });
        EXPECT_EQ(ring.task->DrawMode(), c.mode);
        ring.Updates(1);
        const gfx::recording::DrawRecord d = DrawOnce(ring);
        EXPECT_EQ(d.stride, c.stride);
        EXPECT_EQ(d.primitiveCount, 128u);
        EXPECT_EQ(d.vertexShader, DeviceId(Kv::sEffect::Instance()->Program(c.mode)->vertex.data->shader));
        const auto c11 = Bank(true, 11, 1);
        if (c.mode >= 6) {
            EXPECT_FLOAT_EQ(c11[0], 1920.0f);
        }
    }
    // Segment count 0 draws nothing.
    Ring empty([](EffectParams& r) { SetField(r, "segments", 0); });
    empty.Updates(1);
    recorder_->Clear();
    empty.task->OnDraw();
    EXPECT_TRUE(recorder_->Draws().empty());
}

TEST_F(RingTest, TextureCoordinates) {
    // Textured: U steps of 8 / n x U scale, V at the outer edge, half the size further at the
    // middle line, the whole size at the inner edge.
    Ring plain([](EffectParams& r) {
        SetField(r, "layer1.texture", 77);
        SetField(r, "layer1.scaleV", 0.5);
        SetField(r, "layer1.startV", 0.25);
    });
    plain.Updates(1);
    auto vs = Decode(DrawOnce(plain));
    EXPECT_FLOAT_EQ(At(vs, 4, 1).uv[0], 1.0f);
    EXPECT_FLOAT_EQ(At(vs, 4, 1).uv[1], 0.25f);
    EXPECT_FLOAT_EQ(At(vs, 4, 0).uv[1], 0.5f);
    EXPECT_FLOAT_EQ(At(vs, 4, 2).uv[1], 0.75f);

    // Sweep: over the first half U runs 0 to 1 over a growing part of the arc; over the second
    // half it leaves from the start (the segment before the last sets 1).
    struct Case {
        int updates;
        int segment;
        float u;
    } cases[] = {{15, 0, 0}, {15, 8, 0.5f}, {15, 16, 1}, {15, 20, 1},
                 {45, 17, 0}, {45, 18, 1.0f / 16}, {45, 31, 14.0f / 16}, {45, 32, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.updates << " updates, segment " << c.segment);
        Ring sweep([](EffectParams& r) {
            SetField(r, "layer1.texture", 77);
            SetField(r, "ringFlags", Kv::kRingSweep);
        });
        sweep.Updates(c.updates);
        vs = Decode(DrawOnce(sweep));
        EXPECT_NEAR(At(vs, c.segment, 0).uv[0], c.u, 1e-5);
    }

    // Planar: from the angle and the radius of each row, scaled by 0.01.
    Ring planar([](EffectParams& r) {
        SetField(r, "layer1.texture", 77);
        SetField(r, "ringFlags", Kv::kRingPlanarUV);
    });
    planar.Updates(1);
    vs = Decode(DrawOnce(planar));
    EXPECT_NEAR(At(vs, 8, 1).uv[0], 1.0f, 1e-5);  // sin 90 x 100 x 0.01
    EXPECT_NEAR(At(vs, 8, 1).uv[1], 0.0f, 1e-5);
    EXPECT_NEAR(At(vs, 0, 2).uv[1], 0.5f, 1e-5);  // cos 0 x 50 x 0.01
    EXPECT_NEAR(At(vs, 0, 0).uv[1], 0.75f, 1e-5);
}

TEST_F(RingTest, WaveAndLocalMatrix) {
    // No amplitude: phase 0 whatever the speed; with one, a random phase that the speed moves.
    Ring flat([](EffectParams& r) { SetField(r, "wavePhaseSpeed", 10); });
    EXPECT_FLOAT_EQ(flat.task->wavePhase, 0.0f);
    Ring wave([](EffectParams& r) { qvtools::SetEffectField(r, "waveAmplitude", {5, 5, 0, 95}); });
    const float phase = wave.task->wavePhase;
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, 360.0f);

    // Billboard: the camera's matrix, turned by the rotation, at the world position; flag 0x200
    // turns it by half a segment about its third row on odd update counts.
    library_.Camera()->SetViewProjection(Kv::MatrixRotationDegrees({20, 30, 0}), ZQ4::MATRIX::Identity());
    Ring turned([](EffectParams& r) {
        SetField(r, "ringFlags", Kv::kRingBillboard | Kv::kRingOddTurn);
        qvtools::SetEffectField(r, "position", {4, 5, 6});
    });
    for (int updates : {1, 2}) {
        turned.Updates(1);
        ZQ4::MATRIX expected = library_.Camera()->CameraMatrix();
        Kv::MatrixRotateLocalDegrees(expected, turned.task->currentRotation);
        if (updates == 1)
            Kv::MatrixRotateAxisKeepPosition(expected, {expected.m[2][0], expected.m[2][1], expected.m[2][2]}, 180.0f / 32);
        const ZQ4::MATRIX m = turned.task->LocalMatrix();
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[row][k], expected.m[row][k], 1e-5) << updates;
        EXPECT_FLOAT_EQ(m.m[3][0], 4.0f);
        EXPECT_FLOAT_EQ(m.m[3][2], 6.0f);
    }
}

}  // namespace
}  // namespace qvtest
