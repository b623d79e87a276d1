// Saving a texture's level 0 to an image file, beside the image decoders. The file is written
// through a temporary file and renamed into place, so a failed save leaves no partial file and
// never destroys the file it was about to replace.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/resources.h"
#include "platform/gfx/types.h"

namespace ZQ4 {

// The image file formats by their D3DX numbers.
enum D3DXIMAGE_FILEFORMAT : std::uint32_t {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
};

// JPEG quality of every saved JPG.
inline constexpr int kSavedJpegQuality = 90;

// A 32-bit BMP of width x height pixels (B, G, R, A each, rows pitch bytes apart, top row
// first), stored bottom row first: 54 header bytes, then width x height x 4 pixel bytes.
std::vector<std::uint8_t> EncodeBmp32(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                      std::size_t pitch);

// Writes level 0 of texture to path (CP932) as BMP and DIB (32 bits, bottom-up), JPG (quality
// 90), PNG (RGBA), TGA (32 bits, uncompressed) or DDS (uncompressed A8R8G8B8, one level).
// Source formats: A8R8G8B8, X8R8G8B8 (alpha 255), A1R5G5B5, DXT1-5. D3DERR_INVALIDCALL for PPM,
// HDR, PFM, an unknown file format, a missing texture or another source format, E_FAIL when level
// 0 cannot be locked or the file cannot be written whole; D3D_OK once the file stands complete.
gfx::HRESULT SaveTextureToFile(const char* path, std::uint32_t fileFormat, const std::shared_ptr<gfx::Texture>& texture);

// Writes bytes to path (CP932) through a temporary file renamed into place; false leaves no file
// of its own behind.
bool WriteWholeFile(const char* path, const std::vector<std::uint8_t>& bytes);

}  // namespace ZQ4
