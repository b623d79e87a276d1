// The act graphics back end on the recording device: caches, blend modes, render targets,
// textures, transforms, shapes, shaders and the device callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <future>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "framework/texture_saver.h"
#include "framework/tests/temp_dir.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

using Act::CActDX_ZQCommon;
using Act::TexturePtr;
using Act::UnknownPtr;

// Tests drive CActDX_ZQCommon over a recording device that logs each call and also keeps device
// state, so a test checks either the logged calls or the state read back. The fixture builds a 64
// x 32 back buffer and a back end on it. Its helpers count logged SetRenderState calls for one
// state, and read the current render state, render target and depth surface straight from the
// device, around the back end. Cache tests open and close scopes with BeginStateCache and
// EndStateCache in pairs. Each case puts device defaults back outside any scope, so the next case
// starts from known values.
constexpr std::uint32_t kWidth = 64, kHeight = 32;

// Only the back buffer size is set; the projection offset test divides by half of these sizes.
gfx::D3DPRESENT_PARAMETERS Params() {
    gfx::D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    return pp;
}

class ActGraphicsTest : public ::testing::Test {
protected:
    ActGraphicsTest() : rec_(gfx::recording::CreateDevice(Params())), act_(rec_.device) {}

    // Counts only calls whose first argument is the given state, so calls for other states made in
    // the same stretch are not counted.
    std::size_t RenderStateCalls(std::uint32_t state) const {
        std::size_t n = 0;
        for (const auto& c : rec_.recorder->Calls())
            if (c.name == "SetRenderState" && c.args.at(0) == state) ++n;
        return n;
    }
    // Reads from the device, not the back end, so it shows what reached the device even when the
    // back end's cache holds another value.
    std::uint32_t DeviceRenderState(std::uint32_t state) const {
        std::uint32_t v = 0;
        rec_.device->GetRenderState(state, &v);
        return v;
    }
    // Each call asks the device afresh; tests that compare bound textures look at GetContainer of
    // this result rather than the surface object itself.
    std::shared_ptr<gfx::Surface> DeviceTarget() const {
        std::shared_ptr<gfx::Surface> s;
        rec_.device->GetRenderTarget(0, &s);
        return s;
    }
    std::shared_ptr<gfx::Surface> DeviceDepth() const {
        std::shared_ptr<gfx::Surface> s;
        rec_.device->GetDepthStencilSurface(&s);
        return s;
    }

    // Declared before act_, so the device already exists when the back end is built from
    // rec_.device.
    gfx::recording::RecordingDevice rec_;
    CActDX_ZQCommon act_;
};

// TexturePtr copies share one cell holding the object, but each copy keeps its own info. Replace
// through one copy is seen by all of them, and Reset through one empties every copy and drops the
// cell's reference, so a's use count falls back to 1.
TEST(ActHandles, CopiesShareOneCellAndResetReachesEveryCopy) {
    auto rec = gfx::recording::CreateDevice(Params());
    std::shared_ptr<gfx::Texture> a, b;
    ASSERT_EQ(rec.device->CreateTexture(2, 2, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &a), gfx::D3D_OK);
    ASSERT_EQ(rec.device->CreateTexture(2, 2, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &b), gfx::D3D_OK);
    TexturePtr first(a);
    first.info.width = 7;
    TexturePtr copy = first;
    copy.info.width = 9;  // the info is per copy
    EXPECT_EQ(first.info.width, 7u);
    EXPECT_TRUE(copy.SharesCellWith(first));
    copy.Replace(b);
    EXPECT_EQ(first.Get(), b);
    first.Reset();
    EXPECT_FALSE(copy);
    EXPECT_FALSE(TexturePtr());
    EXPECT_FALSE(TexturePtr().info.depthSurface);
    EXPECT_EQ(a.use_count(), 1);
}

// Caching happens only inside a scope, only below 512 and only for sampler 0; caches are cleared
// only when a scope opens at depth 0.
TEST_F(ActGraphicsTest, StateCacheScopes) {
    // expectedCalls is how many of two identical sets reach the device: 1 means the cache dropped
    // the repeat, 2 means both went through.
    struct Case {
        const char* name;
        int scopes;
        std::uint32_t state;
        bool sampler;
        std::uint32_t samplerIndex;
        std::size_t expectedCalls;
    };
    // Render state 600 lies above the 512 limit and sampler 1 is not sampler 0, so both send every
    // set even inside a scope.
    const Case cases[] = {
        {"ZENABLE outside a scope", 0, gfx::D3DRS_ZENABLE, false, 0, 2},
        {"ZENABLE inside a scope", 1, gfx::D3DRS_ZENABLE, false, 0, 1},
        {"ZENABLE inside nested scopes", 2, gfx::D3DRS_ZENABLE, false, 0, 1},
        {"render state 600", 1, 600, false, 0, 2},
        {"sampler 0 ADDRESSU", 1, gfx::D3DSAMP_ADDRESSU, true, 0, 1},
        {"sampler 1 ADDRESSU", 1, gfx::D3DSAMP_ADDRESSU, true, 1, 2},
        {"sampler 0 outside a scope", 0, gfx::D3DSAMP_ADDRESSU, true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.scopes; ++i) EXPECT_TRUE(act_.BeginStateCache());
        // Cleared after the scopes open, so only the two sets below are counted.
        rec_.recorder->Clear();
        for (int i = 0; i < 2; ++i) {
            if (c.sampler)
                act_.SetSamplerState(c.samplerIndex, c.state, 3);
            else
                act_.SetRenderState(c.state, 1);
        }
        EXPECT_EQ(rec_.recorder->Count(c.sampler ? "SetSamplerState" : "SetRenderState"), c.expectedCalls);
        // EndStateCache answers true while an outer scope is still open: with two scopes it
        // answers true, then false.
        for (int i = c.scopes; i > 0; --i) EXPECT_EQ(act_.EndStateCache(), i > 1);
        // Back to the defaults for the next case, outside any scope.
        if (c.sampler)
            act_.SetSamplerState(c.samplerIndex, c.state, gfx::D3DTADDRESS_WRAP);
        else
            act_.SetRenderState(c.state, c.state == gfx::D3DRS_ZENABLE ? 1u : 0u);
    }
}

TEST_F(ActGraphicsTest, CacheKeepsValuesAcrossInnerScopesAndAnswersThePreviousValue) {
    EXPECT_TRUE(act_.BeginStateCache());
    EXPECT_EQ(act_.SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1), 0u);  // the previous value
    EXPECT_TRUE(act_.BeginStateCache());                                  // depth 2: not cleared
    rec_.device->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 0);          // behind the cache's back
    // Inside a scope the cache answers, not the device: 1, though the device now holds 0.
    EXPECT_EQ(act_.GetRenderState(gfx::D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_TRUE(act_.EndStateCache());
    rec_.recorder->Clear();
    // Back at depth 1 the cached 1 still stands, so this set sends nothing even though the device
    // holds 0.
    act_.SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1);
    EXPECT_EQ(rec_.recorder->Count("SetRenderState"), 0u);
    EXPECT_FALSE(act_.EndStateCache());
    EXPECT_TRUE(act_.BeginStateCache());  // depth 0 again: cleared
    // With the cache cleared, the answer comes from the device, which the direct write left at 0.
    EXPECT_EQ(act_.GetRenderState(gfx::D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_FALSE(act_.EndStateCache());
    // Alpha and depth states go through the cache; the depth state answers the old write flag.
    EXPECT_EQ(act_.SetAlphaState(true, true), gfx::D3D_OK);
    EXPECT_EQ(DeviceRenderState(gfx::D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(DeviceRenderState(gfx::D3DRS_ALPHATESTENABLE), 1u);
    // SetAlphaState also sets stage 0's alpha operation to modulate.
    std::uint32_t alphaOp = 0;
    rec_.device->GetTextureStageState(0, gfx::D3DTSS_ALPHAOP, &alphaOp);
    EXPECT_EQ(alphaOp, gfx::D3DTOP_MODULATE);
    // Returns 1, the write flag before this call; the next call returns the 0 written here.
    EXPECT_EQ(act_.SetDepthState(false, false), 1u);
    EXPECT_EQ(DeviceRenderState(gfx::D3DRS_ZENABLE), 0u);
    EXPECT_EQ(act_.SetDepthState(true, true), 0u);
}

TEST_F(ActGraphicsTest, BlendModesWithAndWithoutATextureTarget) {
    struct Row {
        std::uint32_t mode, op, src, dst;
    };
    // Modes 6 and 7 and an unknown value fall back to the same factors as mode 0, ONE and ZERO
    // with ADD; mode 3 is the only row with reverse subtract.
    const Row rows[] = {
        {0, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
        {1, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_INVSRCALPHA},
        {2, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
        {3, gfx::D3DBLENDOP_REVSUBTRACT, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
        {4, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ZERO, gfx::D3DBLEND_SRCCOLOR},
        {5, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_DESTCOLOR, gfx::D3DBLEND_ONE},
        {6, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
        {7, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
        {0xFFFFFFFFu, gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
    };
    // A DEFAULT-pool render-target texture, bound in the second pass to show the alpha rule for
    // texture targets.
    TexturePtr target = act_.CreateTexture(8, 8, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT,
                                           gfx::D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(target);
    for (bool bound : {false, true}) {
        // An empty handle at index 0 brings back the device's default target, so the first pass
        // runs on the back buffer.
        act_.SetRenderTarget(bound ? target : TexturePtr(), 0);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << r.mode << (bound ? " bound" : " not bound"));
            // Start from the opposite alpha rule, so each row shows its own.
            rec_.device->SetRenderState(gfx::D3DRS_SEPARATEALPHABLENDENABLE, bound ? 0 : 1);
            rec_.device->SetRenderState(gfx::D3DRS_SRCBLENDALPHA, gfx::D3DBLEND_INVDESTALPHA);
            rec_.device->SetRenderState(gfx::D3DRS_DESTBLENDALPHA, gfx::D3DBLEND_ZERO);
            EXPECT_EQ(act_.SetBlendMode(r.mode), gfx::D3D_OK);
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_BLENDOP), r.op);
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_SRCBLEND), r.src);
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_DESTBLEND), r.dst);
            // With a texture target, SetBlendMode turns separate alpha blending on with ONE and
            // ONE; without one it turns it off and leaves the alpha factors as preset.
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_SEPARATEALPHABLENDENABLE), bound ? 1u : 0u);
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_SRCBLENDALPHA),
                      bound ? std::uint32_t{gfx::D3DBLEND_ONE} : std::uint32_t{gfx::D3DBLEND_INVDESTALPHA});
            EXPECT_EQ(DeviceRenderState(gfx::D3DRS_DESTBLENDALPHA),
                      bound ? std::uint32_t{gfx::D3DBLEND_ONE} : std::uint32_t{gfx::D3DBLEND_ZERO});
        }
    }
}

TEST_F(ActGraphicsTest, RenderTargetsAndDepthSurfaces) {
    // Taken before any change, so later steps can check that an empty handle brings back exactly
    // these.
    const auto defaultTarget = DeviceTarget();
    const auto defaultDepth = DeviceDepth();
    // A DEFAULT-pool render target comes with a D24S8 depth surface of the same width; the MANAGED
    // texture without render-target use below gets none.
    TexturePtr withDepth = act_.CreateTexture(16, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT,
                                              gfx::D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(withDepth);
    ASSERT_TRUE(withDepth.info.depthSurface);
    EXPECT_FALSE(act_.CreateTexture(16, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1).info.depthSurface);
    // A target whose handle carries no depth surface.
    TexturePtr plain = act_.CreateTexture(8, 8, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT,
                                          gfx::D3DUSAGE_RENDERTARGET, 1);
    // Only this handle's info loses the depth surface; the texture behind it is unchanged.
    plain.info.depthSurface = UnknownPtr();
    gfx::D3DSURFACE_DESC depthDesc{};
    gfx::AsSurface(withDepth.info.depthSurface.Get())->GetDesc(&depthDesc);
    EXPECT_EQ(depthDesc.Format, gfx::D3DFMT_D24S8);
    EXPECT_EQ(depthDesc.Width, 16u);

    // Each level query makes a new surface object: compare the texture behind it.
    const auto targetTexture = [this] { return DeviceTarget()->GetContainer(); };
    act_.SetRenderTarget(withDepth, 0);
    EXPECT_EQ(targetTexture(), withDepth.Get());
    EXPECT_EQ(DeviceDepth(), gfx::AsSurface(withDepth.info.depthSurface.Get()));
    // The size reported is the bound target's, 16 x 16, not the back buffer's.
    EXPECT_EQ(act_.GetRenderTargetSize(), (Act::Size{16, 16}));

    // No depth surface in the handle: the depth-stencil surface stays.
    act_.SetRenderTarget(plain, 0);
    EXPECT_EQ(targetTexture(), plain.Get());
    EXPECT_EQ(DeviceDepth(), gfx::AsSurface(withDepth.info.depthSurface.Get()));

    // An empty handle at index 0 brings both defaults back.
    act_.SetRenderTarget(TexturePtr(), 0);
    EXPECT_EQ(DeviceTarget(), defaultTarget);
    EXPECT_EQ(DeviceDepth(), defaultDepth);
    EXPECT_EQ(act_.GetRenderTargetSize(), (Act::Size{int(kWidth), int(kHeight)}));

    // A surface handle (as GetRenderTarget gives) is a target too; an object that is neither
    // falls back to the default target.
    TexturePtr surface = act_.GetRenderTarget(0);
    EXPECT_EQ(surface.Get(), defaultTarget);
    // The handle wraps the default target surface; being no texture, its info width stays 0.
    EXPECT_EQ(surface.info.width, 0u);
    // Plain is bound first, so the default target coming back shows that the surface handle took
    // effect.
    act_.SetRenderTarget(plain, 0);
    act_.SetRenderTarget(surface, 0);
    EXPECT_EQ(DeviceTarget(), defaultTarget);
    UnknownPtr shader = act_.CreatePixelShader("ps_2_0\nmov oC0, c0\n");
    ASSERT_TRUE(shader);
    act_.SetRenderTarget(plain, 0);
    // A pixel shader wrapped in a texture handle is neither a texture nor a surface, so the
    // default target comes back.
    act_.SetRenderTarget(TexturePtr(shader.Get()), 0);
    EXPECT_EQ(DeviceTarget(), defaultTarget);
}

TEST_F(ActGraphicsTest, TexturesSizesAndLocks) {
    // An odd size: the device's size is in width/height, the asked one in imageWidth/Height.
    TexturePtr t = act_.CreateTexture(5, 3, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    ASSERT_TRUE(t);
    gfx::D3DSURFACE_DESC desc{};
    gfx::AsTexture(t.Get())->GetLevelDesc(0, &desc);
    // The device may round 5 x 3 up, so width and height are compared with the level description
    // rather than with 5 and 3.
    EXPECT_EQ(t.info.width, desc.Width);
    EXPECT_EQ(t.info.height, desc.Height);
    EXPECT_EQ(t.info.imageWidth, 5u);
    EXPECT_EQ(t.info.imageHeight, 3u);
    EXPECT_EQ(t.info.format, gfx::D3DFMT_A8R8G8B8);
    EXPECT_EQ(act_.GetTextureSize(t), (Act::Size{int(desc.Width), int(desc.Height)}));
    // An empty handle answers -1 by -1.
    EXPECT_EQ(act_.GetTextureSize(TexturePtr()), (Act::Size{-1, -1}));

    // An unsupported format gives an empty handle with the format asked for.
    TexturePtr bad = act_.CreateTexture(4, 4, gfx::D3DFMT_D24S8, gfx::D3DPOOL_MANAGED, 0, 1);
    EXPECT_FALSE(bad);
    // A failed create keeps the format but leaves the sizes at 0.
    EXPECT_EQ(bad.info.width, 0u);

    int pitch = -1;
    auto bits = act_.LockTexture(t, 0, nullptr, 0, &pitch);
    ASSERT_TRUE(bits);
    // Pitch is bytes per row: the device width times 4 bytes per A8R8G8B8 pixel.
    EXPECT_EQ(pitch, static_cast<int>(desc.Width * 4));
    auto copy = bits;
    bits.reset();
    int untouched = -7;
    EXPECT_FALSE(act_.LockTexture(t, 0, nullptr, 0, &untouched));  // still locked by the copy
    // A failed lock leaves the pitch out-parameter as it was.
    EXPECT_EQ(untouched, -7);
    copy.reset();
    // A null pitch pointer is accepted; the temporary handle is released at the end of the
    // statement, which unlocks the texture again.
    EXPECT_TRUE(act_.LockTexture(t, 0, nullptr, 0, nullptr));  // the last copy unlocked it

    // SetTexture binds a texture and unbinds for anything else.
    act_.SetTexture(t, 0);
    std::shared_ptr<gfx::BaseTexture> bound;
    rec_.device->GetTexture(0, &bound);
    EXPECT_EQ(bound, gfx::AsBaseTexture(t.Get()));
    act_.SetTexture(TexturePtr(), 0);
    rec_.device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);

    // UpdateTexture and GetRenderTargetData need textures on both sides.
    TexturePtr sys = act_.CreateTexture(5, 3, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_SYSTEMMEM, 0, 1);
    // An empty source or destination fails with E_FAIL.
    EXPECT_EQ(act_.UpdateTexture(TexturePtr(), t), gfx::E_FAIL);
    EXPECT_EQ(act_.GetRenderTargetData(t, TexturePtr()), gfx::E_FAIL);
    TexturePtr onCard = act_.CreateTexture(5, 3, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT, 0, 1);
    // A SYSTEMMEM source and a DEFAULT-pool destination of the same size succeed.
    EXPECT_EQ(act_.UpdateTexture(sys, onCard), gfx::D3D_OK);
}

TEST_F(ActGraphicsTest, LoadTextureOfAMissingFileIsEmpty) {
    TexturePtr t = act_.LoadTexture("no/such/file.png");
    EXPECT_FALSE(t);
    EXPECT_EQ(t.info.width, 0u);
    // A null path also gives an empty handle.
    EXPECT_FALSE(act_.LoadTexture(nullptr));
}

TEST_F(ActGraphicsTest, ProjectionOffsetReachesTheDeviceOnly) {
    // Only the translation cells are set; the check of m[0][0] below relies on the matrix type
    // starting with 1 there.
    gfx::D3DMATRIX p;
    p.m[3][0] = 0.25f;
    p.m[3][1] = -0.5f;
    EXPECT_EQ(act_.SetProjection(p), gfx::D3D_OK);
    gfx::D3DMATRIX onDevice;
    rec_.device->GetTransform(gfx::D3DTS_PROJECTION, &onDevice);
    EXPECT_EQ(onDevice.m[3][0], 0.25f);

    act_.SetProjectionOffset(2.0f, 4.0f);  // re-applied at once
    rec_.device->GetTransform(gfx::D3DTS_PROJECTION, &onDevice);
    // The offset is in pixels and becomes clip units by dividing by half the back buffer, x
    // subtracted and y added: 0.25 - 2 / 32 = 0.1875 and -0.5 + 4 / 16 = -0.25.
    EXPECT_FLOAT_EQ(onDevice.m[3][0], 0.25f - 2.0f / (kWidth * 0.5f));
    EXPECT_FLOAT_EQ(onDevice.m[3][1], -0.5f + 4.0f / (kHeight * 0.5f));
    EXPECT_EQ(onDevice.m[0][0], 1.0f);
    gfx::D3DMATRIX stored;
    // The stored projection keeps 0.25: the offset is applied only to the matrix the device gets.
    act_.GetProjection(&stored);
    EXPECT_EQ(stored.m[3][0], 0.25f);
    float x = 0, y = 0;
    // Either out-pointer may be null; only the non-null one is written.
    act_.GetProjectionOffset(&x, nullptr);
    act_.GetProjectionOffset(nullptr, &y);
    EXPECT_EQ(x, 2.0f);
    EXPECT_EQ(y, 4.0f);

    gfx::D3DMATRIX view, world, back;
    view.m[3][2] = 5.0f;
    world.m[0][0] = 3.0f;
    act_.SetView(view);
    act_.SetWorld(world);
    act_.GetView(&back);
    EXPECT_EQ(back.m[3][2], 5.0f);
    act_.GetWorld(&back);
    EXPECT_EQ(back.m[0][0], 3.0f);
}

TEST_F(ActGraphicsTest, ShapesDrawPretransformedVerticesAtMinusHalf) {
    struct V {
        float x, y, z, rhw;
        std::uint32_t color;
    };
    // Reinterprets the recorded vertex bytes as V; the stride check below makes the sizes match.
    const auto vertices = [](const gfx::recording::DrawRecord& d) {
        std::vector<V> v(d.vertices.size() / sizeof(V));
        std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(V));
        return v;
    };
    const std::uint32_t c = 0x80FF0000u;
    rec_.recorder->Clear();
    act_.DrawLine(1, 2, 3, 4, c);
    act_.FillRect(10, 20, 30, 40, c);
    act_.DrawRect(1, 2, 5, 6, c);
    const auto draws = rec_.recorder->Draws();
    // One line list for DrawLine, one two-triangle strip for FillRect and four line lists for
    // DrawRect's sides: six draws.
    ASSERT_EQ(draws.size(), 6u);
    for (const auto& d : draws) {
        EXPECT_EQ(d.fvf, 0x44u);
        // 20 bytes per vertex, the five 4-byte fields of V.
        EXPECT_EQ(d.stride, 20u);
    }
    EXPECT_EQ(draws[0].type, gfx::D3DPT_LINELIST);
    EXPECT_EQ(draws[0].primitiveCount, 1u);
    EXPECT_EQ(draws[1].type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
    struct Expected {
        std::size_t draw;
        std::vector<std::pair<float, float>> points;
    };
    // Every coordinate is its argument minus 0.5: DrawLine(1, 2, 3, 4) gives (0.5, 1.5) to (2.5,
    // 3.5), FillRect's corners run from (9.5, 19.5) to (29.5, 39.5), and DrawRect(1, 2, 5, 6)
    // draws its left, right, top and bottom sides in that order.
    const Expected expected[] = {
        {0, {{0.5f, 1.5f}, {2.5f, 3.5f}}},
        {1, {{9.5f, 19.5f}, {29.5f, 19.5f}, {9.5f, 39.5f}, {29.5f, 39.5f}}},
        {2, {{0.5f, 1.5f}, {0.5f, 5.5f}}},
        {3, {{4.5f, 1.5f}, {4.5f, 5.5f}}},
        {4, {{0.5f, 1.5f}, {4.5f, 1.5f}}},
        {5, {{0.5f, 5.5f}, {4.5f, 5.5f}}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.draw);
        const auto v = vertices(draws[e.draw]);
        ASSERT_EQ(v.size(), e.points.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].x, e.points[i].first);
            EXPECT_EQ(v[i].y, e.points[i].second);
            // The vertices are pretransformed, with z 0 and rhw 1 on every one.
            EXPECT_EQ(v[i].z, 0.0f);
            EXPECT_EQ(v[i].rhw, 1.0f);
            EXPECT_EQ(v[i].color, c);
        }
    }
}

TEST_F(ActGraphicsTest, PixelShadersFromAssembly) {
    EXPECT_FALSE(act_.CreatePixelShader(nullptr));
    // An unknown instruction makes assembly fail and gives an empty handle.
    EXPECT_FALSE(act_.CreatePixelShader("ps_2_0\nfoo r0, r1\n"));
    UnknownPtr shader = act_.CreatePixelShader("ps_2_0\nmov oC0, c0\n");
    ASSERT_TRUE(shader);
    act_.SetPixelShader(shader);
    std::shared_ptr<gfx::PixelShader> bound;
    rec_.device->GetPixelShader(&bound);
    EXPECT_EQ(bound, gfx::AsPixelShader(shader.Get()));
    // An empty handle unbinds the shader.
    act_.SetPixelShader(UnknownPtr());
    rec_.device->GetPixelShader(&bound);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(ActGraphicsTest, LockIsHeldUntilTheLastCopyGoes) {
    auto held = act_.Lock();
    auto copy = held;
    // Releasing one copy does not unlock while another copy lives.
    held.reset();
    auto other = std::async(std::launch::async, [this] { return act_.Lock() != nullptr; });
    // The second thread's Lock must still be waiting after 20 ms, because copy holds the lock.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    copy.reset();
    // Once the last copy goes, the waiting Lock gets through and answers a handle.
    EXPECT_TRUE(other.get());
}

TEST_F(ActGraphicsTest, ResetRunsItsOwnCallbacksAndPresentNeedsASwapChain) {
    EXPECT_EQ(act_.BeginScene(0, -1, -1), gfx::D3D_OK);
    EXPECT_EQ(act_.EndScene(), gfx::D3D_OK);
    EXPECT_EQ(act_.Present(nullptr, nullptr, nullptr, nullptr, 0), gfx::D3D_OK);
    // The back end's own lost and reset handlers print to standard output; capturing it checks
    // both of them and their order.
    testing::internal::CaptureStdout();
    auto pp = Params();
    pp.BackBufferWidth = 40;
    ASSERT_TRUE(rec_.device->Reset(pp));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Device Lost\nDevice Reset\n");
    // The defaults are the device's again: restoring them binds the new back buffer.
    act_.SetRenderTarget(TexturePtr(), 0);
    // The width follows the reset back buffer of 40.
    EXPECT_EQ(act_.GetRenderTargetSize(), (Act::Size{40, int(kHeight)}));
    EXPECT_EQ(act_.Present(nullptr, nullptr, nullptr, nullptr, 0), gfx::D3D_OK);

    // A back end without a device fails every call that needs one.
    CActDX_ZQCommon none(nullptr);
    EXPECT_EQ(none.Present(nullptr, nullptr, nullptr, nullptr, 0), gfx::E_FAIL);
    EXPECT_EQ(none.GetRenderTargetSize(), (Act::Size{-1, -1}));
    EXPECT_FALSE(none.CreateTexture(4, 4, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1));
    EXPECT_FALSE(none.RegisterDeviceCallbacks([] {}, [] {}));
}

TEST_F(ActGraphicsTest, RegisteredCallbacksRunUntilTheHandleGoes) {
    int lost = 0, reset = 0;
    auto handle = act_.RegisterDeviceCallbacks([&] { ++lost; }, [&] { ++reset; });
    // Output from the back end's own handlers is captured only to keep it out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec_.device->Reset(Params()));
    // Releasing the handle unregisters both callbacks, so the second Reset leaves both counts at
    // 1.
    handle.reset();
    ASSERT_TRUE(rec_.device->Reset(Params()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reset, 1);
}

// --- saving ----------------------------------------------------------------------------------

class ActSaveTest : public ActGraphicsTest {
protected:
    // A w x h texture whose pixel (x, y) is B = x, G = y, R = 0x40, A = alpha.
    TexturePtr Filled(gfx::D3DFORMAT format, std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
        // MANAGED pool, so the texture can be locked and filled.
        TexturePtr t = act_.CreateTexture(w, h, format, gfx::D3DPOOL_MANAGED, 0, 1);
        int pitch = 0;
        auto bits = act_.LockTexture(t, 0, nullptr, 0, &pitch);
        // If the lock fails, the texture goes back unfilled.
        if (!bits) return t;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Rows step by pitch, which may exceed w * 4, and pixels by 4 bytes.
                auto* p = static_cast<std::uint8_t*>(bits.get()) + y * pitch + x * 4;
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 0x40;
                p[3] = alpha;
            }
        return t;
    }
    qvtest::TempDir dir_;
};

TEST_F(ActSaveTest, OwnBmpIs70BytesBottomRowFirst) {
    TexturePtr t = Filled(gfx::D3DFMT_A8R8G8B8, 2, 2, 0x99);
    const std::string path = dir_.Path("a.bmp");
    ASSERT_EQ(act_.SaveTexture(path.c_str(), t, ZQ4::D3DXIFF_BMP), gfx::D3D_OK);
    const std::string file = dir_.Read("a.bmp");
    // 54 header bytes, 14 of file header and 40 of info header, plus 2 x 2 pixels of 4 bytes each:
    // 70.
    ASSERT_EQ(file.size(), 70u);
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), 70u);
    // Pixel data starts after the 54 header bytes; offset 14 holds the size of the 40-byte info
    // header.
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 2u);
    EXPECT_EQ(u32(22), 2u);
    // Pixel data takes 16 bytes with no row padding, since each 2-pixel row is already 8 bytes.
    EXPECT_EQ(u32(34), 16u);
    EXPECT_EQ(u32(38), 1u);
    // Bottom row (y = 1) first: B = x, G = 1.
    const std::string pixels = file.substr(54);
    EXPECT_EQ(pixels, std::string("\x00\x01\x40\x99\x01\x01\x40\x99\x00\x00\x40\x99\x01\x00\x40\x99", 16));
}

TEST_F(ActSaveTest, ArgumentsAndFailuresLeaveNoFile) {
    TexturePtr t = Filled(gfx::D3DFMT_A8R8G8B8, 2, 2, 0x99);
    // An empty or null path and an empty texture are rejected as invalid arguments, while an
    // object that is not a texture fails with E_FAIL.
    EXPECT_EQ(act_.SaveTexture("", t, ZQ4::D3DXIFF_BMP), gfx::E_INVALIDARG);
    EXPECT_EQ(act_.SaveTexture(nullptr, t, ZQ4::D3DXIFF_BMP), gfx::E_INVALIDARG);
    EXPECT_EQ(act_.SaveTexture(dir_.Path("e.bmp").c_str(), TexturePtr(), ZQ4::D3DXIFF_BMP), gfx::E_INVALIDARG);
    UnknownPtr shader = act_.CreatePixelShader("ps_2_0\nmov oC0, c0\n");
    EXPECT_EQ(act_.SaveTexture(dir_.Path("s.bmp").c_str(), TexturePtr(shader.Get()), ZQ4::D3DXIFF_BMP),
              gfx::E_FAIL);
    // A missing folder fails, and the file count at the end shows it was not created.
    EXPECT_EQ(act_.SaveTexture(dir_.Path("no/such/folder.bmp").c_str(), t, ZQ4::D3DXIFF_BMP), gfx::E_FAIL);
    EXPECT_EQ(act_.SaveTexture(dir_.Path("x.ppm").c_str(), t, ZQ4::D3DXIFF_PPM), gfx::D3DERR_INVALIDCALL);

    // A texture that cannot be locked (DEFAULT pool, no render target): failure, no file, and a
    // file that was there keeps its bytes.
    TexturePtr unlockable = act_.CreateTexture(2, 2, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT, 0, 1);
    ASSERT_TRUE(unlockable);
    for (std::uint32_t format : {ZQ4::D3DXIFF_BMP, ZQ4::D3DXIFF_PNG}) {
        SCOPED_TRACE(format);
        // A fresh path stays absent after the failure.
        EXPECT_EQ(act_.SaveTexture(dir_.Path("u.img").c_str(), unlockable, format), gfx::E_FAIL);
        dir_.Write("kept.img", "old");
        EXPECT_EQ(act_.SaveTexture(dir_.Path("kept.img").c_str(), unlockable, format), gfx::E_FAIL);
        EXPECT_EQ(dir_.Read("kept.img"), "old");
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Root())) ++files;
    EXPECT_EQ(files, 1u);  // kept.img only: no partial or temporary file
}

TEST_F(ActSaveTest, OtherFormatsGoThroughTheSaver) {
    // X8R8G8B8 as BMP: the saver writes alpha 255, the own writer would copy the byte.
    TexturePtr x = Filled(gfx::D3DFMT_X8R8G8B8, 2, 2, 0x12);
    ASSERT_EQ(act_.SaveTexture(dir_.Path("x.bmp").c_str(), x, ZQ4::D3DXIFF_BMP), gfx::D3D_OK);
    const std::string file = dir_.Read("x.bmp");
    ASSERT_EQ(file.size(), 70u);
    // Byte 57 is the fourth byte of the first stored pixel, 54 + 3: 0xFF, not the 0x12 that Filled
    // wrote.
    EXPECT_EQ(static_cast<std::uint8_t>(file[57]), 0xFF);
}

}  // namespace
