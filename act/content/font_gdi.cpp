/*
 * Renders one CP932 character at a time. CreateFontSurface makes an anti-aliased font and a
 * one-bit font for the current format, plus a scratch surface the size of the target. RenderText
 * draws the edge and then the character there in white, and ConvertPixel turns each surface pixel
 * into a coloured glyph pixel written into the target at the pen. RasterizeGlyph drives this path
 * for a staging texture through a shared scratch buffer. SetFormat and SetTarget come first, and
 * MeasureString and RenderString each put the pen back at (0, 0).
 */
#include "act/content/font_gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/text/text.h"

namespace Act {
namespace {

// The whole record is zeroed, so the face is empty, fontHeight is 0 (cell height 16), and alpha
// and blend are 0.
FontFormatInfo ZeroFormat() {
    FontFormatInfo format;
    std::memset(static_cast<void*>(&format), 0, sizeof format);
    return format;
}

// One character: a lead byte takes its trail byte with it (when there is one).
std::string_view FirstCharacter(std::string_view text) {
    // A lead byte at the very end of the text is returned alone.
    if (text.empty()) return text;
    const bool lead = platform::text::IsLeadByte(static_cast<unsigned char>(text[0]));
    return text.substr(0, lead && text.size() >= 2 ? 2 : 1);
}

// A face name is the record's bytes up to the first NUL.
std::string FaceName(const FontFormatInfo& format) {
    return std::string(format.face, strnlen(format.face, sizeof format.face));
}

// A positive height is the cell height; a negative one is taken as its size, and 0 as the default.
int CellHeight(std::int32_t fontHeight) {
    if (fontHeight > 0) return fontHeight;
    // Negating INT32_MIN would overflow, so it maps to INT32_MAX.
    if (fontHeight < 0) return fontHeight == INT32_MIN ? INT32_MAX : -fontHeight;
    return 16;
}

// Only the low 8 bits are kept, so 256 gives 0 and -1 gives 255.
std::uint32_t Byte(std::int32_t channel) {
    return static_cast<std::uint32_t>(channel) & 0xFFu;
}

// Glyph colours, red in the low byte (see the header).
std::uint32_t GlyphColour(std::int32_t r, std::int32_t g, std::int32_t b) {
    // For example, (255, 0, 0) packs to 0x0000FF.
    return Byte(r) | Byte(g) << 8 | Byte(b) << 16;
}

// Colours drawn on the surface, red in bits 16-23 as the surface holds them.
std::uint32_t SurfaceColour(std::int32_t r, std::int32_t g, std::int32_t b) {
    return Byte(r) << 16 | Byte(g) << 8 | Byte(b);
}

}  // namespace

// Both formats start out equal, so the first CreateFontSurface makes its fonts only because none
// exist yet.
FontGDI::FontGDI(platform::font::FontFactory* fonts)
    : fonts_(fonts != nullptr ? fonts : &platform::font::FontService::Instance()),
      renderFormat(ZeroFormat()),
      previousFormat(ZeroFormat()) {}

FontGDI::~FontGDI() = default;

void FontGDI::SetFormat(const FontFormatInfo& format) {
    // The incoming record's alpha and blend are ignored; renderFormat keeps its own.
    const float alpha = renderFormat.alpha;
    const std::int32_t blend = renderFormat.blend;
    renderFormat = format;
    renderFormat.alpha = alpha;
    renderFormat.blend = blend;
}

void FontGDI::SetTarget(std::uint32_t* pixels, int width, int height, int pitch) {
    target = pixels;
    targetWidth = width;
    targetHeight = height;
    targetPitch = pitch;
}

void FontGDI::CreateFontSurface() {
    if (!(renderFormat == previousFormat)) {
        // Clearing selected_ here keeps it from pointing at a freed font.
        if (selected_ == font.get() || selected_ == sharpFont.get()) selected_ = nullptr;
        font.reset();
        sharpFont.reset();
    }
    bool madeFont = false;
    // The first font is anti-aliased; the same request without anti-aliasing makes sharpFont.
    platform::font::FontRequest request{FaceName(renderFormat), CellHeight(renderFormat.fontHeight),
                                        renderFormat.fontWeight, true};
    if (font == nullptr) {
        font = fonts_->CreateFont(request);
        ++fontsCreated_;
        madeFont = true;
    }
    if (sharpFont == nullptr) {
        request.antialiased = false;
        sharpFont = fonts_->CreateFont(request);
        ++fontsCreated_;
    }
    previousFormat = renderFormat;
    penX = 0;
    penY = 0;
    if (targetWidth == dibWidth && targetHeight == dibHeight) {
        // When the size is unchanged the surface stays. selected_ moves to the new anti-aliased
        // font only when the fonts were just remade; otherwise it keeps the font RenderText last
        // selected.
        if (madeFont && bits) selected_ = font.get();
        return;
    }
    dibWidth = targetWidth;
    dibHeight = targetHeight;
    bits.reset();
    if (dibWidth > 0 && dibHeight > 0) {
        // The size product is taken in size_t. calloc zero-fills the surface, and a failure throws
        // after bits was already reset, leaving no surface.
        bits.reset(static_cast<std::uint32_t*>(
            std::calloc(static_cast<std::size_t>(dibWidth) * static_cast<std::size_t>(dibHeight), sizeof(std::uint32_t))));
        if (!bits) throw std::bad_alloc();
        selected_ = font.get();
    }
}

bool FontGDI::Measure(std::string_view character, platform::font::Extent* extent) const {
    return selected_ != nullptr && selected_->Measure(character, extent);
}

int FontGDI::MeasureString(std::string_view text, int* width, int* height) {
    CreateFontSurface();
    const std::string_view character = FirstCharacter(text);
    // e is the edge margin, edgeLevel rounded up: the default 1.1 gives 2, so a 10x16 character
    // measures 14x20.
    const int e = renderFormat.addEdge ? static_cast<int>(std::ceil(renderFormat.edgeLevel)) : 0;
    // Right after CreateFontSurface the pen is at (0, 0), so an empty text reports 0 by 0.
    if (character.empty()) {
        *width = penX;
        *height = penY;
        return 1;
    }
    platform::font::Extent extent;
    // Measuring fails when no font is selected, for example when no surface was ever made.
    if (!Measure(character, &extent)) return 0;
    *width = penX + extent.cx + 2 * e;
    *height = penY + extent.cy + 2 * e;
    return 1;
}

void FontGDI::RenderString(std::string_view text, int* width, int* height) {
    CreateFontSurface();
    int w = 0;
    int h = 0;
    // A leading NUL counts as empty, only the first character is rendered, and the outputs start
    // from 0.
    if (!text.empty() && text[0] != '\0') RenderText(FirstCharacter(text), &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

void FontGDI::RenderText(std::string_view character, int* width, int* height) {
    // Without a surface or a target nothing is drawn and the outputs keep their values.
    if (!bits || target == nullptr) return;
    platform::font::Extent extent;
    if (!Measure(character, &extent)) return;

    const FontFormatInfo& f = renderFormat;
    // Pixels still equal to background count as undrawn in ConvertPixel; with an edge, the surface
    // is cleared to all ones instead of zero.
    const std::uint32_t background = f.addEdge ? 0xFFFFFFFFu : 0u;
    const int e = f.addEdge ? static_cast<int>(std::ceil(f.edgeLevel)) : 0;
    // Only the cell is read back (neighbours included), so only the cell is cleared.
    const auto cellRows = static_cast<std::size_t>(std::clamp(std::int64_t{extent.cy} + 2 * e, std::int64_t{0},
                                                              std::int64_t{dibHeight}));
    const auto cellColumns = static_cast<std::size_t>(std::clamp(std::int64_t{extent.cx} + 2 * e, std::int64_t{0},
                                                                 std::int64_t{dibWidth}));
    for (std::size_t row = 0; row < cellRows; ++row) {
        std::uint32_t* const first = bits.get() + row * static_cast<std::size_t>(dibWidth);
        std::fill(first, first + static_cast<std::ptrdiff_t>(cellColumns), background);
    }
    platform::font::Surface surface{bits.get(), dibWidth, dibHeight, dibWidth};
    // Edges are stamped with the one-bit font in the edge colour around the (e, e) origin, before
    // the text.
    if (e >= 1) {
        selected_ = sharpFont.get();
        const std::uint32_t edge = SurfaceColour(f.edgeR, f.edgeG, f.edgeB);
        if (selected_ != nullptr) {
            // An edgeLevel in (0, 1] gives e = 1, and four stamps shifted by one pixel make a
            // cross.
            if (f.edgeLevel <= 1.0f) {
                selected_->Draw(surface, e + 1, e, character, edge);
                selected_->Draw(surface, e, e + 1, character, edge);
                selected_->Draw(surface, e - 1, e, character, edge);
                selected_->Draw(surface, e, e - 1, character, edge);
            } else {
                // Otherwise every offset inside a disc of radius e is stamped; e = 2 gives 13
                // offsets.
                for (int dy = -e; dy <= e; ++dy) {
                    for (int dx = -e; dx <= e; ++dx) {
                        if (std::sqrt(static_cast<double>(dx * dx + dy * dy)) <= e) {
                            selected_->Draw(surface, e + dx, e + dy, character, edge);
                        }
                    }
                }
            }
        }
        // The cell grows by the margin on both sides, so the copy and the pen advance include the
        // edge.
        extent.cx += 2 * e;
        extent.cy += 2 * e;
    }
    // The text goes on top at (e, e) in white, so the surface's grey level is its coverage; the
    // one-bit font draws the text only when sharpEdge is set and there is no edge.
    selected_ = f.sharpEdge && e < 1 ? sharpFont.get() : font.get();
    if (selected_ != nullptr) selected_->Draw(surface, e, e, character, 0xFFFFFFu);

    // The copy is limited to the cell and the target size, placed at the pen, and skips any pixel
    // outside the target.
    const int columns = std::min(extent.cx, targetWidth);
    const int rows = std::min(extent.cy, targetHeight);
    for (int row = 0; row < rows; ++row) {
        const int ty = penY + row;
        if (ty < 0 || ty >= targetHeight) continue;
        for (int column = 0; column < columns; ++column) {
            const int tx = penX + column;
            if (tx < 0 || tx >= targetWidth) continue;
            target[static_cast<std::size_t>(ty) * static_cast<std::size_t>(targetPitch) +
                   static_cast<std::size_t>(tx)] =
                ConvertPixel(column, row, columns - 1, rows - 1, background);
        }
    }
    // Only x advances; penY stays where it is.
    penX += extent.cx;
    if (width != nullptr) *width = std::max(*width, penX);
    if (height != nullptr) *height = std::max(*height, penY + extent.cy);
}

std::uint32_t FontGDI::ConvertPixel(int column, int row, int lastColumn, int lastRow,
                                    std::uint32_t background) const {
    const FontFormatInfo& f = renderFormat;
    // The surface is read with stride dibWidth, and the cell sits at its top left.
    const auto at = [&](int x, int y) {
        return bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(dibWidth) +
                    static_cast<std::size_t>(x)];
    };
    const std::uint32_t p = at(column, row);
    if (p == background) {
        // Without an edge, or with sharp edges, undrawn pixels are fully transparent.
        if (!f.addEdge || f.sharpEdge) return 0;
        // Edge anti-aliasing: the share of drawn pixels around this one. Positions on the first
        // row or column or before them, and on the last or beyond, count as not drawn; position
        // (0, 0) is left out, and on row 0 so are column 0 and the column to the right.
        int considered = 0;
        int drawn = 0;
        for (int y = row - 1; y <= row + 1; ++y) {
            for (int x = column - 1; x <= column + 1; ++x) {
                if (x == 0 && y == 0) continue;
                if (row == 0 && (x == 0 || x == column + 1)) continue;
                ++considered;
                if (x <= 0 || y <= 0 || x >= lastColumn || y >= lastRow) continue;
                if (at(x, y) != background) ++drawn;
            }
        }
        if (considered == 0) return 0;
        const std::uint32_t share = std::min<std::uint32_t>(
            255u * static_cast<std::uint32_t>(drawn) / static_cast<std::uint32_t>(considered), 255u);
        // Squaring the share steepens the fall-off. With 4 of 8 positions drawn, share is 127 and
        // alpha is 127*127/200 = 80; alpha reaches 255 once share is about 226.
        const std::uint32_t alpha = std::min<std::uint32_t>(share * share / 200u, 255u);
        return alpha << 24 | GlyphColour(f.edgeR, f.edgeG, f.edgeB);
    }
    // With sharp edges, every drawn pixel becomes the opaque text colour.
    if (f.sharpEdge) return 0xFF000000u | GlyphColour(f.colorR, f.colorG, f.colorB);
    // g is the grey level of the surface pixel; white text drawn on black gives its coverage, from
    // 0 to 255.
    const std::uint32_t g = (((p >> 16) & 0xFFu) + ((p >> 8) & 0xFFu) + (p & 0xFFu)) / 3u;
    // With an edge, each channel is blended from the edge colour (g = 0) to the text colour (g =
    // 255) and the pixel is kept opaque; text 255 over edge 32 at g = 128 gives 143.
    if (f.addEdge) {
        const auto mix = [&](std::int32_t text, std::int32_t edge) {
            return (g * Byte(text) + (255u - g) * Byte(edge)) / 255u;
        };
        return 0xFF000000u | mix(f.colorR, f.edgeR) | mix(f.colorG, f.edgeG) << 8 |
               mix(f.colorB, f.edgeB) << 16;
    }
    // For plain text, coverage becomes the alpha over the text colour.
    return std::min(g, 255u) << 24 | GlyphColour(f.colorR, f.colorG, f.colorB);
}

void RasterizeGlyph(TexturePtr staging, IGraphics& graphics, FontGDI& renderer, std::string_view character,
                    int x, int y, int* width, int* height) {
    if (!staging) return;
    const Size size = graphics.GetTextureSize(staging);
    // A start outside the texture draws nothing and leaves the outputs untouched.
    if (x < 0 || y < 0 || x >= size.width || y >= size.height) return;
    // The lock spans from (x, y) to the texture's far corner, and the copy below writes from the
    // locked pointer's origin.
    const gfx::RECT rect{x, y, size.width, size.height};
    int pitch = 0;
    std::shared_ptr<void> locked = graphics.LockTexture(staging, 0, &rect, 0, &pitch);
    // Each row must hold the full texture width in 32-bit pixels; rowPixels is the row stride for
    // both the scratch and the texture.
    if (locked == nullptr || pitch < size.width * 4) return;
    const int rowPixels = pitch / 4;
    // The renderer writes only the cell at the scratch's top left; the scratch is zero outside the
    // last cell, which is cleared again after the copy, so one buffer serves every glyph.
    static std::mutex scratchMutex;
    // The scratch is shared by every call, so the mutex serialises its use.
    static std::vector<std::uint32_t> scratch;
    std::lock_guard scratchLock(scratchMutex);
    const std::size_t scratchSize = static_cast<std::size_t>(rowPixels) * static_cast<std::size_t>(size.height);
    // The scratch only grows, and it is zero-filled when it does; the renderer sees the texture's
    // size with the same stride.
    if (scratch.size() < scratchSize) scratch.assign(scratchSize, 0u);
    renderer.SetTarget(scratch.data(), size.width, size.height, rowPixels);
    int w = 0;
    int h = 0;
    renderer.RenderString(character, &w, &h);
    // The area the renderer may have written, clamped to the scratch, is what gets cleared
    // afterwards.
    const int writtenColumns = std::clamp(w, 0, size.width);
    const int writtenRows = std::clamp(h, 0, size.height);
    // The copy is clipped to the room left beyond (x, y); for a 512-wide texture and x = 500, at
    // most 12 columns are copied.
    w = std::min(w, size.width - x);
    h = std::min(h, size.height - y);
    auto* dst = static_cast<std::uint32_t*>(locked.get());
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const std::uint32_t p =
                scratch[static_cast<std::size_t>(row) * static_cast<std::size_t>(rowPixels) +
                        static_cast<std::size_t>(column)];
            // Pixels with zero alpha are skipped, so the texture's existing pixels show through.
            if ((p >> 24) != 0) {
                dst[static_cast<std::size_t>(row) * static_cast<std::size_t>(rowPixels) +
                    static_cast<std::size_t>(column)] = p;
            }
        }
    }
    for (int row = 0; row < writtenRows; ++row) {
        const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(row) * rowPixels;
        std::fill(first, first + writtenColumns, 0u);
    }
    // The target is detached so the renderer keeps no pointer into the scratch after this call.
    renderer.SetTarget(nullptr, size.width, size.height, rowPixels);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

}  // namespace Act
