// The texture saver: every file format decoded back from every source format, within the
// format's tolerance, and failures that leave no file.
#include "framework/texture_saver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "framework/bmp_decoder.h"
#include "framework/byte_source.h"
#include "framework/jpeg_decoder.h"
#include "framework/png_decoder.h"
#include "framework/tests/temp_dir.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

constexpr std::uint32_t kW = 8, kH = 4;

// The picture every source holds, as B, G, R, A: four opaque colour bands plus one transparent
// pixel, colours that survive A1R5G5B5 (multiples of 8 with their low bits copied) and DXT1.
std::vector<std::uint8_t> Expected(bool alpha) {
    std::vector<std::uint8_t> px(kW * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            std::uint8_t* p = &px[(y * kW + x) * 4];
            const bool left = x < 4;
            p[0] = left ? 0 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
            p[3] = 255;
        }
    if (alpha) std::memset(&px[0], 0, 4);  // transparent black at (0, 0)
    return px;
}

std::shared_ptr<gfx::Texture> MakeTexture(gfx::Device& device, gfx::D3DFORMAT format) {
    std::shared_ptr<gfx::Texture> t;
    if (gfx::Failed(device.CreateTexture(kW, kH, 1, 0, format, gfx::D3DPOOL_MANAGED, &t))) return nullptr;
    gfx::D3DLOCKED_RECT locked{};
    if (gfx::Failed(t->LockRect(0, &locked, nullptr, 0))) return nullptr;
    auto* bits = static_cast<std::uint8_t*>(locked.pBits);
    const auto px = Expected(format != gfx::D3DFMT_X8R8G8B8);
    if (format == gfx::D3DFMT_DXT1) {
        // Two blocks: colour 0 red (left) or blue (right) with index 0 everywhere, except the
        // left block's first texel, which takes index 3 of the three-colour mode.
        for (int b = 0; b < 2; ++b) {
            std::uint8_t* block = bits + b * 8;
            const std::uint16_t c0 = b == 0 ? 0xF800 : 0x001F;
            block[0] = 0, block[1] = 0;  // c0 <= c1: three-colour mode
            block[2] = c0 & 0xFF, block[3] = c0 >> 8;
            // Index 1 is c1 everywhere; texel 0 of the left block is index 3.
            for (int i = 4; i < 8; ++i) block[i] = 0x55;
            if (b == 0) block[4] = 0x57;
        }
    } else {
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const std::uint8_t* p = &px[(y * kW + x) * 4];
                std::uint8_t* d = bits + y * locked.Pitch;
                if (format == gfx::D3DFMT_A1R5G5B5) {
                    const unsigned v = ((p[3] >> 7) << 15) | ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
                    d[2 * x] = static_cast<std::uint8_t>(v), d[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    std::memcpy(d + 4 * x, p, 4);
                    if (format == gfx::D3DFMT_X8R8G8B8) d[4 * x + 3] = 0x33;  // ignored
                }
            }
    }
    t->UnlockRect(0);
    return t;
}

std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The file decoded to B, G, R, A top-down, or empty.
std::vector<std::uint8_t> Decode(std::uint32_t fileFormat, const std::string& file) {
    ZQ4::BitmapImage image;
    ZQ4::MemorySource source(file.data(), file.size());
    switch (fileFormat) {
        case ZQ4::D3DXIFF_BMP:
        case ZQ4::D3DXIFF_DIB:
            if (!ZQ4::ReadBMP(image, source, false)) return {};
            break;
        case ZQ4::D3DXIFF_PNG:
            if (!ZQ4::ReadPNG(image, source, false)) return {};
            break;
        case ZQ4::D3DXIFF_JPG:
            if (!ZQ4::DecodeJPEG(image, reinterpret_cast<const std::uint8_t*>(file.data()), file.size())) return {};
            break;
        case ZQ4::D3DXIFF_TGA: {
            // Uncompressed 32-bit true colour, top row first.
            if (file.size() != 18 + kW * kH * 4 || file[2] != 2 || file[16] != 32 || (file[17] & 0x20) == 0)
                return {};
            return {file.begin() + 18, file.end()};
        }
        case ZQ4::D3DXIFF_DDS: {
            if (file.size() != 128 + kW * kH * 4 || file.compare(0, 4, "DDS ") != 0 || U32(file, 4) != 124 ||
                U32(file, 12) != kH || U32(file, 16) != kW || U32(file, 88) != 32 || U32(file, 92) != 0x00FF0000u ||
                U32(file, 104) != 0xFF000000u)
                return {};
            return {file.begin() + 128, file.end()};
        }
        default:
            return {};
    }
    if (image.bitsPerPixel != 32 || image.width != kW || image.height != kH) return {};
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < kH; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.stride * 4;
        out.insert(out.end(), row, row + kW * 4);
    }
    return out;
}

TEST(TextureSaver, EveryFormatDecodesBackFromEverySource) {
    auto rec = gfx::recording::CreateDevice();
    qvtest::TempDir dir;
    const gfx::D3DFORMAT sources[] = {gfx::D3DFMT_A8R8G8B8, gfx::D3DFMT_X8R8G8B8, gfx::D3DFMT_A1R5G5B5,
                                      gfx::D3DFMT_DXT1};
    const std::uint32_t formats[] = {ZQ4::D3DXIFF_BMP, ZQ4::D3DXIFF_DIB, ZQ4::D3DXIFF_JPG,
                                     ZQ4::D3DXIFF_PNG, ZQ4::D3DXIFF_TGA, ZQ4::D3DXIFF_DDS};
    for (gfx::D3DFORMAT source : sources) {
        auto texture = MakeTexture(*rec.device, source);
        ASSERT_TRUE(texture);
        const auto expected = Expected(source != gfx::D3DFMT_X8R8G8B8);
        for (std::uint32_t format : formats) {
            SCOPED_TRACE(testing::Message() << "source " << source << " file format " << format);
            const std::string path = dir.Path("t" + std::to_string(format));
            ASSERT_EQ(ZQ4::SaveTextureToFile(path.c_str(), format, texture), gfx::D3D_OK);
            const auto decoded = Decode(format, dir.Read("t" + std::to_string(format)));
            ASSERT_EQ(decoded.size(), expected.size());
            const bool jpeg = format == ZQ4::D3DXIFF_JPG;
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                if (jpeg && i % 4 == 3) continue;  // no alpha in JPEG
                // JPEG is lossy; away from the band edge its colours stay close.
                const std::size_t x = (i / 4) % kW;
                if (jpeg && (x >= 2 && x <= 5)) continue;
                if (jpeg && i / 4 == 0) continue;  // the transparent pixel is black-ish in JPEG
                const int tolerance = jpeg ? 40 : 0;
                ASSERT_LE(std::abs(int(decoded[i]) - int(expected[i])), tolerance) << "byte " << i;
            }
        }
    }
}

TEST(TextureSaver, RefusalsAndFailuresLeaveNoFile) {
    auto rec = gfx::recording::CreateDevice();
    qvtest::TempDir dir;
    auto texture = MakeTexture(*rec.device, gfx::D3DFMT_A8R8G8B8);
    ASSERT_TRUE(texture);
    for (std::uint32_t format : {5u, 7u, 8u, 9u}) {  // PPM, HDR, PFM, unknown
        EXPECT_EQ(ZQ4::SaveTextureToFile(dir.Path("x").c_str(), format, texture), gfx::D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(ZQ4::SaveTextureToFile(dir.Path("x").c_str(), ZQ4::D3DXIFF_PNG, nullptr), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(ZQ4::SaveTextureToFile("", ZQ4::D3DXIFF_PNG, texture), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(ZQ4::SaveTextureToFile(dir.Path("no/such/x.png").c_str(), ZQ4::D3DXIFF_PNG, texture), gfx::E_FAIL);
    // A level that cannot be locked (DEFAULT pool): the file that was there stays as it was.
    std::shared_ptr<gfx::Texture> unlockable;
    ASSERT_EQ(rec.device->CreateTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_DEFAULT, &unlockable),
              gfx::D3D_OK);
    dir.Write("kept.png", "old");
    EXPECT_EQ(ZQ4::SaveTextureToFile(dir.Path("kept.png").c_str(), ZQ4::D3DXIFF_PNG, unlockable), gfx::E_FAIL);
    EXPECT_EQ(dir.Read("kept.png"), "old");
    // A locked level cannot be read either.
    gfx::D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), gfx::D3D_OK);
    EXPECT_EQ(ZQ4::SaveTextureToFile(dir.Path("locked.bmp").c_str(), ZQ4::D3DXIFF_BMP, texture), gfx::E_FAIL);
    texture->UnlockRect(0);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Root())) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
