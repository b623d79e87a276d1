// The debug overlay on the recording device: what each primitive draws, how adds are submitted,
// the text layout and the text store, and the run that draws and empties the list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/core/logger.h"
#include "effects/core/timer.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "effects/graphics/tests/effects_gfx_fixture.h"
#include "effects/values/collision.h"
#include "framework/tests/temp_dir.h"

namespace Kv {
namespace {

// The overlay's line and strip vertex: a position followed by colour bytes in red, green, blue and
// alpha order, 16 bytes in all.
struct Vertex {
    float x, y, z;
    std::uint8_t rgba[4];
};

// Reinterprets the recorded vertex bytes; a trailing partial vertex would be dropped by the
// integer division.
std::vector<Vertex> Vertices(const gfx::recording::DrawRecord& d) {
    std::vector<Vertex> out(d.vertices.size() / sizeof(Vertex));
    std::memcpy(out.data(), d.vertices.data(), out.size() * sizeof(Vertex));
    return out;
}
std::vector<std::uint16_t> Indices(const gfx::recording::DrawRecord& d) {
    std::vector<std::uint16_t> out(d.indices.size() / 2);
    std::memcpy(out.data(), d.indices.data(), out.size() * 2);
    return out;
}

void ExpectAt(const Vertex& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

// What a submission handed over.
struct Submission {
    std::uint8_t pass;
    std::uint16_t layer;
    std::uint32_t mask;
    DrawFunction function;
    void* object;
};
// A plain function pointer carries no object, so submissions are collected here. The list is
// cleared in SetUp and before each case that reads it.
std::vector<Submission> g_submissions;
void Record(std::uint8_t pass, std::uint16_t layer, std::uint32_t mask, DrawFunction function, void* object) {
    g_submissions.push_back({pass, layer, mask, function, object});
}

class OverlayTest : public qvtest::EffectsGfxFixture {
protected:
    void SetUp() override {
        EffectsGfxFixture::SetUp();
        CreateGraphicsManagers();
        CreateDebugOverlay();
        camera_ = std::make_unique<tCamera>();
        // The camera looks from -Z toward the origin, so its right is +X and its up is +Y. The
        // circle and pivot positions rely on this.
        camera_->eye = {0, 0, -10};
        camera_->target = {0, 0, 0};
        camera_->UpdateMatrices();
        sCamera::Instance()->SetCurrent(camera_.get());
        g_submissions.clear();
        recorder_->Clear();
    }
    void TearDown() override {
        camera_.reset();
        DestroyDebugOverlay();
        DestroyGraphicsManagers();
        EffectsGfxFixture::TearDown();
    }

    // Draws the list and returns the device's draws.
    std::vector<gfx::recording::DrawRecord> Run() {
        recorder_->Clear();
        RunDebugDrawList();
        return recorder_->Draws();
    }

    sPrim& Prims() { return *sPrim::Instance(); }
    sPrint& Print() { return *sPrint::Instance(); }
    std::unique_ptr<tCamera> camera_;
};

// Sixteen segments give 17 points, with the first repeated at the end, and 16 index pairs (i, i +
// 1). With centre (1, 2, 3) and radius 2, angle 0 is (1, 4, 3). Point 4 is 4 × 22.5 = 90 degrees,
// which gives (3, 2, 3).
TEST_F(OverlayTest, CircleOf16SegmentsFacesTheCamera) {
    Prims().addCircle(cPrimCircle({1, 2, 3}, 2, Color(0xFF102030u), 16));
    const auto draws = Run();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(draws[0].primitiveCount, 16u);
    const auto v = Vertices(draws[0]);
    ASSERT_EQ(v.size(), 17u);
    const auto idx = Indices(draws[0]);
    ASSERT_EQ(idx.size(), 32u);
    for (std::uint16_t i = 0; i < 16; ++i) {
        EXPECT_EQ(idx[2 * i], i);
        EXPECT_EQ(idx[2 * i + 1], i + 1);
    }
    // In the camera's X and Y: angle 0 up, 90 degrees right; the last point is the first.
    ExpectAt(v[0], 1, 4, 3);
    ExpectAt(v[4], 3, 2, 3);
    ExpectAt(v[16], 1, 4, 3);
    // Vertex colours red, green, blue, alpha in memory.
    EXPECT_EQ(v[0].rgba[0], 0x10);
    EXPECT_EQ(v[0].rgba[1], 0x20);
    EXPECT_EQ(v[0].rgba[2], 0x30);
    EXPECT_EQ(v[0].rgba[3], 0xFF);

    // A circle of no segments draws nothing.
    Prims().addCircle(cPrimCircle({}, 2, Color(0xFFFFFFFFu), 0));
    EXPECT_TRUE(Run().empty());
}

TEST_F(OverlayTest, CircleWayAndCapsuleOutlines) {
    // About the Z axis, widened by 1: x reaches 2 x radius, y the radius.
    Prims().addCircleWay(cPrimCircleWay({0, 0, 5}, {0, 0, 1}, 1, 1, Color(0xFFFFFFFFu), 4));
    auto draws = Run();
    ASSERT_EQ(draws.size(), 1u);
    auto v = Vertices(draws[0]);
    // Four segments give five points. The angle-0 point lies on R1 at the radius 1, and the
    // quarter-turn point lies on R0 at 2.
    ASSERT_EQ(v.size(), 5u);
    // R1 = unit(Z x Y) = -X, R0 = unit(R1 x Z) = Y.
    ExpectAt(v[0], -1, 0, 5);
    ExpectAt(v[1], 0, 2, 5);

    // A capsule along X seen along Z: half circles beyond each end and both sides.
    Prims().addCapsule(cPrimCapsule({0, 0, 0}, {4, 0, 0}, 1, Color(0xFFFFFFFFu)));
    draws = Run();
    ASSERT_EQ(draws.size(), 1u);
    // Two arcs of seven points each, in 30-degree steps over 180 degrees, give 12 segments; the
    // two sides add 2 more, for 14. Points 0 to 6 are the end arc, 7 to 13 the start arc and 14 to
    // 17 the sides. Point 3 is the end arc's middle, one radius beyond (4, 0, 0).
    EXPECT_EQ(draws[0].primitiveCount, 14u);
    v = Vertices(draws[0]);
    ASSERT_EQ(v.size(), 18u);
    // U = unit(Z x X) = Y. End arc from -90 to +90 degrees, start arc from -90 to -270.
    ExpectAt(v[0], 4, -1, 0);
    ExpectAt(v[3], 5, 0, 0);
    ExpectAt(v[6], 4, 1, 0);
    ExpectAt(v[7], 0, -1, 0);
    ExpectAt(v[10], -1, 0, 0);
    ExpectAt(v[13], 0, 1, 0);
    // The sides.
    ExpectAt(v[14], 0, 1, 0);
    ExpectAt(v[15], 4, 1, 0);
    ExpectAt(v[16], 0, -1, 0);
    ExpectAt(v[17], 4, -1, 0);
    const auto idx = Indices(draws[0]);
    EXPECT_EQ(std::vector<std::uint16_t>(idx.end() - 4, idx.end()), (std::vector<std::uint16_t>{14, 15, 16, 17}));
}

// Read as a table: a line whose end alphas are both 0xFF goes to the opaque pass, and one end at
// 0xFE already makes it translucent. The screen rectangle takes the screen pass and layer 1. The
// default mask is 1 << 3 = 8 from camera number 3, and an explicit mask of 0x30 replaces it.
TEST_F(OverlayTest, SubmissionPassSortGroupAndCameraMask) {
    Prims().submit = &Record;
    Prims().screenPass = 1;
    Prims().opaquePass = 2;
    Prims().translucentPass = 3;
    camera_->number = 3;
    // Set as current again after the number is changed; the default mask in every case comes from
    // number 3.
    sCamera::Instance()->SetCurrent(camera_.get());
    struct Case {
        const char* what;
        std::function<void()> add;
        std::uint8_t pass;
        std::uint16_t layer;
        std::uint32_t mask;
    } cases[] = {
        {"opaque line", [&] { Prims().addLine(cPrimLine({}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0xFF000000u))); }, 2, 0, 8},
        {"half-transparent end", [&] { Prims().addLine(cPrimLine({}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0xFE000000u))); }, 3, 0, 8},
        {"rectangle", [&] { Prims().add2Rect(cPrim2Rect(0, 0, 1, 1, Color(0x80000000u))); }, 1, 1, 8},
        {"pivot", [&] { Prims().addPivot(cPrimPivot(ZQ4::MATRIX::Identity(), 1)); }, 2, 0, 8},
        {"circle with its mask", [&] { Prims().addCircle(cPrimCircle({}, 1, Color(0x7FFFFFFFu), 8), 0x30); }, 3, 0, 0x30},
        {"capsule", [&] { Prims().addCapsule(cPrimCapsule({}, {1, 0, 0}, 1, Color(0xFFFFFFFFu))); }, 2, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_submissions.clear();
        c.add();
        ASSERT_EQ(g_submissions.size(), 1u);
        EXPECT_EQ(g_submissions[0].pass, c.pass);
        EXPECT_EQ(g_submissions[0].layer, c.layer);
        EXPECT_EQ(g_submissions[0].mask, c.mask);
    }
    // Each add is stored exactly once, so the count equals the number of cases.
    EXPECT_EQ(Prims().count(), std::size(cases));
}

TEST_F(OverlayTest, LineOpacityChoosesTheBlendModeAndStateIsNeutral) {
    // Cull mode 2 is left on the device so the run can be seen turning culling off.
    ZQ4::g_DeviceContext->SetCullMode(2);
    Prims().addLine(cPrimLine({0, 0, 0}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0xFFFFFFFFu)));
    Prims().addLine(cPrimLine({0, 0, 0}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0x80FFFFFFu)));
    const auto draws = Run();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].renderStates[gfx::D3DRS_CULLMODE], gfx::D3DCULL_NONE);
    EXPECT_EQ(draws[0].renderStates[gfx::D3DRS_ALPHABLENDENABLE], 1u);
    // Untextured with neutral parameters: global program 0, c4 = (1, 1, 1, 1), the camera's matrix.
    const Bramix::CShader& program = *Bramix::GlobalProgram(0);
    // The opaque line uses pixel variant 0 and the half-transparent one variant 2. The vertex
    // constants hold c4 = 1 and the camera's view-projection in c0..c3.
    EXPECT_EQ(draws[0].pixelShader, qvtest::DeviceId(program.pixel[0].data->shader));
    EXPECT_EQ(draws[1].pixelShader, qvtest::DeviceId(program.pixel[2].data->shader));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(draws[0].vsConst[4][i], 1.0f);
    const ZQ4::MATRIX vp = camera_->ViewProjection();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(draws[0].vsConst[r][c], vp.m[r][c]);
    ExpectAt(Vertices(draws[1])[1], 1, 0, 0);
    EXPECT_EQ(Vertices(draws[1])[1].rgba[3], 0x80);
}

TEST_F(OverlayTest, PivotAndScreenRectangle) {
    ZQ4::MATRIX t = ZQ4::MATRIX::Identity();
    // The X axis scaled by 3 is normalised, so its end lies at 10 + 5, not 10 + 15.
    t.m[0][0] = 3;  // axes are normalised
    t.m[3][0] = 10;
    Prims().addPivot(cPrimPivot(t, 5));
    Prims().add2Rect(cPrim2Rect(100, 200, 10, 20, Color(0x800000A0u)));
    const auto draws = Run();
    ASSERT_EQ(draws.size(), 2u);  // the rectangle, a background, draws first
    const auto pivot = Vertices(draws[1]);
    ASSERT_EQ(pivot.size(), 6u);
    EXPECT_EQ(draws[1].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(draws[1].primitiveCount, 3u);
    // Each axis is one segment from the origin to origin + 5 × axis, coloured red for X, green for
    // Y and blue for Z.
    ExpectAt(pivot[0], 10, 0, 0);
    ExpectAt(pivot[1], 15, 0, 0);
    ExpectAt(pivot[3], 10, 5, 0);
    ExpectAt(pivot[5], 10, 0, 5);
    const std::uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
    EXPECT_EQ(std::memcmp(pivot[1].rgba, red, 4), 0);
    EXPECT_EQ(std::memcmp(pivot[3].rgba, green, 4), 0);
    EXPECT_EQ(std::memcmp(pivot[5].rgba, blue, 4), 0);
    // Blend mode 2 although the pivot is opaque.
    EXPECT_EQ(draws[1].pixelShader, qvtest::DeviceId(Bramix::GlobalProgram(0)->pixel[2].data->shader));

    // Screen units x 1080 / 720, the screen matrix, a strip.
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLESTRIP);
    const auto rect = Vertices(draws[0]);
    ASSERT_EQ(rect.size(), 4u);
    // Scaled by 1080 / 720 = 1.5: (100, 200) becomes (150, 300), and the size 10 x 20 becomes 15 x
    // 30, reaching (165, 330).
    ExpectAt(rect[0], 150, 300, 0);
    ExpectAt(rect[1], 165, 300, 0);
    ExpectAt(rect[2], 150, 330, 0);
    ExpectAt(rect[3], 165, 330, 0);
    EXPECT_EQ(rect[3].rgba[2], 0xA0);
    EXPECT_EQ(rect[3].rgba[3], 0x80);
    // The screen matrix maps 1920 x 1080 pixels to clip space: x is scaled by 2 / 1920 and y by -2
    // / 1080.
    EXPECT_FLOAT_EQ(draws[0].vsConst[0][0], 2.0f / 1920.0f);
    EXPECT_FLOAT_EQ(draws[0].vsConst[1][1], -2.0f / 1080.0f);
}

TEST_F(OverlayTest, RunDrawsBackgroundsFirstAndEmptiesEverything) {
    Prims().addLine(cPrimLine({}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0xFFFFFFFFu)));
    Prims().addLine(cPrimLine({}, {2, 0, 0}, Color(0xFFFFFFFFu), Color(0xFFFFFFFFu)));
    Print().addText("x", Color(0xFFFFFFFFu));
    Prims().add2Rect(cPrim2Rect(0, 0, 1, 1, Color(0xFFFFFFFFu)));  // sort group 1: under the rest
    // Two lines, the text and the rectangle are each one draw-list entry, so the count is 4.
    EXPECT_EQ(sGraphics::Instance()->drawList.count(), 4u);
    const auto draws = Run();
    ASSERT_EQ(draws.size(), 3u);  // no font: the text draws nothing
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(draws[1].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(draws[2].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(Vertices(draws[1]).at(1).x, 1.0f);  // a group keeps the order of its adds
    // After the run the draw list, the primitives and the text commands are all empty, so a second
    // run draws nothing.
    EXPECT_EQ(sGraphics::Instance()->drawList.count(), 0u);
    EXPECT_EQ(Prims().count(), 0u);
    EXPECT_EQ(Print().commandCount(), 0u);
    EXPECT_TRUE(Run().empty()) << "shown once";
}

TEST_F(OverlayTest, CollisionShapesDrawThroughTheOverlay) {
    Prims().submit = &Record;
    cCollisionSphere sphere(2, cAttachment(Vec3{1, 2, 3}));
    sphere.enabled = 1;
    sphere.active = 1;
    // The sphere submits once through the overlay with the mask it is given.
    sphere.draw(4);
    ASSERT_EQ(g_submissions.size(), 1u);
    EXPECT_EQ(g_submissions[0].mask, 4u);
    DestroyDebugOverlay();
    g_submissions.clear();
    sphere.draw(4);  // no overlay: nothing
    EXPECT_TRUE(g_submissions.empty());
    // Recreated so TearDown destroys an overlay as in every other test.
    CreateDebugOverlay();
}

TEST_F(OverlayTest, TextLayoutFollowsTheCp932Rules) {
    Print().locate(10, 20);
    Print().addText("AB\nC", Color(0xFF00FF00u));
    ASSERT_EQ(Print().commandCount(), 1u);
    // The command keeps the located origin (10, 20). After "AB\nC" the cursor is one 8-wide cell
    // in on the second 16-high line, at (8, 16).
    EXPECT_EQ(Print().command(0)->x, 10);
    EXPECT_EQ(Print().command(0)->y, 20);
    EXPECT_EQ(Print().command(0)->colour.value, 0xFF00FF00u);
    sPrint::Layout l = Print().layout();
    EXPECT_EQ(l.cursorX, 8);
    EXPECT_EQ(l.cursorY, 16);
    // The next text starts at the cursor.
    Print().addText("D", Color(0xFFFFFFFFu));
    // The next text starts at origin plus cursor: 10 + 8 = 18 and 20 + 16 = 36.
    EXPECT_EQ(Print().command(1)->x, 18);
    EXPECT_EQ(Print().command(1)->y, 36);

    struct Case {
        const char* text;
        int x, y;
    } cases[] = {
        {"   ", 24, 0},
        {"\x82\xA0", 16, 0},          // a double-byte character
        {"\xB1\xB2", 16, 0},          // half-width katakana
        {"\x81\x20", 8, 0},           // a lead byte with a bad trail: skipped, then the space
        {"\x81", 0, 0},               // a lead byte at the end
        {"\x80\xF0\xFF", 0, 0},       // no character
        {"a\nb\n", 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sPrint::Layout cursor;
        AdvanceCursor(c.text, std::strlen(c.text), cursor);
        EXPECT_EQ(cursor.cursorX, c.x);
        EXPECT_EQ(cursor.cursorY, c.y);
    }
    // A newline returns to the line start, not to 0.
    sPrint::Layout indented;
    indented.lineStartX = 40;
    // After the newline x returns to 40, and 'c' then moves it to 48.
    AdvanceCursor("ab\nc", 4, indented);
    EXPECT_EQ(indented.cursorX, 48);

    // locate saves the layout; restoring brings it back.
    Print().locate(100, 200);
    EXPECT_EQ(Print().layout(), (sPrint::Layout{100, 200, 0, 0, 0}));
    Print().restoreLocate();
    EXPECT_EQ(Print().layout().originX, 10);
    // The restored cursor includes "D": 8 + 8 = 16.
    EXPECT_EQ(Print().layout().cursorX, 16);
}

TEST_F(OverlayTest, PrintCutsAt255AndAFullStoreDropsWithOneLine) {
    const std::string long300(300, 'q');
    Print().print("%s", long300.c_str());
    ASSERT_EQ(Print().commandCount(), 1u);
    // The formatted text is cut to 255 characters, and print uses white.
    EXPECT_EQ(std::string(Print().command(0)->text), std::string(255, 'q'));
    EXPECT_EQ(Print().command(0)->colour.value, 0xFFFFFFFFu);
    Print().clear();

    Print().submit = &Record;
    qvtest::TempDir dir;
    testing::internal::CaptureStdout();
    {
        sLogger log(dir.Path("effects"));
        // 16-byte aligned commands of 268 bytes: 1008 fit in 274432 bytes.
        for (int i = 0; i < 1010; ++i) Print().addText("z", Color(0xFFFFFFFFu));
        // Two adds are dropped but only one error line is logged.
        EXPECT_EQ(log.ErrorCount(), 1u);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Print().commandCount(), 1008u);
    // Dropped adds are not submitted either.
    EXPECT_EQ(g_submissions.size(), 1008u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Print().command(1)) - reinterpret_cast<std::uintptr_t>(Print().command(0)),
              272u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Print().command(0)) % 16, 0u);
    EXPECT_NE(dir.Read("effects.log").find("sPrint::addText: text store full"), std::string::npos);
    Print().clear();
    // Clearing the store makes room again.
    Print().addText("z", Color(0xFFFFFFFFu));
    EXPECT_EQ(Print().commandCount(), 1u);
}

TEST_F(OverlayTest, TextRenderGlyphQuads) {
    // No font texture: one log line, no draw.
    qvtest::TempDir dir;
    testing::internal::CaptureStdout();
    {
        sLogger log(dir.Path("effects"));
        Print().addText("A", Color(0xFFFFFFFFu));
        EXPECT_TRUE(Run().empty());
    }
    testing::internal::GetCapturedStdout();
    // Without a font texture the text logs its render error and makes no draw.
    EXPECT_NE(dir.Read("effects.log").find("cPrintCommand::render: テクスチャ未設定"), std::string::npos);

    // 1080 / 720 > 1: the large font, cells of 12 x 24 in a 192 x 384 texture.
    std::shared_ptr<gfx::Texture> t;
    ASSERT_EQ(device_->CreateTexture(192, 384, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
    auto font = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
    font->texture = std::make_shared<ZQ4::D3D9Texture>(t, 192, 384, 192, 384);
    Print().fontLarge = font.get();
    // Located at (2, 4), which is (3, 6) after the 1.5 scale. The cells of 8 x 16 become 12 x 24,
    // and the 192 x 384 texture holds 16 x 16 of them.
    Print().locate(2, 4);
    Print().addText("A b\n\x82\xA0" "c", Color(0xFF102030u));
    Print().addText("  ", Color(0xFFFFFFFFu));  // spaces: no draw
    const auto draws = Run();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLELIST);
    // Only A, b and c make quads. The spaces and the double-byte character move the cursor but
    // draw nothing, so there are 3 quads of 2 triangles and 4 vertices each.
    EXPECT_EQ(draws[0].primitiveCount, 6u);  // A, b, c
    // 12 bytes of position, 4 of colour and 8 of texture coordinates.
    EXPECT_EQ(draws[0].stride, 24u);
    EXPECT_EQ(draws[0].textures[1], t->Id());
    EXPECT_EQ(draws[0].pixelShader, qvtest::DeviceId(Bramix::GlobalProgram(1)->pixel[2].data->shader));
    struct TextVertex {
        float x, y, z;
        std::uint8_t rgba[4];
        float u, v;
    };
    std::vector<TextVertex> v(draws[0].vertices.size() / sizeof(TextVertex));
    std::memcpy(v.data(), draws[0].vertices.data(), v.size() * sizeof(TextVertex));
    ASSERT_EQ(v.size(), 12u);
    // 'A' (0x41): column 1, row 2 at (3, 6) x 1.5.
    EXPECT_FLOAT_EQ(v[0].x, 3);
    EXPECT_FLOAT_EQ(v[0].y, 6);
    // The quad runs from (3, 6) to 3 + 12 = 15 and 6 + 24 = 30.
    EXPECT_FLOAT_EQ(v[2].x, 15);
    EXPECT_FLOAT_EQ(v[2].y, 30);
    EXPECT_FLOAT_EQ(v[0].u, 12.0f / 192.0f);
    EXPECT_FLOAT_EQ(v[0].v, 2 * 24.0f / 384.0f);
    EXPECT_FLOAT_EQ(v[2].u, 24.0f / 192.0f);
    EXPECT_EQ(v[0].rgba[0], 0x10);
    // 'b' after the space: two cells on.
    EXPECT_FLOAT_EQ(v[4].x, 3 + 2 * 12);
    // 'c' on the next line after the double-byte character's two cells.
    EXPECT_FLOAT_EQ(v[8].x, 3 + 2 * 12);
    // After the newline 'c' starts at x 3 plus the two 12-wide cells of the double-byte character,
    // one 24-high line down.
    EXPECT_FLOAT_EQ(v[8].y, 6 + 24);
    const auto idx = Indices(draws[0]);
    // The second quad starts at vertex 4 and is split into the triangles 4-5-6 and 4-6-7.
    EXPECT_EQ(std::vector<std::uint16_t>(idx.begin() + 6, idx.begin() + 12), (std::vector<std::uint16_t>{4, 5, 6, 4, 6, 7}));
}

TEST_F(OverlayTest, ReportCountsDown) {
    sTimer timer;
    cPrintReport report;
    EXPECT_EQ(report.x, 16);
    EXPECT_EQ(report.y, 16);
    report.entries = {{1.0f / 60.0f, 0, "gone"}, {0.5f, 0, "stays"}};
    // One update takes 1/60 from each entry here. The entry holding exactly 1/60 is removed, and
    // the other keeps 0.5 - 1/60.
    report.update();
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].text, "stays");
    EXPECT_NEAR(report.entries[0].timeLeft, 0.5f - 1.0f / 60.0f, 1e-6f);
}

}  // namespace
}  // namespace Kv
