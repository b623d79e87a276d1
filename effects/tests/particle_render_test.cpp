// Drawing of the PARTICLE kind on the recording device: one draw per task with the shared index
// lists, vertex positions by orientation and anchor, colours, texture coordinates, and no draw
// when nothing shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/particle_rig.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::Vec3;

class ParticleRenderTest : public EffectLibraryFixture {
protected:
    void SetUp() override {
        EffectLibraryFixture::SetUp();
        // Looking along +Z: camera right is +X, up +Y.
        library_.Camera()->SetPlacement({0, 0, -100}, {0, 0, 0}, 40.0f, 0.0f);
        library_.Camera()->BuildView();
    }
    static Kv::sEffect& Manager() { return *Kv::sEffect::Instance(); }
    // Row r of the camera's camera-to-world matrix (0 right, 1 up, 2 forward).
    Vec3 CameraAxis(int r) const {
        const ZQ4::MATRIX& m = library_.Camera()->CameraMatrix();
        return {m.m[r][0], m.m[r][1], m.m[r][2]};
    }
    // Starts a group of one PARTICLE entry (straight up along +Y at speed 0 unless fields say
    // otherwise); returns its task.
    Kv::tEftParticle* Start(const std::function<void(EffectParams&)>& fields = nullptr) {
        if (!resource_) {
            resource_ = MakeEffect([&fields](qvtools::EffectFile& f) {
                auto* entry = f.Add("PARTICLE");
                SetField(entry->record, "direction", 1);
                SetField(entry->record, "speedBirth", 0);
                if (fields) fields(entry->record);
            });
        }
        Kv::cEftGroup* group = Manager().req(resource_, {});
        EXPECT_NE(group, nullptr);
        return group ? dynamic_cast<Kv::tEftParticle*>(group->tasks[0]) : nullptr;
    }
    // Frames, then the recorded calls run; the device's draws.
    std::vector<gfx::recording::DrawRecord> FramesAndRender(int frames) {
        library_.Frames(frames);
        recorder_->Clear();
        library_.Render();
        return recorder_->Draws();
    }
    static Vec3 Position(const gfx::recording::DrawRecord& d, std::uint32_t vertex) {
        Vec3 p;
        std::memcpy(&p, d.vertices.data() + vertex * d.stride, sizeof p);
        return p;
    }
    static std::uint32_t Rgba(const gfx::recording::DrawRecord& d, std::uint32_t vertex) {
        const std::uint8_t* c = d.vertices.data() + vertex * d.stride + 12;
        return std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
    }
    static std::vector<float> Floats(const gfx::recording::DrawRecord& d, std::uint32_t vertex, std::size_t offset, int n) {
        std::vector<float> out(static_cast<std::size_t>(n));
        std::memcpy(out.data(), d.vertices.data() + vertex * d.stride + offset, out.size() * 4);
        return out;
    }
    static std::vector<std::uint16_t> Indices(const gfx::recording::DrawRecord& d, std::size_t n) {
        std::vector<std::uint16_t> out(n);
        std::memcpy(out.data(), d.indices.data(), n * 2);
        return out;
    }

    std::shared_ptr<const Kv::cEftResChain> resource_;
};

TEST_F(ParticleRenderTest, DefaultQuadFacesTheCamera) {
    Kv::tEftParticle* task = Start();
    ASSERT_NE(task, nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    const gfx::recording::DrawRecord& d = draws[0];
    EXPECT_EQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.stride, 16u);
    // Corners one width and one height from the centre: 40 x 40 at birth.
    const Vec3 c = task->pool[0].position, r = CameraAxis(0) * 20.0f, u = CameraAxis(1) * 20.0f;
    ExpectNear(Position(d, 0), c - r + u);
    ExpectNear(Position(d, 1), c + r + u);
    ExpectNear(Position(d, 2), c + r - u);
    ExpectNear(Position(d, 3), c - r - u);
    EXPECT_EQ(Rgba(d, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Indices(d, 6), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(ParticleRenderTest, CountsAndIndexListsByPrimitiveType) {
    struct Case {
        int type;
        const char* call;
        gfx::D3DPRIMITIVETYPE primitive;
        std::uint32_t primitives;
        std::vector<std::uint16_t> indices;  // the second particle's
    } cases[] = {
        {0, "DrawPrimitiveUP", gfx::D3DPT_POINTLIST, 3, {}},
        {1, "DrawIndexedPrimitiveUP", gfx::D3DPT_LINELIST, 3, {2, 3}},
        {2, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLELIST, 3, {3, 4, 5}},
        {3, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLELIST, 6, {4, 5, 6, 4, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        resource_.reset();
        ASSERT_NE(Start([&c](EffectParams& r) {
                      SetField(r, "primitive", c.type);
                      SetField(r, "perEmission", 3);
                  }),
                  nullptr);
        const auto draws = FramesAndRender(1);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].call, c.call);
        EXPECT_EQ(draws[0].type, c.primitive);
        EXPECT_EQ(draws[0].primitiveCount, c.primitives);
        if (!c.indices.empty()) {
            const std::size_t per = c.indices.size();
            const auto all = Indices(draws[0], 2 * per);
            EXPECT_EQ(std::vector<std::uint16_t>(all.begin() + static_cast<long>(per), all.end()), c.indices);
        }
        for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
        library_.Frames(3);
    }
}

TEST_F(ParticleRenderTest, NothingDrawnWhenNothingShows) {
    struct Case {
        const char* name;
        std::function<void(EffectParams&)> fields;
    } cases[] = {
        {"alpha 0",
         [](EffectParams& r) {
             SetField(r, "colourBirth", 0x00FFFFFFu);
             SetField(r, "colourMiddle", 0x00FFFFFFu);
             SetField(r, "colourDeath", 0x00FFFFFFu);
         }},
        {"no size",
         [](EffectParams& r) {
             for (const char* f : {"widthBirth", "widthMiddle", "widthDeath", "heightBirth", "heightMiddle",
                                   "heightDeath"})
                 SetField(r, f, 0);
         }},
        {"no particle", [](EffectParams& r) { SetField(r, "perEmission", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resource_.reset();
        ASSERT_NE(Start(c.fields), nullptr);
        EXPECT_TRUE(FramesAndRender(2).empty());
        for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
        library_.Frames(3);
    }
}

TEST_F(ParticleRenderTest, AnchorZeroPutsTheCentreAtVertexZero) {
    Kv::tEftParticle* task = Start([](EffectParams& r) {
        SetField(r, "anchorHorizontal", 0);
        SetField(r, "anchorVertical", 0);
    });
    ASSERT_NE(task, nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    const Vec3 c = task->pool[0].position, r2 = CameraAxis(0) * 40.0f, u2 = CameraAxis(1) * 40.0f;
    ExpectNear(Position(draws[0], 0), c);
    ExpectNear(Position(draws[0], 1), c + r2);
    ExpectNear(Position(draws[0], 2), c + r2 - u2);
    ExpectNear(Position(draws[0], 3), c - u2);
}

TEST_F(ParticleRenderTest, AlongTheViewDegeneratesToALine) {
    // The emitter turned to face the camera (flag bit 1) births along its Z axis: the camera's
    // forward axis.
    Kv::tEftParticle* task = Start([](EffectParams& r) {
        SetField(r, "direction", 2);
        SetField(r, "orientation", 1);
        SetField(r, "particleFlags", 2);
    });
    ASSERT_NE(task, nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    ExpectNear(Position(draws[0], 0), Position(draws[0], 3));
    ExpectNear(Position(draws[0], 1), Position(draws[0], 2));
    ExpectNear(Position(draws[0], 1) - Position(draws[0], 0), CameraAxis(2) * 40.0f);
}

TEST_F(ParticleRenderTest, NoCameraGivesTheIdentityAxes) {
    Kv::tEftParticle* task = Start([](EffectParams& r) { SetField(r, "primitive", 1); });
    ASSERT_NE(task, nullptr);
    library_.Frame();
    Kv::sCamera::Instance()->SetCurrent(nullptr);
    recorder_->Clear();
    library_.Render();
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    ExpectNear(Position(draws[0], 1) - Position(draws[0], 0), {40, 0, 0});
}

TEST_F(ParticleRenderTest, TailVertices) {
    struct Case {
        const char* name;
        std::uint32_t flags, colour;
        std::uint32_t body, tail;  // RGBA bytes
    } cases[] = {
        {"transparent tail", 0x2000, 0xFF804020u, 0x804020FFu, 0x80402000u},
        {"saturated tail: hue 20 degrees, value 128", 0x4000, 0xFF804020u, 0x804020FFu, 0x802A00FFu},
        {"white stays white", 0x4000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resource_.reset();
        ASSERT_NE(Start([&c](EffectParams& r) {
                      SetField(r, "particleFlags", c.flags);
                      SetField(r, "colourBirth", c.colour);
                      SetField(r, "colourMiddle", c.colour);
                      SetField(r, "colourDeath", c.colour);
                  }),
                  nullptr);
        const auto draws = FramesAndRender(1);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(Rgba(draws[0], 1), c.body);
        EXPECT_EQ(Rgba(draws[0], 2), c.body);
        EXPECT_EQ(Rgba(draws[0], 0), c.tail);
        EXPECT_EQ(Rgba(draws[0], 3), c.tail);
        for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
        library_.Frames(3);
    }
}

TEST_F(ParticleRenderTest, TexturedLinesTakeTwoCoordinates) {
    ASSERT_NE(Start([](EffectParams& r) {
                  SetField(r, "primitive", 1);
                  SetField(r, "layer1.texture", 7);
                  SetField(r, "layer1.startU", 0.25);
                  SetField(r, "layer1.startV", 0.5);
                  SetField(r, "layer1.scaleU", 0.125);
                  SetField(r, "layer1.scaleV", 2);
              }),
              nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stride, 24u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(Floats(draws[0], 0, 16, 2), (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(Floats(draws[0], 1, 16, 2), (std::vector<float>{0.375f, 0.5f}));
}

TEST_F(ParticleRenderTest, CellAndMultiLayerVertices) {
    ASSERT_NE(Start([](EffectParams& r) {
                  SetField(r, "layer1.texture", 7);
                  SetField(r, "layer1.cellMode", 2);
                  SetField(r, "layer1.scaleU", 0.25);
                  SetField(r, "layer1.scaleV", 0.25);
              }),
              nullptr);
    auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stride, 44u);
    Bramix::ApplyShader(Manager().Program(Kv::kEffectProgramParticleCell), 0);
    EXPECT_EQ(draws[0].vertexShader, BoundVertexShader());  // the cell program
    for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
    library_.Frames(3);

    resource_.reset();
    ASSERT_NE(Start([](EffectParams& r) {
                  SetField(r, "layer2.texture", 9);
                  SetField(r, "layer2.blendStart", 64);
                  SetField(r, "layer2.blendEnd", 64);
              }),
              nullptr);
    draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stride, 44u);
    const float blend = Floats(draws[0], 2, 32, 1)[0];
    EXPECT_NEAR(blend, 64.0f / 127.0f, 0.01f);
}

TEST_F(ParticleRenderTest, SharedTaskDrawsEveryGroupInOneCall) {
    Kv::tEftParticle* task = Start([](EffectParams& r) { SetField(r, "sharedEmitter", 1); });
    ASSERT_NE(task, nullptr);
    library_.Frame();
    Kv::cEftGroup* second = Manager().req(resource_, Kv::cAttachmentRot({50, 0, 0}, {}));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tasks[0], task);
    library_.Frame();
    EXPECT_EQ(task->active.size(), 2u);
    recorder_->Clear();
    RecordedDraws().resize(1);  // the draw of the first group's task
    library_.Render();
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 4u);
}

}  // namespace
}  // namespace qvtest
