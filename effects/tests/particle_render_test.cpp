// Drawing of the PARTICLE kind on the recording device: one draw per task with the shared index
// lists, vertex positions by orientation and anchor, colours, texture coordinates, and no draw
// when nothing shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/kinds/particle.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/particle_rig.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::Vec3;

// Shared fixture for the render tests: it keeps the built effect in resource_, so every Start call
// within one test reuses that effect until a test resets resource_ to build one with other fields.
class ParticleRenderTest : public EffectLibraryFixture {
protected:
    void SetUp() override {
        EffectLibraryFixture::SetUp();
        HandOutPlaceholderTextures();
        // Looking along +Z: camera right is +X, up +Y.
        library_.Camera()->SetPlacement({0, 0, -100}, {0, 0, 0}, 40.0f, 0.0f);
        // BuildView runs after SetPlacement, so that CameraMatrix, which CameraAxis reads, matches
        // this placement before any particle is drawn.
        library_.Camera()->BuildView();
    }
    // Every test reaches the one effect manager through its singleton; Groups, req and Program
    // below all go through it.
    static Kv::sEffect& Manager() { return *Kv::sEffect::Instance(); }
    // Row r of the camera's camera-to-world matrix (0 right, 1 up, 2 forward).
    Vec3 CameraAxis(int r) const {
        const ZQ4::MATRIX& m = library_.Camera()->CameraMatrix();
        // Takes only the first three columns of the row, which are the axis direction without the
        // matrix's fourth column.
        return {m.m[r][0], m.m[r][1], m.m[r][2]};
    }
    // Starts a group of one PARTICLE entry (straight up along +Y at speed 0 unless fields say
    // otherwise); returns its task.
    Kv::tEftParticle* Start(const std::function<void(EffectParams&)>& fields = nullptr) {
        // The fields callback only has an effect when the resource is first built; a second Start
        // with other fields but without resetting resource_ requests the old effect again.
        if (!resource_) {
            resource_ = MakeEffect([&fields](qvtools::EffectFile& f) {
                auto* entry = f.Add("PARTICLE");
                // These two defaults are set before the callback runs, so a test's fields can
                // override direction and speedBirth.
                SetField(entry->record, "direction", 1);
                SetField(entry->record, "speedBirth", 0);
                if (fields) fields(entry->record);
            });
        }
        // Each call requests a new group from the same resource with an empty attachment; a null
        // group fails the test here and makes Start return null.
        Kv::cEftGroup* group = Manager().req(resource_, {});
        EXPECT_NE(group, nullptr);
        // The effect has a single entry, so tasks[0] is its task; dynamic_cast gives null if that
        // task is not a particle task.
        return group ? dynamic_cast<Kv::tEftParticle*>(group->tasks[0]) : nullptr;
    }
    // Frames, then the recorded calls run; the device's draws.
    std::vector<gfx::recording::DrawRecord> FramesAndRender(int frames) {
        library_.Frames(frames);
        // Clearing after the frames and before Render leaves only the render pass's calls in the
        // recorder.
        recorder_->Clear();
        library_.Render();
        return recorder_->Draws();
    }
    static Vec3 Position(const gfx::recording::DrawRecord& d, std::uint32_t vertex) {
        Vec3 p;
        // The position is the first 12 bytes of each vertex; stride is in bytes, so vertex 2 at
        // stride 16 starts at byte 32.
        std::memcpy(&p, d.vertices.data() + vertex * d.stride, sizeof p);
        return p;
    }
    static std::uint32_t Rgba(const gfx::recording::DrawRecord& d, std::uint32_t vertex) {
        const std::uint8_t* c = d.vertices.data() + vertex * d.stride + 12;
        // Packs the four colour bytes at byte 12 in memory order, first byte highest; bytes 80 40
        // 20 FF read as 0x804020FF.
        return std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
    }
    static std::vector<float> Floats(const gfx::recording::DrawRecord& d, std::uint32_t vertex, std::size_t offset, int n) {
        std::vector<float> out(static_cast<std::size_t>(n));
        // offset is in bytes within the vertex and n counts 4-byte floats, so offset 16 with n 2
        // reads bytes 16 to 23.
        std::memcpy(out.data(), d.vertices.data() + vertex * d.stride + offset, out.size() * 4);
        return out;
    }
    static std::vector<std::uint16_t> Indices(const gfx::recording::DrawRecord& d, std::size_t n) {
        std::vector<std::uint16_t> out(n);
        // Index lists are 16-bit, so n indices take n * 2 bytes from the start of the draw's index
        // data.
        std::memcpy(out.data(), d.indices.data(), n * 2);
        return out;
    }

    // Null until the first Start; resetting it makes the next Start build a new effect.
    std::shared_ptr<const Kv::cEftResChain> resource_;
};

TEST_F(ParticleRenderTest, DefaultQuadFacesTheCamera) {
    Kv::tEftParticle* task = Start();
    ASSERT_NE(task, nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    const gfx::recording::DrawRecord& d = draws[0];
    // A quad particle is drawn as an indexed list from user memory rather than from a vertex
    // buffer.
    EXPECT_EQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    // 16 bytes is the 12-byte position plus the 4 colour bytes, with no texture coordinates
    // because no layer has a texture.
    EXPECT_EQ(d.stride, 16u);
    // Corners one width and one height from the centre: 40 x 40 at birth.
    const Vec3 c = task->pool[0].position, r = CameraAxis(0) * 20.0f, u = CameraAxis(1) * 20.0f;
    // Vertices run top-left, top-right, bottom-right, bottom-left, with the camera's axes giving
    // left, right, up and down.
    ExpectNear(Position(d, 0), c - r + u);
    ExpectNear(Position(d, 1), c + r + u);
    ExpectNear(Position(d, 2), c + r - u);
    ExpectNear(Position(d, 3), c - r - u);
    EXPECT_EQ(Rgba(d, 0), 0xFFFFFFFFu);
    // The two triangles 0-1-2 and 0-2-3 share the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(Indices(d, 6), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
}

// With three particles, the second one's indices are offset by the vertices per particle: 2 for
// lines, 3 for triangles, 4 for quads, so the quad's 0, 1, 2, 0, 2, 3 becomes 4, 5, 6, 4, 6, 7.
TEST_F(ParticleRenderTest, CountsAndIndexListsByPrimitiveType) {
    struct Case {
        int type;
        const char* call;
        gfx::D3DPRIMITIVETYPE primitive;
        std::uint32_t primitives;
        // Empty for points, which are drawn without indices.
        std::vector<std::uint16_t> indices;  // the second particle's
    } cases[] = {
        {0, "DrawPrimitiveUP", gfx::D3DPT_POINTLIST, 3, {}},
        {1, "DrawIndexedPrimitiveUP", gfx::D3DPT_LINELIST, 3, {2, 3}},
        {2, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLELIST, 3, {3, 4, 5}},
        {3, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLELIST, 6, {4, 5, 6, 4, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each case needs its own primitive field, so the cached effect is dropped before Start.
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
        // Points, lines and triangles give one primitive per particle; the quad gives two, so
        // three quads make 6.
        EXPECT_EQ(draws[0].primitiveCount, c.primitives);
        if (!c.indices.empty()) {
            const std::size_t per = c.indices.size();
            const auto all = Indices(draws[0], 2 * per);
            // Compares only the second particle's slice, from index per to 2 * per, so the first
            // particle's indices are not checked here.
            EXPECT_EQ(std::vector<std::uint16_t>(all.begin() + static_cast<long>(per), all.end()), c.indices);
        }
        // The groups are killed and three frames run so that the next case's render does not also
        // draw this case's group.
        for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
        library_.Frames(3);
    }
}

// Three ways for a running task to have nothing to show: every colour has alpha 0, every size is
// 0, or no particle is emitted; in each, the render records no draw at all rather than an empty
// one.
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
        // Two frames, so the check also covers the frame after the first emission.
        EXPECT_TRUE(FramesAndRender(2).empty());
        for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
        library_.Frames(3);
    }
}

// With both anchors 0 the centre sits at the top-left corner and the quad reaches one full size,
// 40, right and down, instead of 20 each way as in the default quad.
TEST_F(ParticleRenderTest, AnchorZeroPutsTheCentreAtVertexZero) {
    Kv::tEftParticle* task = Start([](EffectParams& r) {
        SetField(r, "anchorHorizontal", 0);
        SetField(r, "anchorVertical", 0);
    });
    ASSERT_NE(task, nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    // The offsets are twice the 20 used around a centred anchor, because the whole quad now lies
    // on one side of the centre.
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
    // Vertices 0 and 3, and 1 and 2, meet, so the quad's height collapses to zero and only the
    // 40-long edge along the camera's forward axis is left.
    ExpectNear(Position(draws[0], 0), Position(draws[0], 3));
    ExpectNear(Position(draws[0], 1), Position(draws[0], 2));
    ExpectNear(Position(draws[0], 1) - Position(draws[0], 0), CameraAxis(2) * 40.0f);
}

// With the camera cleared between the frame and the render, the render falls back to world X as
// the right axis, so the line's 40 length, twice the default width of 20, lies on X alone.
TEST_F(ParticleRenderTest, NoCameraGivesTheIdentityAxes) {
    Kv::tEftParticle* task = Start([](EffectParams& r) { SetField(r, "primitive", 1); });
    ASSERT_NE(task, nullptr);
    library_.Frame();
    // The current camera is cleared after the frame, so only the render step runs without a
    // camera.
    Kv::sCamera::Instance()->SetCurrent(nullptr);
    recorder_->Clear();
    library_.Render();
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    ExpectNear(Position(draws[0], 1) - Position(draws[0], 0), {40, 0, 0});
}

// Flag 0x2000 clears the alpha of the left-hand vertices 0 and 3, and flag 0x4000 replaces their
// colour with a saturated one; vertices 1 and 2 keep the particle's colour. The record holds
// 0xFF804020 with alpha in the top byte, while the vertex bytes read as R, G, B, A, giving
// 0x804020FF.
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
                      // The same colour at birth, middle and death keeps the vertex colour fixed
                      // whatever the particle's age.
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

// A texture on layer 1 adds one UV pair, so the stride grows from 16 to 24 with the pair at byte
// 16.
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
    // The line's second end moves along U by scaleU only: 0.25 + 0.125 = 0.375, while V stays at
    // startV 0.5 and scaleV 2 is not applied.
    EXPECT_EQ(Floats(draws[0], 1, 16, 2), (std::vector<float>{0.375f, 0.5f}));
}

// Both the cell mode on layer 1 and a second textured layer lead to the 44-byte vertex: 12
// position bytes, 4 colour bytes, three UV pairs (24) and one more float (4).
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
    // Binding the cell program here makes BoundVertexShader return its vertex shader, which is
    // then compared with the shader the draw was recorded with.
    Bramix::ApplyShader(Manager().Program(Kv::kEffectProgramParticleCell), 0);
    EXPECT_EQ(draws[0].vertexShader, BoundVertexShader());  // the cell program
    for (Kv::cEftGroup* g : Manager().Groups()) g->Kill();
    library_.Frames(3);

    // The second half needs different fields, so the cached effect is dropped after its group is
    // killed.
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
    // The blend value is the 0 to 127 field scaled to 0 to 1: 64 / 127 is about 0.504, read from
    // vertex 2.
    EXPECT_NEAR(blend, 64.0f / 127.0f, 0.01f);
}

// The cell path's vertex: position, colour, the previous, current and next cells' corners (bytes
// 16, 24, 32) and the cell clock (byte 40).
TEST_F(ParticleRenderTest, CellVerticesCarryThreeCellsAndTheClock) {
    // A 4 by 4 grid of cells, each 0.25 wide and 0.125 high, two frames per cell.
    Kv::tEftParticle* task = Start([](EffectParams& r) {
        SetField(r, "layer1.texture", 7);
        SetField(r, "layer1.cellMode", 2);
        SetField(r, "layer1.columns", 4);
        SetField(r, "layer1.rows", 4);
        SetField(r, "layer1.framesPerCell", 2);
        SetField(r, "layer1.startU", 0);
        SetField(r, "layer1.startV", 0);
        SetField(r, "layer1.scaleU", 0.25);
        SetField(r, "layer1.scaleV", 0.125);
    });
    ASSERT_NE(task, nullptr);
    // Launched and stepped in the first frame, two frames a cell: the clock goes up by 0.5 a frame.
    struct Case {
        int frames;  // since the request
        int previous, current, next;
        float clock;
    } cases[] = {{1, 0, 0, 1, 0.5f}, {2, 0, 1, 2, 0.0f}, {4, 1, 2, 3, 0.0f}, {13, 5, 6, 7, 0.5f}};
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Frames add up across cases, so only the difference since the last case is run; the cases
        // must be in rising order of frames.
        const auto draws = FramesAndRender(c.frames - done);
        done = c.frames;
        ASSERT_FALSE(draws.empty());
        const gfx::recording::DrawRecord& d = draws[0];
        ASSERT_EQ(d.stride, 44u);
        // The first particle's four vertices: corners (u0, v0), (u0 + w, v0), (u0 + w, v0 + h), (u0, v0 + h).
        const int cells[3] = {c.previous, c.current, c.next};
        for (std::uint32_t vertex = 0; vertex < 4; ++vertex)
            for (int set = 0; set < 3; ++set) {
                SCOPED_TRACE(testing::Message() << "vertex " << vertex << " set " << set);
                const float u0 = static_cast<float>(cells[set] % 4) * 0.25f;
                // Cell n sits in column n % 4 and row n / 4: cell 6 starts at u 0.5 and v 0.125.
                const float v0 = static_cast<float>(cells[set] / 4) * 0.125f;
                const float du = vertex == 1 || vertex == 2 ? 0.25f : 0.0f;
                // Vertices 1 and 2 take the cell's width and vertices 2 and 3 its height, in the
                // same corner order as the positions.
                const float dv = vertex >= 2 ? 0.125f : 0.0f;
                EXPECT_EQ(Floats(d, vertex, 16 + 8 * static_cast<std::size_t>(set), 2),
                          (std::vector<float>{u0 + du, v0 + dv}));
            }
        // Every one of the four vertices carries the same clock value.
        for (std::uint32_t vertex = 0; vertex < 4; ++vertex) EXPECT_FLOAT_EQ(Floats(d, vertex, 40, 1)[0], c.clock);
        // Positions and colour as on the other paths (40 x 40 at birth).
        if (c.frames != 1) continue;
        const Vec3 centre = task->pool[0].position, r = CameraAxis(0) * 20.0f, u = CameraAxis(1) * 20.0f;
        ExpectNear(Position(d, 0), centre - r + u);
        ExpectNear(Position(d, 2), centre + r - u);
        EXPECT_EQ(Rgba(d, 1), 0xFFFFFFFFu);
    }
}

// The multi-layer path: the three layers' corners at bytes 16, 24 and 36 around layer 2's blend
// value at 32.
TEST_F(ParticleRenderTest, MultiLayerVerticesCarryEveryLayersCoordinates) {
    // Each layer has its own texture, start and scale, so wrong offsets between the three layers
    // would show as swapped values.
    struct Layer {
        const char* prefix;
        std::uint32_t texture;
        float u, v, scaleU, scaleV;
        std::size_t offset;
    } layers[] = {
        {"layer1.", 7, 0.25f, 0.5f, 0.125f, 2.0f, 16},
        {"layer2.", 9, 0.5f, 0.25f, 0.25f, 0.5f, 24},
        {"layer3.", 11, 0.75f, 0.125f, 0.0625f, 1.0f, 36},
    };
    ASSERT_NE(Start([&layers](EffectParams& r) {
                  for (const Layer& l : layers) {
                      const std::string p = l.prefix;
                      SetField(r, (p + "texture").c_str(), l.texture);
                      SetField(r, (p + "startU").c_str(), l.u);
                      SetField(r, (p + "startV").c_str(), l.v);
                      SetField(r, (p + "scaleU").c_str(), l.scaleU);
                      SetField(r, (p + "scaleV").c_str(), l.scaleV);
                  }
                  SetField(r, "layer2.blendStart", 32);
                  SetField(r, "layer2.blendEnd", 32);
              }),
              nullptr);
    const auto draws = FramesAndRender(1);
    ASSERT_EQ(draws.size(), 1u);
    const gfx::recording::DrawRecord& d = draws[0];
    ASSERT_EQ(d.stride, 44u);
    for (const Layer& l : layers) {
        SCOPED_TRACE(l.prefix);
        // Corners in vertex order: start, plus scaleU, plus both scales, plus scaleV.
        const float corners[4][2] = {
            {l.u, l.v}, {l.u + l.scaleU, l.v}, {l.u + l.scaleU, l.v + l.scaleV}, {l.u, l.v + l.scaleV}};
        for (std::uint32_t vertex = 0; vertex < 4; ++vertex)
            EXPECT_EQ(Floats(d, vertex, l.offset, 2), (std::vector<float>{corners[vertex][0], corners[vertex][1]}))
                << "vertex " << vertex;
    }
    for (std::uint32_t vertex = 0; vertex < 4; ++vertex)
        EXPECT_NEAR(Floats(d, vertex, 32, 1)[0], 32.0f / 127.0f, 0.01f);
}

// With sharedEmitter set, a second request of the same resource joins the existing task instead of
// making its own, and one draw holds both groups' particles.
TEST_F(ParticleRenderTest, SharedTaskDrawsEveryGroupInOneCall) {
    Kv::tEftParticle* task = Start([](EffectParams& r) { SetField(r, "sharedEmitter", 1); });
    ASSERT_NE(task, nullptr);
    library_.Frame();
    // The second group is attached at (50, 0, 0) and must still get the first group's task.
    Kv::cEftGroup* second = Manager().req(resource_, Kv::cAttachmentRot({50, 0, 0}, {}));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tasks[0], task);
    library_.Frame();
    // The frame after the second request adds that group's particle, making two active.
    EXPECT_EQ(task->active.size(), 2u);
    recorder_->Clear();
    RecordedDraws().resize(1);  // the draw of the first group's task
    library_.Render();
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Two quads of two triangles each, one particle from each group.
    EXPECT_EQ(draws[0].primitiveCount, 4u);
}

// Several threads decide which particles show and write them: the drawn ones keep the order of
// the active list, every one once, the hidden ones leave no gap.
class ParticleRenderOnWorkersTest : public ParticleRenderTest {
protected:
    // Four processors, so the render splits the particles across worker threads.
    int Processors() const override { return 4; }
    // A task whose pool of count particles is full after four frames, the particle at place k of
    // the active list put at (k, 0, 0).
    Kv::tEftParticle* StartFull(int count) {
        Kv::tEftParticle* task = Start([count](EffectParams& r) {
            SetField(r, "poolSize", count);
            // A quarter of the pool each frame at an interval of 1, so four frames fill it: 250 a
            // frame for 1000 particles; period -1 keeps emission going.
            SetField(r, "perEmission", count / 4);
            SetField(r, "intervalMin", 1);
            SetField(r, "intervalMax", 1);
            SetField(r, "emissionPeriod", -1);
        });
        if (!task) return nullptr;
        library_.Frames(4);
        EXPECT_EQ(task->active.size(), static_cast<std::size_t>(count));
        // Placing particle k at x = k lets ExpectDrawnInOrder read the draw order off the vertex
        // positions; the bound on active.size() keeps the loop in range if the pool did not fill.
        for (int k = 0; k < count && k < static_cast<int>(task->active.size()); ++k)
            At(*task, k).position = {static_cast<float>(k), 0, 0};
        return task;
    }
    static Kv::cEftParticlePrim& At(Kv::tEftParticle& task, int k) {
        // The active list holds base pointers; each is cast to the particle type to reach its
        // fields.
        return *static_cast<Kv::cEftParticlePrim*>(task.active[static_cast<std::size_t>(k)]);
    }
    // Renders: one draw of a quad centred on (k, 0, 0) for each of the count particles that shows,
    // in order.
    void ExpectDrawnInOrder(int count, const std::function<bool(int)>& shows) {
        std::vector<float> want;
        for (int k = 0; k < count; ++k)
            if (shows(k)) want.push_back(static_cast<float>(k));
        recorder_->Clear();
        library_.Render();
        const auto draws = recorder_->Draws();
        ASSERT_EQ(draws.size(), 1u);
        // Two triangles per shown particle, so 2 * want.size() primitives means that no hidden one
        // was drawn and no shown one was left out.
        ASSERT_EQ(draws[0].primitiveCount, 2 * want.size());
        for (std::size_t j = 0; j < want.size(); ++j) {
            Vec3 centre{};
            for (std::uint32_t v = 0; v < 4; ++v)
                centre = centre + Position(draws[0], static_cast<std::uint32_t>(4 * j + v)) * 0.25f;
            ASSERT_NEAR(centre.x, want[j], 1e-3f) << j;
        }
    }
};

TEST_F(ParticleRenderOnWorkersTest, ManyParticlesSomeHiddenKeepTheirOrder) {
    constexpr int kCount = 1000;
    Kv::tEftParticle* task = StartFull(kCount);
    ASSERT_NE(task, nullptr);
    // Every third particle plus the run 300 to 559, a stretch of 260 that crosses the split
    // between threads.
    const auto hidden = [](int k) { return k % 3 == 1 || (k >= 300 && k < 560); };
    for (int k = 0; k < kCount; ++k)
        if (hidden(k)) At(*task, k).width = At(*task, k).height = 0;  // no size: not drawn
    ExpectDrawnInOrder(kCount, [&](int k) { return !hidden(k); });
}

// The serial pass notes which particles show after their update, and the render step places the
// vertices by those notes when nothing changed since; a particle changed after the update (shown or
// hidden) is drawn as it is at the render step.
TEST_F(ParticleRenderOnWorkersTest, NotesOfTheUpdateAndChangesAfterIt) {
    constexpr int kCount = 600;
    Kv::tEftParticle* task = StartFull(kCount);
    ASSERT_NE(task, nullptr);
    // Sizes of 0 from the next update on: every third particle and a run across several chunks.
    const auto hiddenByUpdate = [](int k) { return k % 3 == 1 || (k >= 100 && k < 230); };
    for (int k = 0; k < kCount; ++k) {
        Kv::cEftParticlePrim& p = At(*task, k);
        // Zeroing the birth, middle and death sizes makes the next update compute a size of 0,
        // unlike the direct width and height changes made later in this test.
        if (hiddenByUpdate(k)) p.widthBirth = p.widthMiddle = p.widthDeath = p.heightBirth = p.heightMiddle = p.heightDeath = 0;
    }
    library_.Frame();
    ASSERT_EQ(task->active.size(), static_cast<std::size_t>(kCount));
    {
        SCOPED_TRACE("as noted");
        // After the update, shownFor equals the active count of 600.
        ASSERT_EQ(task->shownFor, static_cast<std::uint32_t>(kCount));
        ExpectDrawnInOrder(kCount, [&](int k) { return !hiddenByUpdate(k); });
    }
    {
        SCOPED_TRACE("one shown since");
        // Particle 150 is hidden only by the run 100 to 229 (150 % 3 is 0); giving it size 5
        // without a frame must make the render show it against the notes.
        At(*task, 150).width = At(*task, 150).height = 5;
        ExpectDrawnInOrder(kCount, [&](int k) { return !hiddenByUpdate(k) || k == 150; });
    }
    {
        SCOPED_TRACE("one hidden since");
        At(*task, 150).width = At(*task, 150).height = 0;
        // Particle 599 was shown (599 % 3 is 2); a fade factor of 0 set after the update hides it
        // without a frame.
        At(*task, kCount - 1).fadeFactor = 0;
        ExpectDrawnInOrder(kCount, [&](int k) { return !hiddenByUpdate(k) && k != kCount - 1; });
    }
}

}  // namespace
}  // namespace qvtest
