// Pixel tests of the GL back end on llvmpipe: clears, orientation, half-pixel mapping, render
// targets and texture formats.
#include <array>

#include "platform/gfx/format.h"
#include "platform/gfx/tests/gl_fixture.h"

namespace gfx::test {
namespace {

// Each colour clears target, depth and stencil. The back buffer always reads alpha FF, whatever
// alpha was asked for, so 0x00FF0000 reads 0xFFFF0000 and 0x80000000 reads opaque black.
TEST_F(GlTest, ClearFillsTheViewportAndTheBackBufferStaysOpaque) {
    const D3DCOLOR colours[] = {0xFF336699u, 0x00FF0000u, 0x80000000u};
    for (D3DCOLOR c : colours) {
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, c, 1.0f, 0), D3D_OK);
        for (std::uint32_t p : ReadTarget()) ASSERT_EQ(p, c | 0xFF000000u);
    }
    // Rectangles clear only themselves.
    RECT r{2, 3, 5, 4};
    // RECT is left, top, right, bottom with right and bottom exclusive, so {2, 3, 5, 4} covers x
    // 2..4 on row 3 only. Every other pixel keeps the last full clear, 0x80000000, which reads as
    // 0xFF000000.
    ASSERT_EQ(dev_->Clear(1, &r, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    auto px = ReadTarget();
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= 2 && x < 5 && y == 3;
            ASSERT_EQ(px[y * kWidth + x], inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }
}

// The quad spans pixel 0's centre and no other, so only pixel 0 may turn red; pixel 1 and pixel
// kWidth, the one directly below, must stay black.
TEST_F(GlTest, QuadOverPixelZeroLandsInTheTopRowAndPresentFlips) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    DrawQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFF0000u);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    auto px = ReadTarget();
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFF000000u);
    EXPECT_EQ(px[kWidth], 0xFF000000u);
    ASSERT_EQ(dev_->Present(), D3D_OK);
    // The window's framebuffer has its row 0 at the bottom.
    std::uint8_t rgba[4] = {};
    // Row kHeight - 1 of the window is the picture's top row, so it must be red, while window row
    // 0 must be black.
    ASSERT_TRUE(gfx::gl::ReadWindowPixels(*dev_, 0, kHeight - 1, 1, 1, rgba));
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    ASSERT_TRUE(gfx::gl::ReadWindowPixels(*dev_, 0, 0, 1, 1, rgba));
    EXPECT_EQ(rgba[0], 0);
}

TEST_F(GlTest, TexturesMapTexelExactlyOnPixelsWithPointAndLinear) {
    // Each texel's channels come from its index: i * 37 for red, i * 11 + 5 for green and 255 - i
    // for blue, low bytes only. Neighbouring texels therefore differ, and a shift of one texel
    // fails.
    std::vector<std::uint32_t> texels(kWidth * kHeight);
    for (std::uint32_t i = 0; i < texels.size(); ++i)
        texels[i] = 0xFF000000u | ((i * 37u) & 0xFF) << 16 | ((i * 11u + 5u) & 0xFF) << 8 | ((255u - i) & 0xFF);
    auto tex = MakeTexture(kWidth, kHeight, texels);
    ASSERT_EQ(dev_->SetTexture(0, tex), D3D_OK);
    // The quad covers the whole target at the texture's size, so each pixel centre falls on a
    // texel centre. LINEAR must then match POINT, within the looser tolerance Near is given for
    // LINEAR.
    for (std::uint32_t filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        dev_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        DrawQuad(-0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFFu);
        auto px = ReadTarget();
        for (std::uint32_t i = 0; i < px.size(); ++i) ASSERT_TRUE(Near(px[i], texels[i], filter == D3DTEXF_LINEAR)) << i;
    }
}

// Blending ONE, ONE adds the colours, and depth is off so the second quad is not rejected. A pixel
// drawn twice would read 0x808080 and a gap would stay black, so only an exactly shared edge gives
// 0x404040 everywhere. The edge at 6.5 puts column 6 in the first quad and column 7 in the second.
TEST_F(GlTest, QuadsSharingAnEdgeLeaveNoGapAndNoDoublePixel) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    DrawQuad(-0.5f, -0.5f, 6.5f, kHeight - 0.5f, 0xFF404040u);
    DrawQuad(6.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFF404040u);
    for (std::uint32_t p : ReadTarget()) ASSERT_EQ(p, 0xFF404040u);
}

TEST_F(GlTest, RenderToTextureThenSampleKeepsOrientation) {
    std::shared_ptr<Texture> rt;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
    std::shared_ptr<Surface> rtSurface, backBuffer;
    rt->GetSurfaceLevel(0, &rtSurface);
    dev_->GetRenderTarget(0, &backBuffer);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);

    // SetRenderTarget resets the viewport to the new target's 4x4 size, which the next lines
    // check.
    ASSERT_EQ(dev_->SetRenderTarget(0, rtSurface), D3D_OK);
    D3DVIEWPORT9 vp;
    dev_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 4u);
    EXPECT_EQ(vp.Height, 4u);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
    DrawQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFF0000u);
    // Locking a render target reads it back on the GL thread.
    D3DLOCKED_RECT lr;
    // Row 0 of the locked bits is the top row, and only its texel 0 was covered by the red quad.
    ASSERT_EQ(rt->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto* row0 = static_cast<std::uint32_t*>(lr.pBits);
    EXPECT_EQ(row0[0], 0xFFFF0000u);
    EXPECT_EQ(row0[1], 0xFF0000FFu);
    ASSERT_EQ(rt->UnlockRect(0), D3D_OK);

    ASSERT_EQ(dev_->SetRenderTarget(0, backBuffer), D3D_OK);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->SetTexture(0, rt), D3D_OK);
    // Drawn 4x4 in the back buffer's corner, the texture must land unflipped: red at (0, 0) with
    // blue beside and below it, while column 4, outside the quad, keeps the cleared black.
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFFu);
    auto px = ReadTarget();
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFF0000FFu);
    EXPECT_EQ(px[kWidth], 0xFF0000FFu);
    EXPECT_EQ(px[4], 0xFF000000u);
}

// Reference decoders of the test: 0xAARRGGBB texels of one 4x4 block. DXT1 has a three-colour
// mode (index 3 transparent black) when c0 <= c1; DXT2-5 colour blocks always have four colours.
std::array<std::uint32_t, 16> DecodeColourBlock(const std::uint8_t* b, bool threeColourMode) {
    // The two end points are little-endian 5:6:5 colours.
    const std::uint16_t c0 = static_cast<std::uint16_t>(b[0] | b[1] << 8), c1 = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    // Widens each channel to 8 bits by repeating its top bits: red 31 becomes 248 | 7 = 255, and 0
    // stays 0.
    auto expand = [](std::uint16_t c, int out[3]) {
        const int r = c >> 11 & 31, g = c >> 5 & 63, bl = c & 31;
        out[0] = r << 3 | r >> 2;
        out[1] = g << 2 | g >> 4;
        out[2] = bl << 3 | bl >> 2;
    };
    int p[4][3];
    std::uint32_t alpha[4] = {255, 255, 255, 255};
    expand(c0, p[0]);
    expand(c1, p[1]);
    // Equal end points also select three-colour mode.
    const bool three = threeColourMode && c0 <= c1;
    for (int k = 0; k < 3; ++k) {
        if (!three) {
            // Integer division truncates: end points 255 and 0 give 170 and 85.
            p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
            p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
        } else {
            p[2][k] = (p[0][k] + p[1][k]) / 2;
            p[3][k] = 0;
        }
    }
    if (three) alpha[3] = 0;
    std::array<std::uint32_t, 16> out{};
    for (int i = 0; i < 16; ++i) {
        // Bytes 4..7 hold one row each, two bits per texel, with the leftmost texel in the low
        // bits: texel 6 (row 1, column 2) reads bits 4..5 of byte 5.
        const int index = b[4 + i / 4] >> (2 * (i % 4)) & 3;
        out[i] = alpha[index] << 24 | static_cast<std::uint32_t>(p[index][0]) << 16 |
                 static_cast<std::uint32_t>(p[index][1]) << 8 | static_cast<std::uint32_t>(p[index][2]);
    }
    return out;
}

// A DXT3 or DXT5 block: its alpha half, then a colour block.
std::array<std::uint32_t, 16> DecodeAlphaBlock(D3DFORMAT format, const std::uint8_t* b) {
    // The colour half starts at byte 8 and is decoded in four-colour mode, whatever the values of
    // c0 and c1.
    auto out = DecodeColourBlock(b + 8, false);
    std::uint64_t bits = 0;
    // Packs bytes 2..7 into 48 bits holding sixteen 3-bit indices, with texel 0 in the lowest
    // bits.
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t{b[2 + i]} << (8 * i);
    const int a0 = b[0], a1 = b[1];
    for (int i = 0; i < 16; ++i) {
        int a;
        if (format == D3DFMT_DXT3) {
            // Each byte holds two 4-bit alphas, low nibble first; multiplying by 17 maps 15 to
            // 255.
            a = (b[i / 2] >> (4 * (i % 2)) & 15) * 17;
        } else {
            const int index = static_cast<int>(bits >> (3 * i) & 7);
            // With the test's end points 240 and 16, index 2 gives (6 * 240 + 16) / 7 = 208. With
            // 32 and 200 (a0 <= a1), index 2 gives (4 * 32 + 200) / 5 = 65 after truncation, and
            // indices 6 and 7 give 0 and 255.
            if (index < 2) a = index == 0 ? a0 : a1;
            else if (a0 > a1) a = ((8 - index) * a0 + (index - 1) * a1) / 7;
            else if (index < 6) a = ((6 - index) * a0 + (index - 1) * a1) / 5;
            else a = index == 6 ? 0 : 255;
        }
        out[i] = (out[i] & 0x00FFFFFFu) | static_cast<std::uint32_t>(a) << 24;
    }
    return out;
}

// Both format tests share CheckTextureFormats; the second one restarts the device before calling
// it.
class GlFormatTest : public GlTest {
protected:
    void CheckTextureFormats();
};

// Every format drawn 1:1 from an 8 x 4 texture of two blocks (or 32 texels).
void GlFormatTest::CheckTextureFormats() {
    // An A8R8G8B8 target the same size as the texture keeps alpha, unlike the back buffer, so the
    // transparent texels of A1R5G5B5 and DXT1 can be checked.
    std::shared_ptr<Texture> rt;
    ASSERT_EQ(dev_->CreateTexture(8, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
    std::shared_ptr<Surface> target;
    rt->GetSurfaceLevel(0, &target);
    dev_->SetRenderTarget(0, target);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);

    // Colour blocks: four-colour mode (c0 > c1), then c0 < c1 with every index: three-colour
    // mode with transparent index 3 in DXT1, four colours in DXT3 and DXT5.
    const std::uint8_t colour[2][8] = {{0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1},
                                       {0x1F, 0x00, 0xE0, 0x07, 0xFF, 0x00, 0xAA, 0x55}};
    // Alpha halves: DXT3 nibbles 0..15, then all 15; DXT5 eight-step (a0 > a1) and six-step
    // (a0 <= a1, indices 6 and 7 are 0 and 255) end points, indices 0..7 twice.
    const std::uint8_t explicitAlpha[2][8] = {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
                                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    const std::uint8_t indices[6] = {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};  // 0, 1, ..., 7, 0, ..., 7
    std::uint8_t interpolatedAlpha[2][8] = {{240, 16}, {32, 200}};
    for (auto& a : interpolatedAlpha) std::memcpy(a + 2, indices, 6);

    struct Case {
        D3DFORMAT format;
        std::vector<std::uint8_t> bytes;  // level 0 of an 8 x 4 texture, rows top first
        std::vector<std::uint32_t> want;  // 8 x 4 texels
        int tolerance;
    };
    std::vector<Case> cases;
    // Builds one case from two blocks: each block's optional alpha half followed by its colour
    // half. The expected texels come from the reference decoders, and only DXT1 decodes in
    // three-colour mode. Tolerance 1 allows small rounding differences.
    auto blocks = [&](D3DFORMAT format, const std::uint8_t (*alpha)[8]) {
        Case c{format, {}, std::vector<std::uint32_t>(32), 1};
        for (int k = 0; k < 2; ++k) {
            if (alpha) c.bytes.insert(c.bytes.end(), alpha[k], alpha[k] + 8);
            c.bytes.insert(c.bytes.end(), colour[k], colour[k] + 8);
        }
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* block = c.bytes.data() + k * (alpha ? 16 : 8);
            auto texels = alpha ? DecodeAlphaBlock(format, block) : DecodeColourBlock(block, true);
            // Block k fills columns 4k..4k+3: texel 5 of block 1 is row 1, column 1, which is
            // index 8 + 4 + 1 = 13.
            for (int i = 0; i < 16; ++i) c.want[(i / 4) * 8 + 4 * k + i % 4] = texels[i];
        }
        cases.push_back(c);
    };
    blocks(D3DFMT_DXT1, nullptr);
    blocks(D3DFMT_DXT3, explicitAlpha);
    blocks(D3DFMT_DXT5, interpolatedAlpha);
    {
        // Alpha byte 0 in X8R8G8B8 must still read as opaque.
        Case c{D3DFMT_X8R8G8B8, std::vector<std::uint8_t>(8 * 4 * 4), std::vector<std::uint32_t>(32), 0};
        for (int i = 0; i < 32; ++i) {
            const std::uint32_t v = 0x00102030u + static_cast<std::uint32_t>(i);  // alpha byte 0
            std::memcpy(&c.bytes[i * 4], &v, 4);
            c.want[i] = v | 0xFF000000u;
        }
        cases.push_back(c);
    }
    {
        Case c{D3DFMT_A1R5G5B5, std::vector<std::uint8_t>(8 * 4 * 2), std::vector<std::uint32_t>(32), 0};
        const std::uint16_t values[4] = {0x7C00, 0x83E0, 0x801F, 0x0000};
        // The top bit is alpha: 0x7C00 is full red with alpha 0, 0x83E0 is opaque green and 0x801F
        // is opaque blue.
        const std::uint32_t want[4] = {0x00FF0000u, 0xFF00FF00u, 0xFF0000FFu, 0};
        for (int i = 0; i < 32; ++i) {
            std::memcpy(&c.bytes[i * 2], &values[i % 4], 2);
            c.want[i] = want[i % 4];
        }
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        std::shared_ptr<Texture> tex;
        ASSERT_EQ(dev_->CreateTexture(8, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // A DXT pitch spans one row of 4x4 blocks, so a single pitch holds all four texel rows: 2
        // * 8 = 16 bytes for DXT1, 32 for DXT3 and DXT5. Uncompressed formats need four pitches, 8
        // * 4 * 4 = 128 bytes for X8R8G8B8.
        ASSERT_EQ(static_cast<std::size_t>(lr.Pitch) * (IsDxt(c.format) ? 1 : 4), c.bytes.size());
        std::memcpy(lr.pBits, c.bytes.data(), c.bytes.size());
        ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        EXPECT_EQ(tex->Format(), c.format);
        dev_->SetTexture(0, tex);
        // An odd clear colour makes any pixel the quad misses fail the check.
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678u, 1.0f, 0), D3D_OK);
        DrawQuad(-0.5f, -0.5f, 7.5f, 3.5f, 0xFFFFFFFFu);
        auto px = ReadSurface(target);
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(Near(px[i], c.want[i], c.tolerance)) << c.format << " texel " << i;
    }
}

TEST_F(GlFormatTest, TextureFormatsDecodeAsD3D9) {
    CheckTextureFormats();
}

// Where the driver has no S3TC, DXT levels are decoded on the CPU and look the same.
TEST_F(GlFormatTest, TextureFormatsDecodeAsD3D9WithDxtDecodedOnTheCpu) {
    // The option makes the device take the CPU decode path, and the same expectations must still
    // hold.
    DeviceOptions options;
    options.decodeDxtOnCpu = true;
    RestartDevice(options);
    CheckTextureFormats();
}

TEST_F(GlTest, CopiesBetweenSurfacesAndTextures) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
    // Pixels 0 and 1 of row 0 are red, and every other pixel is 0x102030.
    RECT corner{0, 0, 2, 1};
    ASSERT_EQ(dev_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
    std::shared_ptr<Surface> backBuffer;
    dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);

    // Back buffer -> render target and -> MANAGED texture (the screenshot's path): opaque, no flip.
    std::shared_ptr<Texture> rt, managed;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    std::shared_ptr<Surface> rtSurface, managedSurface;
    rt->GetSurfaceLevel(0, &rtSurface);
    managed->GetSurfaceLevel(0, &managedSurface);
    RECT r{0, 0, 4, 4};
    // Source and destination rectangles are the same size. px[1] must be red and px[4] (row 1,
    // column 0) background, which shows the rows are not flipped.
    ASSERT_EQ(dev_->StretchRect(backBuffer, &r, rtSurface, &r, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(dev_->StretchRect(backBuffer, &r, managedSurface, &r, D3DTEXF_NONE), D3D_OK);
    auto px = ReadSurface(rtSurface);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    EXPECT_EQ(px[2], 0xFF102030u);
    EXPECT_EQ(px[4], 0xFF102030u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<std::uint32_t*>(lr.pBits)[1], 0xFFFF0000u);
    EXPECT_EQ(static_cast<std::uint32_t*>(lr.pBits)[4], 0xFF102030u);
    managed->UnlockRect(0);

    // SYSTEMMEM -> DEFAULT with UpdateTexture, then drawn.
    std::shared_ptr<Texture> staging, target;
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
    // A DEFAULT texture created with usage 0 refuses LockRect; data reaches it through
    // UpdateTexture instead.
    EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(staging->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const std::uint32_t texels[4] = {0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFFFF00FFu};
    // Copies each 8-byte row at its own Pitch, which may be larger than 8.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
    staging->UnlockRect(0);
    // Marks the whole level dirty so that UpdateTexture copies all of it.
    staging->AddDirtyRect(nullptr);
    ASSERT_EQ(dev_->UpdateTexture(staging, target), D3D_OK);
    // The reverse direction, DEFAULT into SYSTEMMEM, is rejected.
    EXPECT_EQ(dev_->UpdateTexture(target, staging), D3DERR_INVALIDCALL);
    dev_->SetTexture(0, target);
    DrawQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFFu);
    px = ReadTarget();
    EXPECT_EQ(px[0], texels[0]);
    EXPECT_EQ(px[1], texels[1]);
    EXPECT_EQ(px[kWidth], texels[2]);
    EXPECT_EQ(px[kWidth + 1], texels[3]);
}

// A half-transparent render target copied into the back buffer: the back buffer keeps alpha 1,
// so a later DESTALPHA blend there reads 1.
TEST_F(GlTest, StretchRectIntoTheBackBufferKeepsAlphaOne) {
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    std::shared_ptr<Texture> rt;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
    std::shared_ptr<Surface> rtSurface, backBuffer;
    rt->GetSurfaceLevel(0, &rtSurface);
    dev_->GetRenderTarget(0, &backBuffer);
    ASSERT_EQ(dev_->SetRenderTarget(0, rtSurface), D3D_OK);
    // The render target's alpha of 0x40 must not follow the colour into the back buffer.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40FF0000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->SetRenderTarget(0, backBuffer), D3D_OK);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    RECT src{0, 0, 4, 4}, dst{2, 2, 6, 6};
    ASSERT_EQ(dev_->StretchRect(rtSurface, &src, backBuffer, &dst, D3DTEXF_NONE), D3D_OK);
    // Pixel (2, 2) is the first pixel of the copied rectangle: red, with alpha FF.
    EXPECT_EQ(ReadTarget()[2 * kWidth + 2], 0xFFFF0000u);

    // The blend is src * DESTALPHA + 0, so white stays white only where the back buffer's alpha is
    // 1, including inside the copied rectangle.
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    DrawQuad(-0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFFu);
    for (std::uint32_t p : ReadTarget()) ASSERT_EQ(p, 0xFFFFFFFFu);
}

// A new render target starts transparent black, also where the memory held an earlier one.
TEST_F(GlTest, NewRenderTargetsStartTransparentBlack) {
    std::shared_ptr<Surface> backBuffer;
    dev_->GetRenderTarget(0, &backBuffer);
    // Each round leaves its target red before releasing it, so a later target that reused that
    // memory would show red instead of 0.
    for (int round = 0; round < 3; ++round) {
        std::shared_ptr<Texture> rt;
        ASSERT_EQ(dev_->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt),
                  D3D_OK);
        std::shared_ptr<Surface> s;
        rt->GetSurfaceLevel(0, &s);
        for (std::uint32_t p : ReadSurface(s)) ASSERT_EQ(p, 0u) << "round " << round;
        ASSERT_EQ(dev_->SetRenderTarget(0, s), D3D_OK);
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(dev_->SetRenderTarget(0, backBuffer), D3D_OK);
    }
}

TEST_F(GlTest, PresentScalesWithItsAspectOnlyWhenTheWindowDiffers) {
    // A window twice as wide as the back buffer: the picture is centred between black bars.
    device_.reset();
    SDL_DestroyWindow(window_);
    // The window is twice as wide at the same height, so the picture keeps scale 1 and leaves
    // kWidth / 2 columns of black on each side.
    window_ = SDL_CreateWindow("gfx test", 0, 0, 2 * kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window_);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    device_ = gfx::gl::CreateDevice(window_, pp);
    ASSERT_TRUE(device_);
    dev_ = device_.get();
    int w = 0, h = 0;
    // The drawable must really be twice as wide; otherwise the column checks below would test a
    // scaled window.
    SDL_GL_GetDrawableSize(window_, &w, &h);
    ASSERT_EQ(w, 2 * static_cast<int>(kWidth));
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->Present(), D3D_OK);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    ASSERT_TRUE(gfx::gl::ReadWindowPixels(*dev_, 0, 0, w, h, rgba.data()));
    auto red = [&](int x, int y) { return rgba[(std::size_t(y) * w + x) * 4]; };
    // Columns kWidth / 2 and kWidth + kWidth / 2 - 1 are the picture's edges, and their outer
    // neighbours are black bars.
    EXPECT_EQ(red(kWidth / 2 - 1, kHeight / 2), 0);
    EXPECT_EQ(red(kWidth / 2, kHeight / 2), 255);
    EXPECT_EQ(red(kWidth + kWidth / 2 - 1, kHeight / 2), 255);
    EXPECT_EQ(red(kWidth + kWidth / 2, kHeight / 2), 0);
}

}  // namespace
}  // namespace gfx::test
