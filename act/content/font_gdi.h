// Act::FontGDI: renders one character at a time with a system font into a 32-bit surface and turns
// it into glyph pixels with the text colour, an optional edge (outline) and anti-aliasing; the
// string layout copies those pixels into its glyph atlas. Game thread only.
//
// Glyph pixels are packed red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31 although the
// atlases are A8R8G8B8: red and blue trade places on screen, and act data has been authored
// against exactly those visible colours, so they are kept.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "act/content/font_format_info.h"
#include "act/content/graphics.h"
#include "platform/font/font.h"

namespace Act {

class FontGDI {
public:
    // Fonts come from `fonts`, the process's font service unless a test gives its own.
    explicit FontGDI(platform::font::FontFactory* fonts = nullptr);
    ~FontGDI();
    FontGDI(const FontGDI&) = delete;
    FontGDI& operator=(const FontGDI&) = delete;

    // All fields but alpha and blend.
    void SetFormat(const FontFormatInfo& format);
    void SetTarget(std::uint32_t* pixels, int width, int height, int pitch);
    // Makes the fonts and the surface fit the format and the target; puts the pen at (0, 0).
    void CreateFontSurface();
    // `text` holds one CP932 character. 0 (outputs untouched) when it cannot be measured.
    int MeasureString(std::string_view text, int* width, int* height);
    // Renders one character at the pen into the target; the outputs (when not null) get the furthest
    // x and y reached, from 0.
    void RenderString(std::string_view text, int* width, int* height);
    // Renders the character at the pen; the outputs grow to the furthest x and y reached.
    void RenderText(std::string_view character, int* width, int* height);

    // How many fonts were made so far (two per change of format).
    int FontsCreated() const { return fontsCreated_; }

private:
    bool Measure(std::string_view character, platform::font::Extent* extent) const;
    std::uint32_t ConvertPixel(int column, int row, int lastColumn, int lastRow,
                               std::uint32_t background) const;

    platform::font::FontFactory* fonts_;
    std::unique_ptr<platform::font::Font> font;       // anti-aliased
    std::unique_ptr<platform::font::Font> sharpFont;  // one-bit, for edges and sharp text
    const platform::font::Font* selected_ = nullptr;  // the font text is measured and drawn with
    // The surface, 0xXXRRGGBB, as large as the target. Zeroed by calloc, whose large blocks are
    // fresh pages: only the cells drawn are written, so most of it never becomes resident.
    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> bits;
    int dibWidth = -1;
    int dibHeight = -1;
    int penX = 0;
    int penY = 0;
    FontFormatInfo renderFormat;
    FontFormatInfo previousFormat;
    std::uint32_t* target = nullptr;
    int targetHeight = 512;
    int targetWidth = 512;
    int targetPitch = 0;
    int fontsCreated_ = 0;
};

// Renders `character` with `renderer` into level 0 of the staging texture at (x, y): the cell goes
// through a zero-filled scratch surface and only its pixels with a non-zero alpha reach the
// texture; the outputs get the cell's size, clipped to the texture. Nothing for an empty handle or
// a failed lock.
void RasterizeGlyph(TexturePtr staging, IGraphics& graphics, FontGDI& renderer, std::string_view character,
                    int x, int y, int* width, int* height);

}  // namespace Act
