// Act::FontFormatInfo: everything that decides how one glyph of a string layout looks and where
// the next one goes. Two records are equal exactly when all their fields are.
#pragma once

#include <cstdint>

namespace Act {

struct FontFormatInfo {
    char face[160] = {};           // NUL-terminated CP932 face name
    std::int32_t fontHeight = 16;  // cell height in pixels
    std::int32_t fontWeight = 1;   // passed to the font as it is
    std::int32_t colorR = 255, colorG = 255, colorB = 255;
    std::int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;  // any negative: one vertex colour
    std::int32_t baseR = 0, baseG = 0, baseB = 0;
    std::int32_t charactorSpace = 0;
    std::int32_t lineSpace = 2;
    bool addEdge = false;
    float edgeLevel = 1.1f;
    std::int32_t alignment = 0;    // 0 left, 1 centre, 2 right
    std::int32_t v_alignment = 0;  // 0 top, 1 middle, 2 bottom
    float scaleX = 1.0f, scaleY = 1.0f;
    std::int32_t wordBreakWidth = -1;  // negative: no wrapping
    bool priorDefaultFont = true;
    bool useShadow = false;
    float shadowOffsetX = 0.0f, shadowOffsetY = 0.0f;
    std::int32_t plotCharPerFrame = -1;
    std::int32_t plotSliceTime = -1;
    std::int32_t edgeR = 32, edgeG = 32, edgeB = 32;
    bool sharpEdge = false;
    bool vertical = false;
    float alpha = 1.0f;
    std::int32_t blend = 1;  // act blend mode of the draw pass

    bool operator==(const FontFormatInfo&) const = default;
};

}  // namespace Act
