// The glyph renderer over a stub rasteriser that draws chosen pixel patterns (so the conversion
// formulas are pinned without depending on a real font), and once over the real font service.
#include "act/content/font_gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

#include "act/content/act_dx_zq_common.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/text/text.h"

namespace {

using Act::FontFormatInfo;
using Act::FontGDI;
using platform::font::Extent;
using platform::font::FontRequest;
using platform::font::Surface;

// One record per Draw call on the stub, in call order: which font drew (anti-aliased or not), the
// pen position and the colour passed in.
struct DrawCall {
    bool antialiased;
    int x;
    int y;
    std::uint32_t rgb;
};

// Every character measures `cell` and draws `pattern` (offset from the pen: coverage 0..255).
struct StubFonts : platform::font::FontFactory {
    // Every string measures this size, whatever its text; the default is a 4 x 4 cell.
    Extent cell{4, 4};
    // Maps an offset from the pen to a coverage; the default is one fully covered pixel at the pen
    // itself.
    std::map<std::pair<int, int>, unsigned> pattern{{{0, 0}, 255}};
    // Each request passed to CreateFont, in order, so tests can count how many fonts the renderer
    // made and check what it asked for.
    std::vector<FontRequest> requests;
    std::vector<DrawCall> draws;

    struct StubFont : platform::font::Font {
        StubFonts* owner;
        bool antialiased;
        // The text is ignored, and measuring never fails.
        bool Measure(std::string_view, Extent* out) const override {
            *out = owner->cell;
            return true;
        }
        void Draw(Surface& s, int x, int y, std::string_view, std::uint32_t rgb) const override {
            owner->draws.push_back({antialiased, x, y, rgb});
            // Pattern pixels that fall outside the surface are skipped, so an offset edge draw
            // near the border cannot write out of bounds.
            for (const auto& [at, coverage] : owner->pattern) {
                const int px = x + at.first, py = y + at.second;
                if (px < 0 || py < 0 || px >= s.width || py >= s.height) continue;
                std::uint32_t& d = s.pixels[py * s.pitch + px];
                std::uint32_t out = 0;
                // Only the three low bytes are blended, as dest + (colour - dest) * coverage /
                // 255: colour 255 over dest 0 at coverage 128 gives 128. The top byte always comes
                // out 0.
                for (int shift = 0; shift < 24; shift += 8) {
                    const int dc = int((d >> shift) & 0xFF), c = int((rgb >> shift) & 0xFF);
                    out |= std::uint32_t(dc + (c - dc) * int(coverage) / 255) << shift;
                }
                d = out;
            }
        }
    };

    // The font keeps a raw pointer back to this factory and writes its draws into it, so the
    // factory must outlive every font it returns.
    std::unique_ptr<platform::font::Font> CreateFont(const FontRequest& request) override {
        requests.push_back(request);
        auto font = std::make_unique<StubFont>();
        font->owner = this;
        font->antialiased = request.antialiased;
        return font;
    }
};

struct Rendered {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    // Indexes with a fixed row length of 16, matching the target that Render sets up.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * 16 + x)]; }
};

// The buffer is filled with a sentinel, so any pixel the renderer leaves untouched still reads
// 0xDEADBEEF. The format is set before the target and the render.
Rendered Render(FontGDI& renderer, const FontFormatInfo& format, std::string_view text = "A") {
    Rendered r;
    r.pixels.assign(16 * 16, 0xDEADBEEFu);
    renderer.SetFormat(format);
    // All three sizes are 16, which is the layout that Rendered::at assumes.
    renderer.SetTarget(r.pixels.data(), 16, 16, 16);
    renderer.RenderString(text, &r.width, &r.height);
    return r;
}

FontFormatInfo Format() {
    FontFormatInfo f;
    // The face is converted to CP932 before it is copied into the fixed face buffer; value()
    // throws if the conversion fails.
    std::strcpy(f.face, platform::text::Utf8ToCp932("ＭＳ ゴシック").value().c_str());
    f.colorR = 10;
    f.colorG = 20;
    f.colorB = 30;
    f.edgeR = 40;
    f.edgeG = 50;
    f.edgeB = 60;
    return f;
}

// Rendered pixels hold red in the low byte, which is the reverse of the order the stub is handed
// for the edge in the next test.
constexpr std::uint32_t kText = 10 | 20 << 8 | 30 << 16;  // red in the low byte
constexpr std::uint32_t kEdge = 40 | 50 << 8 | 60 << 16;

TEST(FontGDI, FontsAreMadeOnceAndAgainWhenTheFormatChangesButAlphaAndBlend) {
    StubFonts fonts;
    FontGDI renderer(&fonts);
    FontFormatInfo f = Format();
    f.fontHeight = 24;
    f.fontWeight = 700;
    // The first render creates two fonts: the anti-aliased one first, then the sharp one.
    Render(renderer, f);
    // An identical format reuses both fonts, so the count stays at two.
    Render(renderer, f);
    ASSERT_EQ(fonts.requests.size(), 2u);
    EXPECT_TRUE(fonts.requests[0].antialiased);
    EXPECT_FALSE(fonts.requests[1].antialiased);
    EXPECT_EQ(fonts.requests[0].faceCp932, f.face);
    EXPECT_EQ(fonts.requests[0].cellHeight, 24);
    EXPECT_EQ(fonts.requests[0].weight, 700);

    // Alpha and blend are left out of the font key, so changing them makes no new fonts.
    f.alpha = 0.25f;
    f.blend = 3;
    Render(renderer, f);
    EXPECT_EQ(fonts.requests.size(), 2u);
    // The edge colour is part of the key, so changing it creates both fonts again.
    f.edgeR = 41;
    Render(renderer, f);
    EXPECT_EQ(fonts.requests.size(), 4u);
    EXPECT_EQ(renderer.FontsCreated(), 4);
}

TEST(FontGDI, EdgeIsFourOffsetsUpToOnePixelAndADiscBeyond) {
    struct Case {
        float edgeLevel;
        std::size_t edgeDraws;
        int textAt;  // the text is drawn at (e, e)
    };
    // Edge level 0.5 and 1.0 give four edge draws and put the text at (1, 1); 1.1 and 2.0 give
    // thirteen edge draws and put it at (2, 2).
    for (const Case c : {Case{1.0f, 4, 1}, Case{1.1f, 13, 2}, Case{0.5f, 4, 1}, Case{2.0f, 13, 2}}) {
        StubFonts fonts;
        FontGDI renderer(&fonts);
        FontFormatInfo f = Format();
        f.addEdge = true;
        f.edgeLevel = c.edgeLevel;
        const Rendered r = Render(renderer, f);
        // All edge draws come first and the text draw is always the last one.
        ASSERT_EQ(fonts.draws.size(), c.edgeDraws + 1) << c.edgeLevel;
        for (std::size_t i = 0; i < c.edgeDraws; ++i) {
            EXPECT_FALSE(fonts.draws[i].antialiased);
            // The edge colour reaches the rasteriser with red in the high byte, the reverse of
            // kEdge.
            EXPECT_EQ(fonts.draws[i].rgb, 40u << 16 | 50u << 8 | 60u);  // the surface holds red high
        }
        const DrawCall& text = fonts.draws.back();
        EXPECT_TRUE(text.antialiased);
        // The text is drawn in white, so the stub's result is pure coverage; the format colour is
        // applied afterwards.
        EXPECT_EQ(text.rgb, 0xFFFFFFu);
        EXPECT_EQ(std::make_pair(text.x, text.y), std::make_pair(c.textAt, c.textAt));
        EXPECT_EQ(r.width, 4 + 2 * c.textAt);  // the extent grows by the edge on both sides
        EXPECT_EQ(r.height, 4 + 2 * c.textAt);
    }
}

TEST(FontGDI, PlainTextTakesItsAlphaFromTheCoverage) {
    StubFonts fonts;
    fonts.pattern = {{{1, 1}, 255}, {{2, 1}, 128}};
    FontGDI renderer(&fonts);
    const Rendered r = Render(renderer, Format());
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 4);
    // Full coverage gives an opaque text-coloured pixel, and coverage 128 gives alpha 128 with the
    // same colour.
    EXPECT_EQ(r.at(1, 1), 0xFF000000u | kText);
    EXPECT_EQ(r.at(2, 1), 128u << 24 | kText);
    // Undrawn pixels inside the cell become fully transparent black rather than keeping the
    // sentinel.
    EXPECT_EQ(r.at(0, 0), 0u);
    EXPECT_EQ(r.at(3, 3), 0u);
    EXPECT_EQ(r.at(4, 0), 0xDEADBEEFu) << "outside the cell the target is left alone";

    // An empty text or a NUL character draws nothing and reports nothing.
    Rendered none = Render(renderer, Format(), std::string_view("\0", 1));
    // Only the width is checked, but the pixel at (1, 1) keeping its sentinel shows that nothing
    // was drawn.
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.at(1, 1), 0xDEADBEEFu);
}

TEST(FontGDI, SharpTextIsOpaqueInTheTextColourEdgesIncluded) {
    StubFonts fonts;
    fonts.pattern = {{{0, 0}, 255}};
    FontGDI renderer(&fonts);
    FontFormatInfo f = Format();
    f.sharpEdge = true;
    f.addEdge = true;
    f.edgeLevel = 1.0f;
    const Rendered r = Render(renderer, f);
    // The text pixel (1, 1) and its four edge pixels at one pixel offsets, all opaque in the text
    // colour.
    for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {0, 1}, {1, 0}, {1, 2}}) {
        EXPECT_EQ(r.at(x, y), 0xFF000000u | kText) << x << "," << y;
    }
    EXPECT_EQ(r.at(2, 2), 0u) << "no edge anti-aliasing for sharp text";
    EXPECT_EQ(r.at(0, 0), 0u);
}

TEST(FontGDI, EdgedTextMixesColoursAndAntiAliasesTheEdge) {
    // One drawn pixel per draw: the edge at (2,1), (1,2), (0,1), (1,0), the text at (1,1); the
    // cell grows to 6 x 6, whose last row and column count as not drawn.
    StubFonts fonts;
    FontGDI renderer(&fonts);
    FontFormatInfo f = Format();
    f.addEdge = true;
    f.edgeLevel = 1.0f;
    const Rendered r = Render(renderer, f);

    EXPECT_EQ(r.at(1, 1), 0xFF000000u | kText);  // grey 255 gives the text colour
    // Edge pixels: grey g = (40 + 50 + 60) / 3 = 50 mixes text and edge colours.
    const auto mix = [](std::uint32_t t, std::uint32_t e) { return (50 * t + 205 * e) / 255; };
    const std::uint32_t mixed = 0xFF000000u | mix(10, 40) | mix(20, 50) << 8 | mix(30, 60) << 16;
    for (auto [x, y] : {std::pair{2, 1}, {0, 1}, {1, 0}, {1, 2}})
        EXPECT_EQ(r.at(x, y), mixed) << x << "," << y;

    struct Case {
        int x, y;
        std::uint32_t alpha;  // min(min(255 c / t, 255)^2 / 200, 255)
    };
    // For (2, 2): 255 * 3 / 9 = 85, and 85 * 85 / 200 = 36. For (0, 2): 510 / 9 = 56, and 3136 /
    // 200 = 15.
    const Case cases[] = {
        {2, 2, 36},  // t 9, c 3: (1,1), (2,1), (1,2)
        {0, 0, 0},   // row 0 and column 0: only the column before counts, t 3, c 0
        {2, 0, 36},  // row 0: column 3 left out, t 6, row 0 never counts as drawn, c 2
        {0, 2, 15},  // column 0: t 9, c 2: (1,1) and (1,2)
        {3, 1, 3},   // t 9, c 1: (2,1); row 0 never counts as drawn
        {4, 4, 0},   // nothing drawn around
    };
    for (const Case& c : cases) {
        // Pixels that no draw touched carry the edge colour at the computed alpha, so even alpha 0
        // reads as kEdge rather than 0.
        EXPECT_EQ(r.at(c.x, c.y), c.alpha << 24 | kEdge) << c.x << "," << c.y;
    }
}

TEST(FontGDI, MeasureStringAddsTheEdgeOnBothSides) {
    StubFonts fonts;
    fonts.cell = {7, 12};
    FontGDI renderer(&fonts);
    FontFormatInfo f = Format();
    renderer.SetFormat(f);
    // Both outputs start at -1, so a call that fails to write them would show.
    int w = -1, h = -1;
    EXPECT_EQ(renderer.MeasureString("A", &w, &h), 1);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(7, 12));
    f.addEdge = true;
    f.edgeLevel = 1.1f;
    renderer.SetFormat(f);
    EXPECT_EQ(renderer.MeasureString("A", &w, &h), 1);
    // Edge level 1.1 adds 2 pixels on each side: 7 + 4 = 11 and 12 + 4 = 16.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(11, 16));
    // An empty string still counts as success and reports a zero size.
    EXPECT_EQ(renderer.MeasureString("", &w, &h), 1);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(0, 0));
}

TEST(FontGDI, RealFontsRenderAKanaCellInsideItsBorder) {
    // No factory is passed here, so the renderer uses the real font service.
    FontGDI renderer;
    FontFormatInfo f = Format();
    f.fontHeight = 24;
    f.addEdge = true;
    renderer.SetFormat(f);
    const std::string kana = platform::text::Utf8ToCp932("あ").value();
    int w = 0, h = 0;
    ASSERT_EQ(renderer.MeasureString(kana, &w, &h), 1);
    // The format's default edge level adds 4 pixels to the 24-pixel cell height.
    EXPECT_EQ(h, 24 + 4);
    // Only a lower bound is checked, because the glyph width depends on the installed font.
    EXPECT_GT(w, 20);
    std::vector<std::uint32_t> pixels(64 * 64, 0);
    renderer.SetTarget(pixels.data(), 64, 64, 64);
    int rw = 0, rh = 0;
    renderer.RenderString(kana, &rw, &rh);
    EXPECT_EQ(std::make_pair(rw, rh), std::make_pair(w, h));
    int opaque = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * 64 + x)];
            // Pixels beyond the reported extent keep their cleared value of 0.
            if (x >= rw || y >= rh) {
                EXPECT_EQ(p, 0u) << x << "," << y;
            }
            // Opaque pixels are counted over the whole target to show that the glyph was actually
            // drawn.
            opaque += (p >> 24) == 0xFF;
        }
    }
    EXPECT_GT(opaque, 40);
}

TEST(FontGDI, RasterizeGlyphCopiesOnlyCoveredPixelsIntoTheStagingLevel) {
    gfx::D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 32;
    auto rec = gfx::recording::CreateDevice(pp);
    Act::CActDX_ZQCommon graphics(rec.device);
    Act::TexturePtr staging =
        graphics.CreateTexture(16, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    ASSERT_TRUE(staging);
    {
        int pitch = 0;
        auto bits = graphics.LockTexture(staging, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        std::fill_n(static_cast<std::uint32_t*>(bits.get()), 16 * 16, 0x12345678u);
    }
    StubFonts fonts;
    fonts.cell = {5, 5};
    // At pen (12, 13), the offsets (0, 0) and (1, 0) land on (12, 13) and (13, 13), while (4, 4)
    // lands at (16, 17), off the level.
    fonts.pattern = {{{0, 0}, 255}, {{4, 4}, 255}, {{1, 0}, 255}};
    FontGDI renderer(&fonts);
    renderer.SetFormat(Format());
    int w = 0, h = 0;
    Act::RasterizeGlyph(staging, graphics, renderer, "A", 12, 13, &w, &h);
    // The 5 x 5 cell at (12, 13) leaves 16 - 12 = 4 columns and 16 - 13 = 3 rows inside the 16 x
    // 16 level.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(4, 3));  // clipped to the level
    int pitch = 0;
    auto bits = graphics.LockTexture(staging, 0, nullptr, 0, &pitch);
    ASSERT_TRUE(bits);
    const auto* px = static_cast<const std::uint32_t*>(bits.get());
    EXPECT_EQ(px[13 * 16 + 12], 0xFF000000u | kText);
    EXPECT_EQ(px[13 * 16 + 13], 0xFF000000u | kText);
    EXPECT_EQ(px[13 * 16 + 14], 0x12345678u) << "uncovered pixels of the cell stay";
    EXPECT_EQ(px[15 * 16 + 15], 0x12345678u);
    bits.reset();

    // Outside the level and with an empty handle: nothing, outputs untouched.
    int untouched = -3;
    // x 16 is just past the last column, so the whole cell lies outside the level. A null height
    // pointer is accepted.
    Act::RasterizeGlyph(staging, graphics, renderer, "A", 16, 0, &untouched, nullptr);
    // An empty texture handle is also a no-op that leaves the outputs alone.
    Act::RasterizeGlyph(Act::TexturePtr(), graphics, renderer, "A", 0, 0, &untouched, nullptr);
    EXPECT_EQ(untouched, -3);
}

}  // namespace
