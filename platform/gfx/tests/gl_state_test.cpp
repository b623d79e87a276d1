// Pixel tests of the state translation on llvmpipe: blending, alpha test, stencil, culling under
// the layer's orientation, sampler addressing, fixed-function stages and shader constants.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "platform/gfx/tests/gl_fixture.h"

namespace gfx::test {
namespace {

using GlStateTest = GlTest;

TEST_F(GlStateTest, BlendModesFollowTheD3D9Formula) {
    UseTarget(4, 4);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    const BlendCase cases[] = {
        // The device context's modes 0-6 (without and with separate alpha), then more factors.
        {"replace", D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO, false, 1, 2, 1},
        {"alpha", D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, 1, 2, 1},
        {"add", D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, false, 1, 2, 1},
        {"subtract", D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, false, 1, 2, 1},
        {"multiply", D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, false, 1, 2, 1},
        {"keep", D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, false, 1, 2, 1},
        {"screen", D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, false, 1, 8, 2},
        {"screen separate", D3DBLENDOP_ADD, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, true, 1, D3DBLEND_INVDESTALPHA,
         D3DBLEND_ONE},
        {"alpha separate", D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 1, D3DBLEND_ONE,
         D3DBLEND_ZERO},
        {"dest colour", D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCCOLOR, false, 1, 2, 1},
        {"dest alpha", D3DBLENDOP_SUBTRACT, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, false, 1, 2, 1},
        {"max", D3DBLENDOP_MAX, D3DBLEND_ONE, D3DBLEND_ONE, true, D3DBLENDOP_MIN, D3DBLEND_ONE, D3DBLEND_ONE},
    };
    const std::uint32_t sources[] = {0x80C04020u, 0xFF20E0A0u};
    const std::uint32_t dests[] = {0x40206080u, 0xC0FF0010u};
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (const auto& b : cases) {
        dev_->SetRenderState(D3DRS_BLENDOP, b.op);
        dev_->SetRenderState(D3DRS_SRCBLEND, b.src);
        dev_->SetRenderState(D3DRS_DESTBLEND, b.dst);
        dev_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, b.separate);
        dev_->SetRenderState(D3DRS_BLENDOPALPHA, b.opAlpha);
        dev_->SetRenderState(D3DRS_SRCBLENDALPHA, b.srcAlpha);
        dev_->SetRenderState(D3DRS_DESTBLENDALPHA, b.dstAlpha);
        for (std::uint32_t src : sources)
            for (std::uint32_t dst : dests) {
                ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0), D3D_OK);
                DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, src);
                EXPECT_TRUE(Near(ReadTarget()[5], ExpectedBlend(b, src, dst), 1))
                    << b.name << std::hex << " src " << src << " dst " << dst;
            }
    }
}

TEST_F(GlStateTest, AlphaTestComparesTheAlphaByte) {
    UseTarget(4, 4);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    std::shared_ptr<PixelShader> ps;
    ASSERT_EQ(dev_->CreatePixelShader("void main() { oC0 = vD0; }", &ps, "diffuse"), D3D_OK);
    struct Case {
        std::uint32_t func, ref;
    } cases[] = {{D3DCMP_GREATER, 0}, {D3DCMP_GREATER, 128}, {D3DCMP_LESS, 128}, {D3DCMP_EQUAL, 127},
                 {D3DCMP_NOTEQUAL, 1}, {D3DCMP_GREATEREQUAL, 129}, {D3DCMP_NEVER, 0}, {D3DCMP_GREATER, 0x1FF}};
    const std::uint32_t alphas[] = {0, 1, 127, 128, 129, 255};
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    for (bool shader : {false, true}) {
        dev_->SetPixelShader(shader ? ps : nullptr);
        for (const auto& c : cases) {
            dev_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
            dev_->SetRenderState(D3DRS_ALPHAREF, c.ref);
            const std::uint32_t ref = c.ref & 0xFF;
            for (std::uint32_t a : alphas) {
                ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
                DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, a << 24 | 0x00FF00u);
                bool pass = false;
                switch (c.func) {
                case D3DCMP_GREATER: pass = a > ref; break;
                case D3DCMP_LESS: pass = a < ref; break;
                case D3DCMP_EQUAL: pass = a == ref; break;
                case D3DCMP_NOTEQUAL: pass = a != ref; break;
                case D3DCMP_GREATEREQUAL: pass = a >= ref; break;
                default: pass = false; break;
                }
                EXPECT_EQ(ReadTarget()[0], pass ? (a << 24 | 0x00FF00u) : 0xFF0000FFu)
                    << "shader " << shader << " func " << c.func << " ref " << c.ref << " alpha " << a;
            }
        }
    }
    // Off: everything passes.
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0x0000FF00u);
    EXPECT_EQ(ReadTarget()[0], 0x0000FF00u);
}

TEST_F(GlStateTest, StencilMaskWrittenInOneTargetCutsADrawInAnother) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    auto a = UseTarget(8, 8);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
    // Mask writer: the left half writes 5 where its alpha passes the test.
    dev_->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev_->SetRenderState(D3DRS_STENCILREF, 5);
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    DrawQuad(-0.5f, -0.5f, 3.5f, 7.5f, 0xFFFFFFFFu);
    DrawQuad(3.5f, -0.5f, 7.5f, 7.5f, 0x00FFFFFFu);  // alpha 0: discarded, no stencil write
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    auto b = UseTarget(8, 8);
    // Clearing colour leaves the stencil alone; clearing stencil alone leaves colour alone.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    struct Case {
        std::uint32_t func;
        bool leftDrawn, rightDrawn;
    } cases[] = {{D3DCMP_EQUAL, true, false}, {D3DCMP_NOTEQUAL, false, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
        dev_->SetRenderState(D3DRS_STENCILFUNC, c.func);
        DrawQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFF0000u);
        auto px = ReadTarget();
        EXPECT_EQ(px[8 * 4 + 1], c.leftDrawn ? 0xFFFF0000u : 0xFF000000u) << c.func;
        EXPECT_EQ(px[8 * 4 + 6], c.rightDrawn ? 0xFFFF0000u : 0xFF000000u) << c.func;
    }
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(ReadTarget()[8 * 4 + 6], 0xFFFF0000u);
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    DrawQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF0000FFu);  // stencil now 0 everywhere: nothing passes
    auto px = ReadTarget();
    EXPECT_EQ(px[8 * 4 + 1], 0xFF000000u);
    EXPECT_EQ(px[8 * 4 + 6], 0xFFFF0000u);
}

// Depth-stencil clears made while no draw tests against the surface wait for the first draw that
// does: they keep their order and rectangles, and cover the whole surface even when that draw's
// target is smaller than the one they were made in.
TEST_F(GlStateTest, DepthStencilClearsReachTheSurfaceWhenFirstTested) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    auto big = UseTarget(16, 16);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 7), D3D_OK);
    const RECT corner{0, 0, 8, 8};
    ASSERT_EQ(dev_->Clear(1, &corner, D3DCLEAR_STENCIL, 0, 1.0f, 3), D3D_OK);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF0000FFu);  // no stencil test: the clears wait
    dev_->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev_->SetRenderState(D3DRS_STENCILREF, 3);
    auto small = UseTarget(4, 4);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFF0000u);
    for (std::uint32_t p : ReadTarget()) EXPECT_EQ(p, 0xFFFF0000u);
    ASSERT_EQ(dev_->SetRenderTarget(0, big), D3D_OK);
    dev_->SetRenderState(D3DRS_STENCILREF, 7);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FF00u);
    const auto px = ReadTarget();
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(px[y * 16 + x], x < 8 && y < 8 ? 0xFF0000FFu : 0xFF00FF00u) << x << "," << y;
    dev_->SetRenderState(D3DRS_STENCILENABLE, 0);
}

// Colour clears of the back buffer wait for its next use: whatever uses it next sees them, in
// order, with their rectangles.
TEST_F(GlStateTest, BackBufferClearsShowWhereverTheBackBufferIsUsedNext) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    std::shared_ptr<Surface> backBuffer;
    dev_->GetRenderTarget(0, &backBuffer);
    std::shared_ptr<Texture> copy;
    ASSERT_EQ(dev_->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &copy),
              D3D_OK);
    std::shared_ptr<Surface> copySurface;
    copy->GetSurfaceLevel(0, &copySurface);
    const std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, grey = 0xFF808080u;
    // Red everywhere, then green over the top-left quarter, then (on the draw's way) a blue quad
    // over the middle; first an older clear both cover.
    auto expected = [&](std::uint32_t x, std::uint32_t y, bool drawn) {
        if (drawn && x >= 4 && x < 12 && y >= 4 && y < 12) return blue;
        return x < 8 && y < 8 ? green : red;
    };
    enum class Next { Present, Read, DrawElsewhereThenRead, Draw, Copy };
    // Present first: the window shows nothing of an earlier case.
    for (Next next : {Next::Present, Next::Read, Next::DrawElsewhereThenRead, Next::Draw, Next::Copy}) {
        SCOPED_TRACE(static_cast<int>(next));
        ASSERT_EQ(dev_->SetRenderTarget(0, backBuffer), D3D_OK);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0), D3D_OK);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, red, 1.0f, 0), D3D_OK);
        const RECT corner{0, 0, 8, 8};
        ASSERT_EQ(dev_->Clear(1, &corner, D3DCLEAR_TARGET, green, 1.0f, 0), D3D_OK);
        std::vector<std::uint32_t> px;
        switch (next) {
        case Next::Read:
            px = ReadSurface(backBuffer);
            break;
        case Next::DrawElsewhereThenRead:
            UseTarget(4, 4);
            DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, blue);
            px = ReadSurface(backBuffer);
            break;
        case Next::Draw:
            DrawQuad(3.5f, 3.5f, 11.5f, 11.5f, blue);
            px = ReadSurface(backBuffer);
            break;
        case Next::Copy: {
            const RECT whole{0, 0, kWidth, kHeight};
            ASSERT_EQ(dev_->StretchRect(backBuffer, &whole, copySurface, &whole, D3DTEXF_NONE), D3D_OK);
            px = ReadSurface(copySurface);
            break;
        }
        case Next::Present: {
            ASSERT_EQ(dev_->Present(), D3D_OK);
            std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
            ASSERT_TRUE(gfx::gl::ReadWindowPixels(*dev_, 0, 0, kWidth, kHeight, rgba.data()));
            // The window's row 0 is its bottom.
            for (std::uint32_t y = 0; y < kHeight; ++y)
                for (std::uint32_t x = 0; x < kWidth; ++x) {
                    const std::uint8_t* p = &rgba[(std::size_t{kHeight - 1 - y} * kWidth + x) * 4];
                    px.push_back(0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
                }
            break;
        }
        }
        ASSERT_EQ(px.size(), std::size_t{kWidth} * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                EXPECT_EQ(px[y * kWidth + x], expected(x, y, next == Next::Draw)) << x << "," << y;
    }
}

// The shared depth-stencil gets its storage from the first draw that tests against it; a clear
// made while the depth test is on (the device's default) still reaches it first, in the back
// buffer and in a render target larger than the back buffer made afterwards.
TEST_F(GlStateTest, SharedDepthMadeAtFirstTestKeepsEarlierClears) {
    std::shared_ptr<Surface> backBuffer;
    dev_->GetRenderTarget(0, &backBuffer);
    for (bool target : {false, true}) {
        if (target) UseTarget(kWidth * 2, kHeight * 2);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.5f, 0), D3D_OK);
        DrawQuad(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFF0000u, 0.75f);  // behind the cleared depth
        DrawQuad(0.5f, -0.5f, 2.5f, 0.5f, 0xFF00FF00u, 0.25f);   // in front
        auto px = ReadTarget();
        EXPECT_EQ(px[0], 0xFF000000u) << "target " << target;
        EXPECT_EQ(px[1], 0xFF00FF00u) << "target " << target;
        EXPECT_EQ(px[2], 0xFF00FF00u) << "target " << target;
        // Depth written by the first draw holds against the next one.
        DrawQuad(-0.5f, -0.5f, 2.5f, 0.5f, 0xFF0000FFu, 0.4f);
        px = ReadTarget();
        EXPECT_EQ(px[0], 0xFF0000FFu) << "target " << target;
        EXPECT_EQ(px[1], 0xFF00FF00u) << "target " << target;
    }
    ASSERT_EQ(dev_->SetRenderTarget(0, backBuffer), D3D_OK);
}

TEST_F(GlStateTest, CullModesKeepD3D9WindingInEveryTarget) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    dev_->SetFVF(0x44);
    // Clockwise on screen (y grows downwards), covering pixel (1, 1); and its mirror image.
    const TlVertex clockwise[3] = {{0, 0, 0, 1, 0xFFFFFFFFu}, {12, 0, 0, 1, 0xFFFFFFFFu}, {0, 12, 0, 1, 0xFFFFFFFFu}};
    const TlVertex counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
    struct Case {
        std::uint32_t cull;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    std::shared_ptr<Surface> backBuffer;
    dev_->GetRenderTarget(0, &backBuffer);
    for (bool target : {false, true}) {
        if (target)
            UseTarget(16, 16);
        else
            dev_->SetRenderTarget(0, backBuffer);
        for (const auto& c : cases) {
            dev_->SetRenderState(D3DRS_CULLMODE, c.cull);
            for (bool cw : {true, false}) {
                ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
                dev_->SetFVF(0x44);
                dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw ? clockwise : counter, sizeof(TlVertex));
                const bool drawn = cw ? c.clockwiseDrawn : c.counterDrawn;
                EXPECT_EQ(ReadTarget()[kWidth + 1], drawn ? 0xFFFFFFFFu : 0xFF000000u)
                    << "target " << target << " cull " << c.cull << " clockwise " << cw;
            }
        }
    }
}

TEST_F(GlStateTest, SamplersAddressFilterAndBorderAsD3D9) {
    auto target = UseTarget(12, 1);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    auto tex = MakeTexture(2, 1, {0xFFFF0000u, 0xFF00FF00u});
    dev_->SetTexture(0, tex);
    const std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, border = 0;
    struct Case {
        std::uint32_t address;
        std::uint32_t want[12];
    } cases[] = {
        // Pixel centres sample u = -0.875, -0.625, ..., 1.875.
        {D3DTADDRESS_WRAP, {red, red, green, green, red, red, green, green, red, red, green, green}},
        {D3DTADDRESS_CLAMP, {red, red, red, red, red, red, green, green, green, green, green, green}},
        {D3DTADDRESS_BORDER, {border, border, border, border, red, red, green, green, border, border, border, border}},
        {D3DTADDRESS_MIRRORONCE, {green, green, red, red, red, red, green, green, green, green, green, green}},
    };
    for (const auto& c : cases) {
        dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678u, 1.0f, 0), D3D_OK);
        TlTexVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, -1, 0}, {11.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 2, 0},
                            {-0.5f, 0.5f, 0, 1, 0xFFFFFFFFu, -1, 1}, {11.5f, 0.5f, 0, 1, 0xFFFFFFFFu, 2, 1}};
        dev_->SetFVF(0x144);
        dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlTexVertex));
        auto px = ReadTarget();
        for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], c.want[i]) << "address " << c.address << " pixel " << i;
    }
    // A mip filter on a one-level texture still samples it; GAUSSIANQUAD filters like LINEAR.
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    std::vector<std::uint32_t> results;
    for (std::uint32_t filter : {D3DTEXF_LINEAR, D3DTEXF_GAUSSIANQUAD}) {
        dev_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        DrawQuad(-0.5f, -0.5f, 11.5f, 0.5f, 0xFFFFFFFFu);
        auto px = ReadTarget();
        results.push_back(px[6]);
        EXPECT_NE(px[0], 0xFF000000u);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(GlStateTest, FixedFunctionStagesAndTransforms) {
    UseTarget(8, 8);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    auto tex = MakeTexture(1, 1, {0x80FF8040u});
    dev_->SetTexture(0, tex);
    struct Case {
        std::uint32_t colorOp, alphaOp;
        std::uint32_t want;
    } cases[] = {
        {D3DTOP_MODULATE, D3DTOP_SELECTARG1, 0x80804020u},   // the defaults: colour x diffuse, texture alpha
        {D3DTOP_MODULATE, D3DTOP_MODULATE, 0x40804020u},     // the act's alpha rule
        {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, 0x80FF8040u}, // texture colour, diffuse alpha
        {D3DTOP_DISABLE, D3DTOP_DISABLE, 0x80808080u},       // the diffuse colour
    };
    for (const auto& c : cases) {
        dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        DrawQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0x80808080u);
        EXPECT_TRUE(Near(ReadTarget()[0], c.want, 1)) << c.colorOp << "/" << c.alphaOp;
    }
    // No texture: TEXTURE reads white, so the default stage draws the diffuse colour.
    dev_->SetTexture(0, nullptr);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    DrawQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF336699u);
    EXPECT_EQ(ReadTarget()[9], 0xFF336699u);

    // Transformed vertices (FVF 0x4142): position x WORLD x VIEW x PROJECTION, row vectors.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    D3DMATRIX world, projection;
    world.m[3][0] = 0.5f;  // move right by a quarter of the target
    projection.m[0][0] = 0.5f;
    projection.m[1][1] = 0.5f;
    dev_->SetTransform(D3DTS_WORLD, &world);
    dev_->SetTransform(D3DTS_PROJECTION, &projection);
    struct V {
        float x, y, z, w;
        D3DCOLOR c;
        float u, v;
    } quad[4] = {{-1, 1, 0.5f, 1, 0xFF00FF00u, 0, 0}, {1, 1, 0.5f, 1, 0xFF00FF00u, 1, 0},
                 {-1, -1, 0.5f, 1, 0xFF00FF00u, 0, 1}, {1, -1, 0.5f, 1, 0xFF00FF00u, 1, 1}};
    ASSERT_EQ(dev_->SetFVF(0x4142), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    // x: (-1..1 + 0.5) x 0.5 = -0.25..0.75 -> pixels 3..6; y: 0.5..-0.5 -> rows 2..5.
    auto px = ReadTarget();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 3 && x <= 6 && y >= 2 && y <= 5;
            EXPECT_EQ(px[y * 8 + x], inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
}

// Vertex shader in the style of the engine's: row-vector matrix in c0-c3, colour in c4.
const char* const kMatrixVS = R"(
void main() {
    vec4 p = vec4(aPosition.xyz, 1.0);
    gl_Position = p.x * c[0] + p.y * c[1] + p.z * c[2] + p.w * c[3];
    vD0 = c[4];
    vT0 = aTexCoord0;
}
)";

// Position and one texture coordinate, depth testing off: the layout the shader tests draw with.
std::shared_ptr<VertexDeclaration> PositionTexLayout(Device& dev) {
    dev.SetRenderState(D3DRS_ZENABLE, 0);
    const D3DVERTEXELEMENT9 layout[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END};
    std::shared_ptr<VertexDeclaration> decl;
    EXPECT_EQ(dev.CreateVertexDeclaration(layout, &decl), D3D_OK);
    return decl;
}

TEST_F(GlStateTest, ShadersSeeTheConstantBanksAndMapTexelsExactly) {
    auto decl = PositionTexLayout(*dev_);
    ASSERT_TRUE(decl);
    std::shared_ptr<VertexShader> vs;
    std::shared_ptr<PixelShader> textured, constant, swizzled;
    ASSERT_EQ(dev_->CreateVertexShader(kMatrixVS, &vs, "matrix"), D3D_OK);
    ASSERT_EQ(dev_->CreatePixelShader("void main() { oC0 = texture(s0, vT0.xy) * vD0; }", &textured), D3D_OK);
    ASSERT_EQ(dev_->CreatePixelShader("void main() { oC0 = c[5]; }", &constant), D3D_OK);
    ASSERT_EQ(dev_->CreatePixelShader("void main() { oC0 = c[5].bgra; }", &swizzled), D3D_OK);

    // The pixel-to-clip matrix of the device context: x' = 2 (x - 0.5) / w - 1, y' = 1 - 2 (y - 0.5) / h.
    const float w = kWidth, h = kHeight;
    const float m[20] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 0.0001f, 0, -1 / w - 1, 1 + 1 / h, 0.5f, 1,
                         1, 1, 1, 1};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, m, 5), D3D_OK);
    std::vector<std::uint32_t> texels(kWidth * kHeight);
    for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | (i * 2654435761u >> 8);
    auto tex = MakeTexture(kWidth, kHeight, texels);
    dev_->SetTexture(0, tex);
    dev_->SetVertexDeclaration(decl);
    dev_->SetVertexShader(vs);
    dev_->SetPixelShader(textured);
    // The matrix carries D3D9's own half-pixel offset: a quad from 0 to w covers the pixels exactly.
    struct V {
        float x, y, z, u, v;
    } quad[4] = {{0, 0, 0, 0, 0}, {w, 0, 0, 1, 0}, {0, h, 0, 0, 1}, {w, h, 0, 1, 1}};
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    auto px = ReadTarget();
    for (std::uint32_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], texels[i]) << i;

    // A pixel constant set before a shader switch is seen by the next shader too.
    const float c5[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    dev_->SetPixelShaderConstantF(5, c5, 1);
    dev_->SetPixelShader(constant);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    EXPECT_TRUE(Near(ReadTarget()[0], 0xFFFF8000u, 1));
    dev_->SetPixelShader(swizzled);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    EXPECT_TRUE(Near(ReadTarget()[0], 0xFF0080FFu, 1));

    // Pre-transformed input bypasses the bound vertex shader.
    dev_->SetPixelShader(nullptr);
    dev_->SetTexture(0, nullptr);
    DrawQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFF123456u);
    EXPECT_EQ(ReadTarget()[0], 0xFF123456u);
    EXPECT_EQ(ReadTarget()[1], 0xFF0080FFu);
}

TEST_F(GlStateTest, ConstantsSurviveTheStreamingRingOutgrowingItself) {
    // A draw streaming more than a quarter of the first ring (256 KiB) makes the next draw replace
    // the ring; the constant banks bound in the old one must be bound in the new one.
    auto decl = PositionTexLayout(*dev_);
    ASSERT_TRUE(decl);
    std::shared_ptr<VertexShader> vs;
    std::shared_ptr<PixelShader> constant;
    ASSERT_EQ(dev_->CreateVertexShader(kMatrixVS, &vs, "matrix"), D3D_OK);
    ASSERT_EQ(dev_->CreatePixelShader("void main() { oC0 = c[5]; }", &constant), D3D_OK);
    const float w = kWidth, h = kHeight;
    const float m[20] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 0.0001f, 0, -1 / w - 1, 1 + 1 / h, 0.5f, 1,
                         1, 1, 1, 1};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, m, 5), D3D_OK);
    const float c5[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_EQ(dev_->SetPixelShaderConstantF(5, c5, 1), D3D_OK);
    dev_->SetVertexDeclaration(decl);
    dev_->SetVertexShader(vs);
    dev_->SetPixelShader(constant);
    struct V {
        float x, y, z, u, v;
    };
    // Two triangles covering the target, then degenerate ones: 120 KB in one block.
    std::vector<V> list(6000, V{0, 0, 0, 0, 0});
    const V corners[6] = {{0, 0, 0, 0, 0}, {w, 0, 0, 1, 0}, {0, h, 0, 0, 1},
                          {w, 0, 0, 1, 0}, {w, h, 0, 1, 1}, {0, h, 0, 0, 1}};
    std::copy(std::begin(corners), std::end(corners), list.begin());
    const V strip[4] = {{0, 0, 0, 0, 0}, {w, 0, 0, 1, 0}, {0, h, 0, 0, 1}, {w, h, 0, 1, 1}};
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2000, list.data(), sizeof(V)), D3D_OK);
        EXPECT_TRUE(Near(ReadTarget()[0], 0xFFFF8000u, 1)) << round;
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(V)), D3D_OK);
        EXPECT_TRUE(Near(ReadTarget()[kWidth * kHeight - 1], 0xFFFF8000u, 1)) << round;
    }
}

TEST_F(GlStateTest, BufferDrawsUseStreamsIndicesAndBaseVertex) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    std::shared_ptr<VertexBuffer> vb;
    std::shared_ptr<IndexBuffer> ib;
    ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(TlVertex), 0, 0, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    auto* v = static_cast<TlVertex*>(p);
    // Four junk vertices, then a quad over pixels (2..3, 2..3).
    for (int i = 0; i < 4; ++i) v[i] = {0, 0, 0, 1, 0xFFFF0000u};
    v[4] = {1.5f, 1.5f, 0, 1, 0xFF00FF00u};
    v[5] = {3.5f, 1.5f, 0, 1, 0xFF00FF00u};
    v[6] = {1.5f, 3.5f, 0, 1, 0xFF00FF00u};
    v[7] = {3.5f, 3.5f, 0, 1, 0xFF00FF00u};
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    const std::uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    dev_->SetFVF(0x44);
    dev_->SetStreamSource(0, vb, 0, sizeof(TlVertex));
    dev_->SetIndices(ib);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
    auto px = ReadTarget();
    EXPECT_EQ(px[2 * kWidth + 2], 0xFF00FF00u);
    EXPECT_EQ(px[3 * kWidth + 3], 0xFF00FF00u);
    EXPECT_EQ(px[1 * kWidth + 1], 0xFF000000u);
    EXPECT_EQ(px[4 * kWidth + 4], 0xFF000000u);
    // Changing the buffer after a draw is seen by the next draw.
    ASSERT_EQ(vb->Lock(4 * sizeof(TlVertex), 4 * sizeof(TlVertex), &p, 0), D3D_OK);
    for (int i = 0; i < 4; ++i) static_cast<TlVertex*>(p)[i].color = 0xFF0000FFu;
    vb->Unlock();
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    EXPECT_EQ(ReadTarget()[2 * kWidth + 2], 0xFF0000FFu);
}

}  // namespace
}  // namespace gfx::test
