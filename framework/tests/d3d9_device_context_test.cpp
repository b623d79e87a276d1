/*
 * These tests check the device context's state caches over a recording device. Each setter must
 * reach the device only when the value changes, and a state that is not cached is read back from
 * the device once after ResetStateCache. They also cover the built-in shader and input layout
 * tables and the untextured FillRect draw. Finally they check the pixel-to-clip matrix in c0 to c3
 * and the wrappers that follow the back buffer across a device reset.
 */
#include "framework/d3d9_device_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/d3d9_resource.h"
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"

namespace ZQ4 {
namespace {

using gfx::recording::Recorder;

class DeviceContextTest : public qvtest::RecordingDeviceFixture {
protected:
    // Clearing the recorder after start-up means each test counts only its own calls.
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));
        ctx_ = g_DeviceContext.get();
        recorder_->Clear();
    }
    void TearDown() override {
        StopRecordingDevice();
    }

    // RenderState and Sampler0 read the recording device's current values, not the context's
    // cache.
    std::uint32_t RenderState(std::uint32_t state) const { return device_->State().RenderState(state); }
    std::uint32_t Sampler0(std::uint32_t state) const { return device_->State().samplerStates[0][state]; }
    // The calls recorded since the last clear, clearing them so the next check starts empty.
    std::vector<std::string> TakeCalls() {
        auto calls = recorder_->CallStrings();
        recorder_->Clear();
        return calls;
    }
    std::shared_ptr<gfx::Texture> NewTexture() {
        std::shared_ptr<gfx::Texture> t;
        // The recorder is cleared after creation, so texture creation never counts as a binding
        // call.
        EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
                  gfx::D3D_OK);
        recorder_->Clear();
        return t;
    }

    D3D9DeviceContext* ctx_ = nullptr;
};

TEST_F(DeviceContextTest, BlendModesSetTheirStates) {
    using namespace gfx;
    struct Case {
        int mode;
        std::uint32_t op, src, dest, srcAlpha, destAlpha;
    } cases[] = {
        {0, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ZERO},
        {1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_ZERO},
        {2, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLEND_ZERO},
        {3, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLEND_ZERO},
        {4, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, D3DBLEND_ZERO},
        {5, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLEND_ZERO},
        {6, D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLEND_INVDESTALPHA, D3DBLEND_ONE},
        {0, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ZERO},  // leaving 6
    };
    for (const Case& c : cases) {
        ctx_->SetBlendMode(c.mode);
        EXPECT_EQ(ctx_->GetBlendMode(), c.mode);
        EXPECT_EQ(RenderState(D3DRS_BLENDOP), c.op) << c.mode;
        EXPECT_EQ(RenderState(D3DRS_SRCBLEND), c.src) << c.mode;
        EXPECT_EQ(RenderState(D3DRS_DESTBLEND), c.dest) << c.mode;
        EXPECT_EQ(RenderState(D3DRS_SRCBLENDALPHA), c.srcAlpha) << c.mode;
        EXPECT_EQ(RenderState(D3DRS_DESTBLENDALPHA), c.destAlpha) << c.mode;
    }
    // Blend modes never switch blending or separate alpha on or off.
    EXPECT_EQ(recorder_->Count("SetRenderState"), 3u * 8 + 2 + 2);
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(RenderState(D3DRS_SEPARATEALPHABLENDENABLE), 0u);
}

TEST_F(DeviceContextTest, BlendModeCache) {
    ctx_->SetBlendMode(1);
    ctx_->SetBlendMode(1);
    EXPECT_EQ(TakeCalls().size(), 3u) << "the same mode twice sets its states once";

    ctx_->SetBlendMode(6);
    TakeCalls();
    ctx_->SetBlendMode(1);
    // Leaving mode 6 restores the two alpha factors first, then sets the operation, source and
    // destination: five calls instead of three.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"SetRenderState(207, 2)", "SetRenderState(208, 1)",
                                                     "SetRenderState(171, 1)", "SetRenderState(19, 5)",
                                                     "SetRenderState(20, 6)"}));

    // A mode outside the table is cached and sets nothing.
    ctx_->SetBlendMode(9);
    // The second set of mode 9 matches the cached value, so still nothing is sent. The following
    // set of mode 1 must then send all three states because 9 set none.
    ctx_->SetBlendMode(9);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(ctx_->GetBlendMode(), 9);
    ctx_->SetBlendMode(1);
    EXPECT_EQ(TakeCalls().size(), 3u);

    ctx_->ResetStateCache();
    EXPECT_EQ(ctx_->GetBlendMode(), -1);
    // ResetStateCache itself writes two sampler-0 states and forgets the blend mode, which reads
    // as -1.
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"SetSamplerState(0, 1, 1)", "SetSamplerState(0, 2, 1)"}));
    ctx_->SetBlendMode(1);
    EXPECT_EQ(TakeCalls().size(), 3u) << "after ResetStateCache the next set reaches the device";
}

TEST_F(DeviceContextTest, SwitchesReadTheDeviceOnceAfterReset) {
    using Ctx = D3D9DeviceContext;
    struct Case {
        std::uint32_t state;
        std::function<bool(Ctx&)> get;
        std::function<void(Ctx&, bool)> set;
    } cases[] = {
        {gfx::D3DRS_ZENABLE, [](Ctx& x) { return x.IsZEnabled(); },
         [](Ctx& x, bool on) { x.SetZEnable(on); }},
        {gfx::D3DRS_ZWRITEENABLE, [](Ctx& x) { return x.IsZWriteEnabled(); },
         [](Ctx& x, bool on) { x.SetZWriteEnable(on); }},
        {gfx::D3DRS_ALPHATESTENABLE, [](Ctx& x) { return x.IsAlphaTestEnabled(); },
         [](Ctx& x, bool on) { x.SetAlphaTestEnable(on); }},
        {gfx::D3DRS_ALPHABLENDENABLE, [](Ctx& x) { return x.IsAlphaBlendEnabled(); },
         [](Ctx& x, bool on) { x.SetAlphaBlendEnable(on); }},
    };
    for (const Case& c : cases) {
        ctx_->ResetStateCache();
        device_->SetRenderState(c.state, 0);
        EXPECT_FALSE(c.get(*ctx_)) << c.state;
        // After the first read the cache answers, so a value written straight to the device stays
        // unseen until the next reset.
        device_->SetRenderState(c.state, 1);  // behind the cache's back, as the act library does
        EXPECT_FALSE(c.get(*ctx_)) << c.state << ": answered from the cache";
        ctx_->ResetStateCache();
        EXPECT_TRUE(c.get(*ctx_)) << c.state;

        TakeCalls();
        c.set(*ctx_, true);  // already known to be on
        EXPECT_TRUE(TakeCalls().empty()) << c.state;
        // Two sets of off send exactly one call, and the device then holds 0.
        c.set(*ctx_, false);
        c.set(*ctx_, false);
        EXPECT_EQ(TakeCalls(),
                  std::vector<std::string>{"SetRenderState(" + std::to_string(c.state) + ", 0)"});
        EXPECT_EQ(RenderState(c.state), 0u);
    }
}

TEST_F(DeviceContextTest, FilterTableSamplesIndexThreeAsLinear) {
    using namespace gfx;
    // Indices 0 to 3 set the magnification, minification and mip filters all alike; index 3 uses
    // linear filtering.
    const std::uint32_t expected[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_LINEAR};
    for (int index : {2, 0, 3, 1, 3}) {
        ctx_->SetTextureFilter(index);
        for (std::uint32_t state : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
            EXPECT_EQ(Sampler0(state), expected[index]) << index << " " << state;
        EXPECT_EQ(ctx_->GetTextureFilter(), index) << "the cached index stays as set";
        TakeCalls();
        ctx_->SetTextureFilter(index);
        EXPECT_TRUE(TakeCalls().empty()) << index;
    }
    // Out-of-range indices send nothing and leave the last index set, 3, in the cache.
    for (int bad : {-1, 4}) {
        ctx_->SetTextureFilter(bad);
        EXPECT_TRUE(TakeCalls().empty()) << bad;
        EXPECT_EQ(ctx_->GetTextureFilter(), 3);
    }

    // Not cached: the index is read back from sampler 0's magnification filter.
    struct Read {
        std::uint32_t mag;
        int index;
    } reads[] = {{D3DTEXF_NONE, 0},
                 {D3DTEXF_POINT, 1},
                 {D3DTEXF_LINEAR, 2},
                 {D3DTEXF_GAUSSIANQUAD, 3},
                 {D3DTEXF_ANISOTROPIC, -1}};
    for (const Read& r : reads) {
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, r.mag);
        ctx_->ResetStateCache();
        EXPECT_EQ(ctx_->GetTextureFilter(), r.index) << r.mag;
    }
}

TEST_F(DeviceContextTest, CullModeIndices) {
    using namespace gfx;
    // Cull indices 0, 1 and 2 stand for none, clockwise and counter-clockwise.
    const std::uint32_t modes[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
    for (int index : {1, 2, 0}) {
        ctx_->SetCullMode(index);
        EXPECT_EQ(RenderState(D3DRS_CULLMODE), modes[index]);
        TakeCalls();
        ctx_->SetCullMode(index);
        EXPECT_TRUE(TakeCalls().empty());
        // The device is changed directly to the next mode, and after the reset the getter must
        // report that one, not the cached index.
        device_->SetRenderState(D3DRS_CULLMODE, modes[(index + 1) % 3]);
        ctx_->ResetStateCache();
        EXPECT_EQ(ctx_->GetCullMode(), (index + 1) % 3);
    }
}

TEST_F(DeviceContextTest, BindingsReachTheDeviceOnlyWhenTheyChange) {
    auto texture = NewTexture();
    ctx_->SetTexture(0, texture);
    ctx_->SetTexture(0, texture);
    // Stage 8 lies beyond the cached stages, so this call changes nothing and the count stays at
    // one.
    ctx_->SetTexture(8, texture);  // beyond the cached stages: ignored
    EXPECT_EQ(recorder_->Count("SetTexture"), 1u);
    ctx_->ResetStateCache();
    ctx_->SetTexture(0, texture);
    EXPECT_EQ(recorder_->Count("SetTexture"), 2u);

    // "None" after a reset still reaches the device: something else may have bound a texture.
    ctx_->ResetStateCache();
    ctx_->SetTexture(0, nullptr);
    EXPECT_EQ(recorder_->Count("SetTexture"), 3u);
    std::shared_ptr<gfx::BaseTexture> bound;
    device_->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);

    recorder_->Clear();
    // Each of the three bindings is set twice but reaches the device once, so three calls in all.
    ctx_->SetVertexShader(BuiltinVertexShaders[9]);
    ctx_->SetVertexShader(BuiltinVertexShaders[9]);
    ctx_->SetPixelShader(BuiltinPixelShaders[11][0]);
    ctx_->SetPixelShader(BuiltinPixelShaders[11][0]);
    ctx_->SetInputLayout(BuiltinInputLayouts[0]);
    ctx_->SetInputLayout(BuiltinInputLayouts[0]);
    EXPECT_EQ(recorder_->Count("SetVertexShader") + recorder_->Count("SetPixelShader") +
                  recorder_->Count("SetVertexDeclaration"),
              3u);
    // The empty vertex-shader entry unbinds.
    ctx_->SetVertexShader(BuiltinVertexShaders[8]);
    std::shared_ptr<gfx::VertexShader> vs;
    device_->GetVertexShader(&vs);
    EXPECT_EQ(vs, nullptr);
}

TEST_F(DeviceContextTest, BuiltinTables) {
    for (int i = 0; i < kBuiltinVertexShaderCount; ++i)
        EXPECT_EQ(BuiltinVertexShaders[i] == nullptr, i == 8) << i;
    for (int i = 0; i < kBuiltinPixelShaderCount; ++i) {
        ASSERT_TRUE(BuiltinPixelShaders[i][0] && BuiltinPixelShaders[i][0]->Get()) << i;
        ASSERT_TRUE(BuiltinPixelShaders[i][1] && BuiltinPixelShaders[i][1]->Get()) << i;
        // Both variants of every pixel shader exist, and they are one object except at index 11.
        EXPECT_EQ(BuiltinPixelShaders[i][0] == BuiltinPixelShaders[i][1], i != 11) << i;
    }
    // Strides the drawing code uses with each layout (stream 0).
    const std::uint32_t stream0Bytes[] = {20, 20, 24, 12, 12};
    for (int i = 0; i < kBuiltinInputLayoutCount; ++i) {
        ASSERT_TRUE(BuiltinInputLayouts[i]) << i;
        std::uint32_t end = 0;
        for (const auto& a : BuiltinInputLayouts[i]->Get()->Attributes())
            if (a.stream == 0) end = std::max<std::uint32_t>(end, a.offset + a.bytes);
        EXPECT_EQ(end, stream0Bytes[i]) << i;
    }
    const auto& ring = BuiltinInputLayouts[2]->Get()->Attributes();
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring[1].location, gfx::kLocColor0);
    EXPECT_TRUE(ring[1].normalized);
    // Colour bytes are read as red, green, blue, alpha, not as a packed BGRA colour.
    EXPECT_FALSE(ring[1].bgra) << "the ring's colour bytes are red, green, blue, alpha";

    // Shutdown clears the context and the built-in tables.
    ShutdownDeviceContext();
    EXPECT_EQ(g_DeviceContext, nullptr);
    EXPECT_EQ(BuiltinPixelShaders[1][0], nullptr);
    EXPECT_EQ(BuiltinInputLayouts[0], nullptr);
}

TEST_F(DeviceContextTest, FillRectIsOpaqueBlackWhateverIsBound) {
    auto texture = NewTexture();
    ctx_->SetTexture(0, texture);
    ctx_->SetVertexShader(BuiltinVertexShaders[9]);
    ctx_->SetPixelShader(BuiltinPixelShaders[1][0]);
    ctx_->SetInputLayout(BuiltinInputLayouts[0]);
    ctx_->SetBlendMode(1);
    recorder_->Clear();

    ctx_->FillRect(0, 0, 1280, 40);
    // FillRect sets no render state, so blending and the rest stay as the caller left them.
    EXPECT_EQ(recorder_->Count("SetRenderState"), 0u) << "the caller's render states apply";
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(d.primitiveCount, 2u);
    // Each vertex holds a pre-transformed position (x, y, z, rhw) and a diffuse colour: 16 + 4 =
    // 20 bytes, and 4 vertices make 80 bytes.
    EXPECT_EQ(d.stride, 20u);
    EXPECT_EQ(d.fvf, gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE);
    EXPECT_EQ(d.textures[0], 0u);
    EXPECT_EQ(d.vertexShader, 0u);
    EXPECT_EQ(d.pixelShader, 0u);
    ASSERT_EQ(d.vertices.size(), 80u);
    // Strip order: top left, top right, bottom left, bottom right, giving two triangles over the
    // rectangle.
    const float corners[4][2] = {{0, 0}, {1280, 0}, {0, 40}, {1280, 40}};
    for (int v = 0; v < 4; ++v) {
        float xyzw[4];
        std::uint32_t colour;
        std::memcpy(xyzw, &d.vertices[v * 20], 16);
        std::memcpy(&colour, &d.vertices[v * 20 + 16], 4);
        EXPECT_EQ(xyzw[0], corners[v][0]);
        EXPECT_EQ(xyzw[1], corners[v][1]);
        EXPECT_EQ(xyzw[2], 0.0f);
        EXPECT_EQ(xyzw[3], 1.0f);
        EXPECT_EQ(colour, 0xFF000000u);
    }

    // The bar replaced the declaration and unbound the shaders: the next draw's bindings reach
    // the device again.
    recorder_->Clear();
    ctx_->SetInputLayout(BuiltinInputLayouts[0]);
    ctx_->SetVertexShader(BuiltinVertexShaders[9]);
    ctx_->SetPixelShader(BuiltinPixelShaders[1][0]);
    ctx_->SetTexture(0, texture);
    // All four bindings are sent again, so FillRect invalidated each cache it touched.
    EXPECT_EQ(TakeCalls().size(), 4u);
}

TEST_F(DeviceContextTest, PixelToClipMatrixInC0ToC3) {
    float rows[4][4];
    // Constants c0 to c3 hold the matrix, one row per register. The loop below multiplies a row
    // vector by it.
    device_->GetVertexShaderConstantF(0, &rows[0][0], 4);
    struct Case {
        float x, y, z;
        float cx, cy, cz;
    } cases[] = {
        {0.5f, 0.5f, 0.0f, -1.0f, 1.0f, 0.5f},
        {1280.5f, 720.5f, 100.0f, 1.0f, -1.0f, 0.51f},
        {640.5f, 360.5f, -50.0f, 0.0f, 0.0f, 0.495f},
    };
    for (const Case& c : cases) {
        const float p[4] = {c.x, c.y, c.z, 1.0f};
        float out[4] = {};
        for (int col = 0; col < 4; ++col)
            for (int r = 0; r < 4; ++r) out[col] += p[r] * rows[r][col];
        EXPECT_NEAR(out[0], c.cx, 1e-6f);
        EXPECT_NEAR(out[1], c.cy, 1e-6f);
        EXPECT_NEAR(out[2], c.cz, 1e-6f);
        EXPECT_NEAR(out[3], 1.0f, 1e-6f);
    }
}

TEST_F(DeviceContextTest, BackBufferSurfacesAndCurrentTarget) {
    std::shared_ptr<gfx::Surface> backBuffer, depth;
    device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    device_->GetDepthStencilSurface(&depth);
    ASSERT_TRUE(g_BackBufferTarget && g_BackBufferDepthStencil);
    EXPECT_EQ(g_BackBufferTarget->GetSurface(), backBuffer);
    EXPECT_EQ(g_BackBufferDepthStencil->GetSurface(), depth);

    auto target = CreateRenderTargetTexture(64, 32);
    ASSERT_TRUE(target);
    device_->SetRenderTarget(0, target->GetSurface());
    // A target bound directly on the device is still found, and the wrapper returned names that
    // surface.
    auto current = ctx_->GetCurrentRenderTarget();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetSurface(), target->GetSurface());

    // A reset while an engine target is bound: the back-buffer wrapper still names the back buffer.
    auto params = device_->GetPresentParameters();
    // Reset runs while the engine target is bound. The back-buffer wrapper must keep the back
    // buffer, and the depth wrapper must follow the device's depth surface after the reset.
    ASSERT_TRUE(device_->Reset(params));
    EXPECT_EQ(g_BackBufferTarget->GetSurface(), backBuffer);
    std::shared_ptr<gfx::Surface> depthAfter;
    device_->GetDepthStencilSurface(&depthAfter);
    EXPECT_EQ(g_BackBufferDepthStencil->GetSurface(), depthAfter);

    // The globals share ownership of the context.
    auto keep = g_BackBufferTarget;
    // The copy taken above still holds the wrapper after shutdown, and it still names the back
    // buffer.
    ShutdownDeviceContext();
    EXPECT_EQ(keep->GetSurface(), backBuffer);
}

}  // namespace
}  // namespace ZQ4
