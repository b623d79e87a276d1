/*
 * Tests the graphics manager on the recording device. It covers the programs, format sets,
 * constant buffers and default textures it builds, which program and textures it binds for single-
 * and multi-texture draws, the constant registers it uploads, and the draw list with its overflow.
 * Each test runs with the managers created after the fixture's own set-up and destroyed before its
 * tear-down. The recorder is emptied once the managers exist, so the calls a test takes start from
 * a clean record.
 */
#include "effects/graphics/graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "effects/core/logger.h"
#include "effects/graphics/camera.h"
#include "framework/tests/temp_dir.h"
#include "effects/graphics/tests/effects_gfx_fixture.h"

namespace Kv {
namespace {

using qvtest::DeviceId;

class GraphicsTest : public qvtest::EffectsGfxFixture {
protected:
    void SetUp() override {
        EffectsGfxFixture::SetUp();
        CreateGraphicsManagers();
        // Emptied after construction so the device calls made while building the managers never
        // show up in a test's recorded calls.
        recorder_->Clear();
    }
    void TearDown() override {
        // Reverse order of SetUp: the managers go before the fixture's device does.
        DestroyGraphicsManagers();
        EffectsGfxFixture::TearDown();
    }

    sGraphics& G() { return *sGraphics::Instance(); }
};

TEST_F(GraphicsTest, ConstructionBuildsProgramsFormatSetsBuffersAndTextures) {
    EXPECT_EQ(G().targetHeight, 720u);
    EXPECT_EQ(G().drawHook, &AddToDrawList);
    EXPECT_EQ(sCamera::Instance()->Cameras().size(), 0u);
    // Each set has a single declaration. The strides follow the vertex layout the GL test writes:
    // position 12 bytes, colour 4, then texture coordinate pairs of 8. So set 1 is 12 + 4 + 2 × 8
    // = 32, set 2 is 12 + 4 + 3 × 8 = 40, and set 5 is 12 + 4 + 8 + 12 + 8 = 44.
    const std::uint32_t strides[kGraphicsFormatSetCount] = {28, 32, 40, 36, 44, 44};
    for (int i = 0; i < kGraphicsFormatSetCount; ++i) {
        EXPECT_EQ(G().FormatSet(i)->count, 1u);
        EXPECT_EQ(G().FormatSet(i)->Stride(0), strides[i]) << i;
    }
    // Set 5: TEXCOORD1 of three floats; usage indices 0, 1, 2.
    const gfx::D3DVERTEXELEMENT9* e = G().FormatSet(5)->declarations[0].elements;
    // Element 3 is the three-float coordinate set, so element 4 starts at 12 + 4 + 8 + 12 = 36 and
    // ends at the stride of 44.
    EXPECT_EQ(e[3].Type, gfx::D3DDECLTYPE_FLOAT3);
    EXPECT_EQ(e[3].UsageIndex, 1);
    EXPECT_EQ(e[4].UsageIndex, 2);
    EXPECT_EQ(e[4].Offset, 36);
    // One register is 16 bytes, so the sizes are 5, 5, 6, 6 and 7 registers. These match the
    // register counts the constants test expects programs to upload.
    const std::uint32_t sizes[kGraphicsBufferCount] = {80, 80, 96, 96, 112};
    for (int i = 0; i < kGraphicsBufferCount; ++i) EXPECT_EQ(G().Buffer(i)->Size(), sizes[i]);
    for (int i = 0; i < kDefaultTextureCount; ++i) EXPECT_EQ(G().DefaultTexture(i)->texture, nullptr);
    // Programs 0 and 1 are shared with the library's global ones, 2 to 10 have their own vertex
    // shaders, and 11 lies past the end and gives null.
    EXPECT_EQ(G().Program(0), Bramix::GlobalProgram(0).get());
    EXPECT_EQ(G().Program(1), Bramix::GlobalProgram(1).get());
    for (int p = 2; p <= 10; ++p) EXPECT_NE(G().Program(p)->vertex.data->shader, nullptr) << p;
    EXPECT_EQ(G().Program(11), nullptr);
    // Layered programs over their own sets.
    EXPECT_EQ(G().Program(8)->vertex.layout->count, 1u);
    EXPECT_EQ(G().Program(2)->vertex.layout->count, 32u);
}

// Read as a table: with a texture the base program is 1, a nonzero angle1 gives 2, a colour other
// than 1 gives 5, and an exponent away from 1 gives 7, which wins over both. Without a texture the
// results are 0, 4 and 6, and the angle is ignored.
TEST_F(GraphicsTest, SingleTextureChoosesTheProgramFromTheDrawParameters) {
    const auto texture = NewFileTexture();
    struct Case {
        bool textured;
        EftDrawParams params;
        int program;
    } cases[] = {
        {true, {}, 1},
        {true, {.angle1 = 0.5f}, 2},
        {true, {.red = 0.999f}, 5},
        {true, {.exponent = 1.000005f}, 1},  // within 0.00001 of 1
        {true, {.exponent = 1.00001f}, 7},
        {true, {.green = 2.0f, .exponent = 3.0f, .angle1 = 5.0f}, 7},
        {false, {}, 0},
        {false, {.blue = 0.5f}, 4},
        {false, {.exponent = 2.0f}, 6},
        {false, {.red = 0.3f, .exponent = 2.0f}, 6},
        {false, {.angle1 = 45.0f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Stage 1 is emptied before each case so a texture left from a textured case cannot pass
        // an untextured case's expectation of 0.
        Bramix::BindFileTexture(nullptr, 1);
        // Blend mode 3 must select pixel variant 3, which is checked two lines on.
        const int program = G().SetupSingleTexture(3, c.textured ? texture.get() : nullptr, c.params);
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(BoundVertexShader(), DeviceId(G().Program(c.program)->vertex.data->shader));
        EXPECT_EQ(BoundPixelShader(), DeviceId(G().Program(c.program)->pixel[3].data->shader));
        EXPECT_EQ(BoundTexture(1), c.textured ? texture->texture->GetTexture()->Id() : 0u);
    }
}

TEST_F(GraphicsTest, MultiTextureBindsTheLayersOrTheDefaultTextures) {
    const auto base = NewFileTexture();
    const auto mask = NewFileTexture();
    const auto flow = NewFileTexture();
    const std::uint64_t b = base->texture->GetTexture()->Id(), m = mask->texture->GetTexture()->Id(),
                        f = flow->texture->GetTexture()->Id();
    struct Case {
        int program;
        bool withMask, withFlow;
        // Programs 9 and 10 put base, mask and flow on stages 3, 4 and 5. Program 8 puts base and
        // mask on 2 and 3 and binds no flow even when one is given.
        std::uint64_t stages[6];  // textures of stages 0..5
    } cases[] = {
        {9, true, true, {0, 0, 0, b, m, f}},
        {10, true, true, {0, 0, 0, b, m, f}},
        // Missing mask and flow: default textures 0 and 1, which carry no texture.
        {9, false, false, {0, 0, 0, b, 0, 0}},
        {8, true, true, {0, 0, b, m, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Every stage starts empty and point-filtered, so each bound texture and each linear
        // filter seen afterwards was set by SetupMultiTexture.
        for (std::uint32_t s = 0; s < 6; ++s) Bramix::BindFileTexture(nullptr, s);
        for (std::uint32_t s = 0; s < 6; ++s) device_->SetSamplerState(s, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_POINT);
        EXPECT_EQ(G().SetupMultiTexture(2, base.get(), c.withMask ? mask.get() : nullptr,
                                        c.withFlow ? flow.get() : nullptr, c.program),
                  c.program);
        EXPECT_EQ(BoundVertexShader(), DeviceId(G().Program(c.program)->vertex.data->shader));
        for (std::uint32_t s = 0; s < 6; ++s) EXPECT_EQ(BoundTexture(s), c.stages[s]) << "stage " << s;
        // Every layer stage gets linear filtering, default textures included.
        const std::uint32_t first = c.program == 8 ? 2 : 3, last = c.program == 8 ? 3 : 5;
        for (std::uint32_t s = first; s <= last; ++s)
            EXPECT_EQ(device_->State().samplerStates[s][gfx::D3DSAMP_MINFILTER], gfx::D3DTEXF_LINEAR) << s;
    }
    // An override texture stands in for a missing first or second layer.
    G().overrideA = flow.get();
    G().SetupMultiTexture(2, nullptr, nullptr, nullptr, 9);
    EXPECT_EQ(BoundTexture(3), f);
    EXPECT_EQ(BoundTexture(4), f);
    EXPECT_EQ(BoundTexture(5), 0u);
}

TEST_F(GraphicsTest, ConstantsFillTheProgramRegistersAndKeepUnwrittenWords) {
    tCamera camera;
    camera.UpdateMatrices();
    sCamera::Instance()->SetCurrent(&camera);
    const ZQ4::MATRIX vp = camera.ViewProjection();
    const ZQ4::MATRIX screen = MatrixOrthoScreen(1920, 1080);
    // Angles go in as 90, 180 and -90 degrees and must come out in radians. The fifth and sixth
    // values, 0.3 and 0.7, are placed in front of them in c5.
    const EftDrawParams params{0.5f, 0.25f, 0.125f, 2.0f, 0.3f, 0.7f, 90.0f, 180.0f, -90.0f};
    constexpr float kS = 7.0f;  // what unwritten words held
    constexpr float kRad = kCameraDegreesToRadians;
    struct Case {
        int program;
        bool screen;
        std::uint32_t registers;
        float c4[4], c5[4], c6[4];
    } cases[] = {
        {0, false, 5, {1, 1, 1, 1}, {}, {}},
        {1, true, 5, {1, 1, 1, 1}, {}, {}},
        {2, false, 5, {90 * kRad, kS, kS, kS}, {}, {}},
        {4, false, 5, {0.5f, 0.25f, 0.125f, 90 * kRad}, {}, {}},
        {6, false, 6, {0.5f, 0.25f, 0.125f, 2}, {90 * kRad, kS, kS, kS}, {}},
        {7, true, 6, {0.5f, 0.25f, 0.125f, 2}, {90 * kRad, kS, kS, kS}, {}},
        {8, false, 6, {0.5f, 0.25f, 0.125f, 2}, {0.3f, 90 * kRad, 180 * kRad, kS}, {}},
        {10, false, 7, {0.5f, 0.25f, 0.125f, 2}, {0.3f, 0.7f, 90 * kRad, 180 * kRad}, {-90 * kRad, kS, kS, kS}},
    };
    // Every register word is set to 7 beforehand, so any word a program leaves unwritten shows up
    // as kS. For example, program 2 writes only c4.x.
    for (int i = 0; i < kGraphicsBufferCount; ++i) {
        float* r = G().Buffer(i)->Registers();
        for (std::uint32_t k = 0; k < G().Buffer(i)->Size() / 4; ++k) r[k] = kS;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        recorder_->Clear();
        // Each program uploads both banks in one call each from register 0. Program 6 sends 6
        // registers: the matrix in c0..c3, colour and exponent 2 in c4, and angle1 in c5.x.
        G().SetupConstants(c.program, c.screen, params);
        const auto calls = TakeCalls();
        const std::string count = std::to_string(c.registers);
        EXPECT_EQ(Matching(calls, "SetVertexShaderConstantF"),
                  std::vector<std::string>{"SetVertexShaderConstantF(0, " + count + ")"});
        EXPECT_EQ(Matching(calls, "SetPixelShaderConstantF"),
                  std::vector<std::string>{"SetPixelShaderConstantF(0, " + count + ")"});
        for (bool pixel : {false, true}) {
            const std::vector<float> bank = Bank(pixel, 0, static_cast<int>(c.registers));
            // The screen flag swaps the camera's view-projection for the 1920 x 1080 screen
            // matrix. Its 64 bytes fill registers 0 to 3.
            const ZQ4::MATRIX& m = c.screen ? screen : vp;
            EXPECT_EQ(std::memcmp(bank.data(), &m.m[0][0], 64), 0);
            const float* own[3] = {c.c4, c.c5, c.c6};
            for (std::uint32_t r = 4; r < c.registers; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_FLOAT_EQ(bank[4 * r + static_cast<std::size_t>(k)], own[r - 4][k]) << "c" << r << "[" << k << "]";
        }
    }
    // Program 3 has no constants.
    G().SetupConstants(3, false, params);
    EXPECT_TRUE(Matching(TakeCalls(), "Set").empty());
    G().SetupConstants(12, false, params);
    EXPECT_TRUE(TakeCalls().empty());
}

// Counts calls so the test can tell that the stored function ran on the stored object.
struct Drawable {
    int draws = 0;
    void Draw() { ++draws; }
};

TEST_F(GraphicsTest, DrawListKeysAndOverflow) {
    Drawable d;
    const DrawFunction draw = &MemberDraw<&Drawable::Draw>::Call;
    // The default hook fills the manager's list; the draw pass is not used.
    G().drawHook(5, 3, 0x10, draw, &d);
    const cDrawList& list = G().drawList;
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.entry(0).key, 0u + 2048u * 3u);
    EXPECT_EQ(list.entry(0).cameraMask, 0x10u);
    list.entry(0).function(list.entry(0).object);
    EXPECT_EQ(d.draws, 1);

    cDrawList own;
    for (std::uint32_t i = 0; i < cDrawList::kCapacity; ++i) {
        // Every seventh entry takes layer 0xFFFF. For i = 7 that gives the key 7 + 2048 × 65535 =
        // 134215687, so the index stays below 2048 and the layer sits above it.
        const auto layer = static_cast<std::uint16_t>(i % 7 == 0 ? 0xFFFF : i % 3);
        ASSERT_TRUE(own.add(layer, 0, draw, &d));
        EXPECT_EQ(own.entry(static_cast<std::uint16_t>(i)).key, i + 2048u * layer);
    }
    qvtest::TempDir dir;
    // Anything written to standard output while the logger lives is captured and dropped; only the
    // log file is checked.
    testing::internal::CaptureStdout();
    {
        sLogger log(dir.Path("effects"));
        // A full list refuses the add, logs the overflow and leaves its count at the capacity.
        EXPECT_FALSE(own.add(0, 0, draw, &d)) << "the 2049th add overflows";
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(dir.Read("effects.log").find("cDrawList::add: Overflow"), std::string::npos);
    EXPECT_EQ(own.count(), cDrawList::kCapacity);
}

}  // namespace
}  // namespace Kv
