// Pixel tests of the device context and its built-in shaders on the GL back end (llvmpipe through
// SDL's offscreen driver). Without a GL context they skip, unless GFX_REQUIRE_GL=1.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/maths.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "platform/gfx/gl/gl_device.h"

namespace ZQ4 {
namespace {

// Colour channels as floats in 0..1, used to compute the pixels a test expects.
struct Rgba {
    float r, g, b, a;
};

// 0xAARRGGBB <-> floats.
Rgba FromArgb(std::uint32_t c) {
    // Alpha is the top byte, so it needs no mask after the shift; 0x80336699 gives r 0.2, g 0.4, b
    // 0.6 and a about 0.502.
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}
std::uint32_t ToArgb(Rgba c) {
    auto byte = [](float v) {
        // Clamping before rounding makes out-of-range expected values saturate as the target does,
        // e.g. a reverse subtract below zero gives 0; 0.5 rounds to 128.
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

using testing::Near;

// Five floats, a 20-byte stride, as DrawQuad and DrawFullScreen submit them.
struct PosTex {  // built-in layout 0
    float x, y, z, u, v;
};
// The colour bytes sit in red, green, blue, alpha order in memory; VertexColourShaderReadsRedFirst
// checks that the first byte lands in red.
struct PosColourTex {  // built-in layout 2
    float x, y, z;
    std::uint8_t rgba[4];
    float u, v;
};

// Pixels (edges at integers) to clip space for a w x h target: what vertex shaders 0-4, 9 and 10
// receive as their view-projection.
MATRIX PixelToClip(float w, float h) {
    // Traced for w = 4: pixel x 0 becomes -0.5, then -0.25, then clip -1.25, and x 4 ends at 0.75,
    // so the range is shifted half a pixel left; z is scaled by 0.0001 and raised by 0.5.
    return MatrixTranslation(-0.5f, -0.5f, 0.0f) * MatrixScaling(2.0f / w, -2.0f / h, 0.0001f) *
           MatrixTranslation(-1.0f, 1.0f, 0.5f);
}

// Each test gets a 16 x 16 back buffer.
class DeviceContextGlTest : public testing::GlDeviceFixture {
protected:
    static constexpr std::uint32_t kSize = 16;  // back buffer

    void SetUp() override {
        StartDevice(kSize, "framework test");
        // A skipped or failed StartDevice leaves no device, and the context must not be touched
        // then.
        if (!device_ || HasFatalFailure()) return;
        ctx_ = g_DeviceContext.get();
        // Drops cached state from earlier tests so every setter below reaches the device; depth
        // testing off lets draws at any z pass.
        ctx_->ResetStateCache();
        ctx_->SetZEnable(false);
    }

    void TearDown() override {
        // StopDevice rather than StopDeviceCheckingErrors, so GL errors are not counted in these
        // tests.
        StopDevice();
    }

    // An engine render target, bound as render target 0 and cleared.
    std::shared_ptr<D3D9RenderTarget> Target(std::uint32_t w, std::uint32_t h, std::uint32_t clear = 0) {
        // Made by the engine's factory and bound as render target 0, so a later Read() returns its
        // pixels, not the back buffer's; the default clear of 0 is transparent black.
        auto target = CreateRenderTargetTexture(w, h);
        EXPECT_TRUE(target);
        EXPECT_EQ(device_->SetRenderTarget(0, target->GetSurface()), gfx::D3D_OK);
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, clear, 1.0f, 0), gfx::D3D_OK);
        return target;
    }

    // A one-level A8R8G8B8 managed texture, filled row by row at the locked pitch, which may
    // exceed w * 4; argb must hold at least w * h entries.
    std::shared_ptr<gfx::Texture> Texture(std::uint32_t w, std::uint32_t h,
                                          const std::vector<std::uint32_t>& argb) {
        std::shared_ptr<gfx::Texture> t;
        EXPECT_EQ(device_->CreateTexture(w, h, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
                  gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[std::size_t{y} * w],
                        w * 4);
        EXPECT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        return t;
    }

    // ASSERT inside a void helper returns only from the helper, so the test carries on after a
    // failed upload.
    void VSConstants(std::uint32_t first, const float* data, std::uint32_t count) {
        ASSERT_EQ(device_->SetVertexShaderConstantF(first, data, count), gfx::D3D_OK);
    }
    void PSConstants(std::uint32_t first, const float* data, std::uint32_t count) {
        ASSERT_EQ(device_->SetPixelShaderConstantF(first, data, count), gfx::D3D_OK);
    }
    // A matrix fills four consecutive float4 registers from first, copied from its 16 floats in
    // memory order.
    void VSMatrix(std::uint32_t first, const MATRIX& m) { VSConstants(first, &m.m[0][0], 4); }

    // vs, ps and layout index the built-in tables and are not range-checked here; member picks one
    // variant of the pixel shader.
    void Use(int vs, int ps, int layout, int member = 0) {
        ctx_->SetVertexShader(BuiltinVertexShaders[vs]);
        ctx_->SetPixelShader(BuiltinPixelShaders[ps][member]);
        ctx_->SetInputLayout(BuiltinInputLayouts[layout]);
    }

    // Layout 0 quad over the pixel rectangle, texture coordinates 0..1.
    void DrawQuad(float x0, float y0, float x1, float y1) {
        // Strip order top-left, top-right, bottom-left, bottom-right, so the two triangles cover
        // the rectangle at z 0.
        const PosTex v[4] = {{x0, y0, 0, 0, 0}, {x1, y0, 0, 1, 0}, {x0, y1, 0, 0, 1}, {x1, y1, 0, 1, 1}};
        ASSERT_EQ(device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, v, sizeof(PosTex)), gfx::D3D_OK);
    }
    // The bloom pass's full-screen quad (clip space), drawn as a fan.
    void DrawFullScreen() {
        // Clip-space corners, with v 0 at the top, cover the whole target whatever matrix is
        // bound.
        const PosTex v[4] = {
            {1, -1, 0.1f, 1, 1}, {-1, -1, 0.1f, 0, 1}, {-1, 1, 0.1f, 0, 0}, {1, 1, 0.1f, 1, 0}};
        ASSERT_EQ(device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLEFAN, 2, v, sizeof(PosTex)), gfx::D3D_OK);
    }

    // A MANAGED vertex buffer bound to the stream.
    template <typename T, std::size_t N>
    void Stream(std::uint32_t stream, const T (&vertices)[N]) {
        // sizeof vertices is the whole array, while the stream stride is one vertex; Lock with
        // offset and size 0 takes the whole buffer.
        std::shared_ptr<gfx::VertexBuffer> vb;
        ASSERT_EQ(device_->CreateVertexBuffer(sizeof vertices, 0, 0, gfx::D3DPOOL_MANAGED, &vb), gfx::D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &data, 0), gfx::D3D_OK);
        std::memcpy(data, vertices, sizeof vertices);
        ASSERT_EQ(vb->Unlock(), gfx::D3D_OK);
        ASSERT_EQ(device_->SetStreamSource(stream, vb, 0, sizeof(T)), gfx::D3D_OK);
    }

    // Points at g_DeviceContext; stays null when SetUp returned early.
    D3D9DeviceContext* ctx_ = nullptr;
};

// Context blend modes 0 to 6 are checked against modes[] by index, each result compared with the
// blend equation computed on the CPU, within 2 per channel.
TEST_F(DeviceContextGlTest, BlendModesAgainstTheBlendFormula) {
    using namespace gfx;
    // Row i holds the operation and factors SetBlendMode(i) is expected to select.
    struct Mode {
        std::uint32_t op, src, dest;
    } modes[] = {
        {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE},
    };
    // Without separate alpha the colour factors apply to alpha too (their alpha components).
    auto factor = [](std::uint32_t f, const float* s, const float* d, int c) {
        // c selects the channel; SRCALPHA and INVSRCALPHA use the source alpha for every channel,
        // alpha included.
        switch (f) {
            case D3DBLEND_ZERO:
                return 0.0f;
            case D3DBLEND_ONE:
                return 1.0f;
            case D3DBLEND_SRCCOLOR:
                return s[c];
            case D3DBLEND_SRCALPHA:
                return s[3];
            case D3DBLEND_INVSRCALPHA:
                return 1.0f - s[3];
            case D3DBLEND_INVDESTCOLOR:
                return 1.0f - d[c];
            default:
                // -100 marks a factor not handled here, so a new factor in the table yields an
                // expected value far from any real pixel.
                return -100.0f;
        }
    };
    // Destinations of half, full and zero alpha, so the destination-colour factor and the alpha
    // results vary.
    const std::uint32_t dests[] = {0x80336699u, 0xFFFFFFFFu, 0x00000000u};
    // As floats: 0.8, 0.4, 0.2 and 0.6.
    const std::uint8_t source[4] = {204, 102, 51, 153};  // red, green, blue, alpha
    const float white[4] = {1, 1, 1, 1};
    // c4 scales the vertex colour in shader 10 (see VertexColourShaderReadsRedFirst), so white
    // leaves the source colour as it is.
    VSConstants(4, white, 1);
    auto target = Target(4, 4);
    VSMatrix(0, PixelToClip(4, 4));
    for (std::uint32_t dest : dests)
        for (int mode = 0; mode <= 6; ++mode) {
            // Every mode and destination starts from a freshly cleared target.
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, dest, 1.0f, 0), D3D_OK);
            ctx_->SetAlphaBlendEnable(true);
            ctx_->SetBlendMode(mode);
            Use(10, 10, 2);
            PosColourTex v[4] = {
                {0, 0, 0, {}, 0, 0}, {4, 0, 0, {}, 1, 0}, {0, 4, 0, {}, 0, 1}, {4, 4, 0, {}, 1, 1}};
            for (auto& p : v) std::memcpy(p.rgba, source, 4);
            ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);

            const Rgba d = FromArgb(dest);
            const float s[4] = {source[0] / 255.0f, source[1] / 255.0f, source[2] / 255.0f,
                                source[3] / 255.0f};
            const float dv[4] = {d.r, d.g, d.b, d.a};
            float out[4];
            for (int c = 0; c < 4; ++c) {
                const float a = s[c] * factor(modes[mode].src, s, dv, c);
                const float b = dv[c] * factor(modes[mode].dest, s, dv, c);
                // REVSUBTRACT is destination minus source; only ADD and REVSUBTRACT appear in the
                // table. Mode 3 over white: red 1 - 0.8 * 0.6 = 0.52, which is 133.
                out[c] = modes[mode].op == D3DBLENDOP_ADD ? a + b : b - a;
            }
            const auto pixels = Read();
            // pixels[5] is (1, 1) of the 4 x 4 target, inside the quad and clear of its edges.
            EXPECT_TRUE(Near(pixels[5], ToArgb({out[0], out[1], out[2], out[3]}), 2))
                << "mode " << mode << " over 0x" << std::hex << dest;
        }
}

// With a half-transparent white texture and a texturing shader bound, the bar must still be opaque
// black in both replace and alpha blending.
TEST_F(DeviceContextGlTest, FillRectIsOpaqueBlackWhateverIsBound) {
    auto texture = Texture(1, 1, {0x80FFFFFFu});
    for (bool blend : {false, true}) {
        std::shared_ptr<gfx::Surface> backBuffer;
        // Read() reads render target 0, so the back buffer is bound again on each pass; FillRect's
        // coordinates are its 16 x 16 pixels.
        device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        device_->SetRenderTarget(0, backBuffer);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0), gfx::D3D_OK);
        ctx_->SetTexture(0, texture);
        Use(9, 1, 0);
        ctx_->SetAlphaBlendEnable(blend);
        ctx_->SetBlendMode(blend ? kBlendAlpha : kBlendReplace);

        ctx_->FillRect(0, 0, kSize, 4);
        const auto pixels = Read();
        // Pixel centres sit on the bar's edges: the top-left rule takes row 0 and leaves row 4.
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x)
                ASSERT_EQ(pixels[y * kSize + x], y < 4 ? 0xFF000000u : 0xFF808080u)
                    << x << "," << y << " " << blend;
    }
}

TEST_F(DeviceContextGlTest, SpriteShadersBothMembers) {
    const std::vector<std::uint32_t> texels = {0xFFFF0000u, 0x8000FF00u, 0x400000FFu, 0x00FFFFFFu};
    auto texture = Texture(2, 2, texels);
    const Rgba colour = {0.5f, 1.0f, 0.25f, 0.5f};
    auto target = Target(4, 4);
    VSMatrix(0, PixelToClip(4, 4));
    VSConstants(4, &colour.r, 1);
    ctx_->SetTexture(0, texture);
    ctx_->SetTextureFilter(1);
    for (int member : {0, 1}) {
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0, 1.0f, 0), gfx::D3D_OK);
        Use(9, 11, 0, member);
        DrawQuad(0, 0, 4, 4);
        const auto pixels = Read();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Each texel covers a 2 x 2 block, so pixel (x, y) expects texel (x / 2, y / 2).
                const Rgba t = FromArgb(texels[(y / 2) * 2 + x / 2]);
                // Member 0 multiplies texel and colour per channel, member 1 keeps the colour's
                // rgb with the texel's alpha; texel 0x8000FF00 under member 0 gives green 255 and
                // alpha 0.502 * 0.5, which is 64.
                const Rgba want = member == 0
                                      ? Rgba{t.r * colour.r, t.g * colour.g, t.b * colour.b, t.a * colour.a}
                                      : Rgba{colour.r, colour.g, colour.b, t.a};
                EXPECT_TRUE(Near(pixels[y * 4 + x], ToArgb(want))) << member << " " << x << "," << y;
            }
    }
}

// Bytes 255, 128, 0 times c4 (0.5, 0.5, 1, 1) give 128, 64, 0 with alpha 255, which is 0xFF804000;
// reading blue first would give 0xFF0040FF.
TEST_F(DeviceContextGlTest, VertexColourShaderReadsRedFirst) {
    const Rgba colour = {0.5f, 0.5f, 1.0f, 1.0f};
    auto target = Target(2, 2);
    VSMatrix(0, PixelToClip(2, 2));
    VSConstants(4, &colour.r, 1);
    Use(10, 10, 2);
    const PosColourTex v[4] = {{0, 0, 0, {255, 128, 0, 255}, 0, 0},
                               {2, 0, 0, {255, 128, 0, 255}, 1, 0},
                               {0, 2, 0, {255, 128, 0, 255}, 0, 1},
                               {2, 2, 0, {255, 128, 0, 255}, 1, 1}};
    ASSERT_EQ(device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), gfx::D3D_OK);
    for (std::uint32_t p : Read()) EXPECT_TRUE(Near(p, 0xFF804000u)) << std::hex << p;
}

// The quad is drawn at x 0..2, and the world matrix in c8 must move it to columns 2 and 3 while
// columns 0 and 1 keep the clear colour.
TEST_F(DeviceContextGlTest, WorldTimesViewProjectionShaders) {
    // mW moves the quad two pixels right; mVP maps pixels to clip space.
    auto texture = Texture(1, 1, {0x80C08040u});
    const Rgba diffuse = {0.5f, 1.0f, 0.5f, 1.0f};
    const std::uint32_t clear = 0xFF0000FFu;
    auto target = Target(4, 4, clear);
    VSMatrix(0, PixelToClip(4, 4));
    VSMatrix(8, MatrixTranslation(2, 0, 0));
    // Pixel shader register c0 holds the diffuse colour that every case multiplies in.
    PSConstants(0, &diffuse.r, 1);
    ctx_->SetTexture(0, texture);
    const Rgba t = FromArgb(0x80C08040u);
    const Rgba vertex = FromArgb(0xFF808080u);  // 128s
    // Pair 0 outputs diffuse alone, pair 1 texel times diffuse, pair 3 texel times vertex colour
    // times diffuse; diffuse green and alpha are 1, so only red and blue halve.
    struct Case {
        int vs, ps, layout;
        Rgba want;
    } cases[] = {
        {0, 0, 0, diffuse},
        {1, 1, 0, {t.r * 0.5f, t.g, t.b * 0.5f, t.a}},
        {3, 3, 2, {t.r * vertex.r * 0.5f, t.g * vertex.g, t.b * vertex.b * 0.5f, t.a * vertex.a}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, clear, 1.0f, 0), gfx::D3D_OK);
        Use(c.vs, c.ps, c.layout);
        // Layout 0 carries no vertex colour, so it uses DrawQuad; layout 2 draws the same
        // rectangle with grey vertices.
        if (c.layout == 0) {
            DrawQuad(0, 0, 2, 4);
        } else {
            const PosColourTex v[4] = {{0, 0, 0, {128, 128, 128, 255}, 0, 0},
                                       {2, 0, 0, {128, 128, 128, 255}, 1, 0},
                                       {0, 4, 0, {128, 128, 128, 255}, 0, 1},
                                       {2, 4, 0, {128, 128, 128, 255}, 1, 1}};
            ASSERT_EQ(device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), gfx::D3D_OK);
        }
        const auto pixels = Read();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(Near(pixels[y * 4 + x], x >= 2 ? ToArgb(c.want) : clear))
                    << "vs " << c.vs << " at " << x << "," << y;
    }
}

// The expected output is rgb (v - c12.x) * c12.y with alpha c11.x: greys 0, 0.4, 0.7 and 1 give 0,
// 0, about 0.40 and 1, with alpha 191.
TEST_F(DeviceContextGlTest, BrightPass) {
    const std::vector<std::uint32_t> greys = {0xFF000000u, 0xFF666666u, 0xFFB3B3B3u, 0xFFFFFFFFu};
    auto source = Texture(4, 1, greys);
    auto target = Target(4, 1);
    // The vertex shader receives the source size in c12.
    const float texSize[4] = {4, 1, 0, 0};
    const float alpha[4] = {0.75f, 0.5f, 0, 0};     // c11: (p2, threshold)
    const float luminance[4] = {0.5f, 2.0f, 0, 0};  // c12: (threshold, k)
    VSConstants(12, texSize, 1);
    PSConstants(11, alpha, 1);
    PSConstants(12, luminance, 1);
    ctx_->SetTexture(0, source);
    ctx_->SetTextureFilter(1);
    Use(5, 4, 0);
    // A full-screen quad, so all four pixels of the 4 x 1 target are drawn.
    DrawFullScreen();
    const auto pixels = Read();
    for (int x = 0; x < 4; ++x) {
        const float v = FromArgb(greys[x]).r;
        // Values below zero are clamped by ToArgb as the target saturates: 0x66 gives (0.4 - 0.5)
        // * 2 = -0.2, expected 0.
        const float bright = (v - 0.5f) * 2.0f;
        EXPECT_TRUE(Near(pixels[x], ToArgb({bright, bright, bright, 0.75f}))) << x;
    }
}

// The blur of an impulse: each pixel gathers weight i from the texels 2i + 1 to either side.
TEST_F(DeviceContextGlTest, BlurOfAnImpulse) {
    // The farthest tap, 15 texels from 15, stays inside 0..31, so every tap reads a real texel.
    constexpr int kLength = 32, kImpulse = 15;
    float g[8], sum = 0;
    // A Gaussian of sigma 4 at distance 2i + 1; sum counts each weight twice, once per side, so
    // the 16 taps add up to 1. For i = 0, exp(-1 / 32) is about 0.969 before normalising.
    for (int i = 0; i < 8; ++i) sum += 2 * (g[i] = std::exp(-0.5f * (2 * i + 1) * (2 * i + 1) / 16.0f));
    float weights[8];
    for (int i = 0; i < 8; ++i) weights[i] = g[i] / sum;
    // Eight floats fill two registers, c8 and c9.
    PSConstants(8, weights, 2);

    std::vector<std::uint32_t> line(kLength, 0xFF000000u);
    line[kImpulse] = 0xFFFFFFFFu;
    for (bool horizontal : {true, false}) {
        // The same 32 texels as a 32 x 1 or a 1 x 32 image, blurred by shader pair 6 and 5 across
        // or 7 and 6 down.
        const std::uint32_t w = horizontal ? kLength : 1, h = horizontal ? 1 : kLength;
        auto source = Texture(w, h, line);
        auto target = Target(w, h);
        const float texSize[4] = {static_cast<float>(w), static_cast<float>(h), 0, 0};
        // c10 gets 16 divided by the line's length along the blurred axis, 0.5 here, and 0 across
        // it.
        const float offset[4] = {horizontal ? 16.0f / w : 0.0f, horizontal ? 0.0f : 16.0f / h, 0, 0};
        VSConstants(12, texSize, 1);
        PSConstants(10, offset, 1);
        ctx_->SetTexture(0, source);
        ctx_->SetTextureFilter(1);
        // Clamp addressing stops taps past an end from wrapping to the other end.
        device_->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_CLAMP);
        device_->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, gfx::D3DTADDRESS_CLAMP);
        Use(horizontal ? 6 : 7, horizontal ? 5 : 6, 0);
        DrawFullScreen();
        const auto pixels = Read();
        for (int p = 0; p < kLength; ++p) {
            float want = 0;
            for (int i = 0; i < 8; ++i)
                if (std::abs(p - kImpulse) == 2 * i + 1) want = weights[i];
            EXPECT_TRUE(Near(pixels[p], ToArgb({want, want, want, 1.0f}))) << (horizontal ? "x " : "y ") << p;
        }
    }
}

// Pixel shaders 7, 8 and 9 add one, two or three level textures to the base.
TEST_F(DeviceContextGlTest, CompositeOfOneToThreeLevels) {
    const std::uint32_t base = 0x80332211u;
    const std::uint32_t levels[3] = {0xFF102030u, 0x00101010u, 0xFF201008u};
    std::shared_ptr<gfx::Texture> textures[4] = {Texture(1, 1, {base}), Texture(1, 1, {levels[0]}),
                                                 Texture(1, 1, {levels[1]}), Texture(1, 1, {levels[2]})};
    auto target = Target(2, 2);
    const float texSize[4] = {2, 2, 0, 0};
    // Only x is expected to count; the 9s in y, z and w would push any channel that used them far
    // off.
    const float weight[4] = {0.5f, 9, 9, 9};
    VSConstants(12, texSize, 1);
    PSConstants(8, weight, 1);
    for (int stage = 0; stage < 4; ++stage) ctx_->SetTexture(stage, textures[stage]);
    for (int n = 1; n <= 3; ++n) {
        Use(5, 6 + n, 0);
        DrawFullScreen();
        // Levels add rgb times 0.5 and leave alpha at the base's 0x80; level 1's zero alpha does
        // not mask its colour. With three levels red is 0.2 + 0.5 * 64 / 255, about 0.33, which is
        // 83.
        Rgba want = FromArgb(base);
        for (int i = 0; i < n; ++i) {
            const Rgba l = FromArgb(levels[i]);
            want.r += l.r * 0.5f;
            want.g += l.g * 0.5f;
            want.b += l.b * 0.5f;
        }
        for (std::uint32_t p : Read()) EXPECT_TRUE(Near(p, ToArgb(want))) << n;
    }
}

// Where the first texture's red + green is not positive, the second shows, scaled by its blue.
TEST_F(DeviceContextGlTest, TwoTextureMaskShader) {
    // Stream 0 carries positions with the first texture coordinates; stream 1 carries the second
    // coordinates.
    struct Xyz {
        float x, y, z, u, v;
    };
    struct Uv {
        float u, v;
    };
    const Xyz quad[4] = {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {2, 1, 0, 1, 1}};
    const Uv second[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Pixel 0 samples blue only, so red + green is 0 and the second texture shows; pixel 1 samples
    // red, which passes.
    auto first = Texture(2, 1, {0xFF0000FFu, 0xFFFF0000u});  // blue only, then red
    auto other = Texture(1, 1, {0xFF6699CCu});
    const Rgba diffuse = {1.0f, 1.0f, 0.5f, 1.0f};
    auto target = Target(2, 1);
    VSMatrix(0, PixelToClip(2, 1));
    // An identity world, so the quad stays at x 0..2.
    VSMatrix(8, MATRIX::Identity());
    PSConstants(0, &diffuse.r, 1);
    ctx_->SetTexture(0, first);
    ctx_->SetTexture(1, other);
    ctx_->SetTextureFilter(1);
    Use(2, 2, 1);
    Stream(0, quad);
    Stream(1, second);
    ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLESTRIP, 0, 2), gfx::D3D_OK);
    const auto pixels = Read();
    const Rgba b = FromArgb(0xFF6699CCu);
    const float blue = 0.5f;  // the first texture's blue x diffuse blue
    // The second texel times 0.5, with blue also halved by the diffuse blue; 0x66 gives 0.4 * 0.5,
    // which is 51, and alpha is 0.5.
    EXPECT_TRUE(Near(pixels[0], ToArgb({b.r * blue, b.g * blue, b.b * 0.5f * blue, blue})));
    // The first texel shows as it is: diffuse red and green are 1, and its blue is 0.
    EXPECT_TRUE(Near(pixels[1], 0xFFFF0000u));
}

// Bones from c15, four registers each; the fourth weight is 1 minus the other three.
TEST_F(DeviceContextGlTest, SkinningMovesByTheWeightedBones) {
    struct Xyz {
        float x, y, z;
    };
    struct Uv {
        float u, v;
    };
    // Three float weights then four index bytes, 16 bytes per vertex.
    struct Blend {
        float w[3];
        std::uint8_t index[4];
    };
    const Xyz quad[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
    const Uv uv[4] = {};
    const Rgba colour = {1, 1, 1, 1};
    auto target = Target(4, 4);
    VSMatrix(0, PixelToClip(4, 4));
    const MATRIX bones[4] = {MATRIX::Identity(), MatrixTranslation(2, 0, 0), MatrixTranslation(0, 2, 0),
                             MatrixTranslation(2, 2, 0)};
    // Bone i fills c15 + 4i: c15, c19, c23 and c27.
    for (int i = 0; i < 4; ++i) VSMatrix(15 + 4 * i, bones[i]);
    PSConstants(0, &colour.r, 1);
    struct Case {
        Blend blend;
        // Bone 1 alone moves the block 2 right; half bone 1 and half bone 2 move it to (1, 1);
        // zero weights leave the whole fourth weight to bone 3 at (2, 2).
        int x0, y0;  // where the 2 x 2 block lands
    } cases[] = {
        {{{1, 0, 0}, {1, 0, 0, 0}}, 2, 0},
        {{{0.5f, 0.5f, 0}, {1, 2, 0, 0}}, 1, 1},
        {{{0, 0, 0}, {0, 0, 0, 3}}, 2, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0, 1.0f, 0), gfx::D3D_OK);
        // Every vertex has the same weights, so the quad moves without changing shape.
        const Blend blends[4] = {c.blend, c.blend, c.blend, c.blend};
        Use(4, 0, 4);
        Stream(0, quad);
        Stream(1, uv);
        Stream(2, blends);
        ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLESTRIP, 0, 2), gfx::D3D_OK);
        const auto pixels = Read();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool inside = x >= c.x0 && x < c.x0 + 2 && y >= c.y0 && y < c.y0 + 2;
                // Exact equality: the block must be pure white and all else the cleared 0.
                EXPECT_EQ(pixels[y * 4 + x], inside ? 0xFFFFFFFFu : 0u)
                    << c.x0 << "," << c.y0 << " at " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace ZQ4
