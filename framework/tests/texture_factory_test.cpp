// Textures and buffers of the resource factory on the recording back end: size policy, the
// texture cache, palettes, the DDS path, loose files and buffer formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/bitmap_image.h"
#include "framework/d3d9_resource.h"
#include "framework/dds.h"
#include "framework/file_reader.h"
#include "framework/package_set.h"
#include "framework/tests/image32.h"
#include "framework/tests/package_fixture.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/log/log.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

using qvtest::AsString;

// A w x h 32-bit image whose pixel (x, y) is 0xFF000000 | y << 8 | x.
BitmapImage Gradient(std::uint32_t w, std::uint32_t h) {
    // For example, (99, 59) gives 0xFF000000 | 0x3B00 | 0x63 = 0xFF003B63. x and y must stay below
    // 256 to keep their bytes apart.
    return qvtest::Image32(w, h, [](std::uint32_t x, std::uint32_t y) { return 0xFF000000u | (y << 8) | x; });
}

// Locks level 0 read-only, copies the 4 bytes at column x of row y, and unlocks. The row is found
// through the pitch, which may exceed width x 4.
std::uint32_t Texel32(const std::shared_ptr<gfx::Texture>& t, std::uint32_t x, std::uint32_t y) {
    gfx::D3DLOCKED_RECT locked;
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
    std::uint32_t v = 0;
    std::memcpy(
        &v,
        static_cast<const std::uint8_t*>(locked.pBits) + y * static_cast<std::uint32_t>(locked.Pitch) + x * 4,
        4);
    t->UnlockRect(0);
    return v;
}

// A solid w x h image of one RGB colour, encoded as JPEG by the writer tools.
std::vector<std::uint8_t> EncodeJpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    qvtools::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    for (std::uint32_t i = 0; i < w * h; ++i) spec.pixels.insert(spec.pixels.end(), rgb.begin(), rgb.end());
    return qvtools::WriteJPEG(spec);
}

class TextureFactoryTest : public ::testing::Test {
protected:
    // Every test starts with a factory whose device reports power-of-two textures only.
    void SetUp() override { MakeFactory(gfx::D3DPTEXTURECAPS_POW2); }
    // The package set is cleared before the factory goes, so no later test sees this test's
    // packages.
    void TearDown() override {
        SetPackageSet(nullptr);
        ShutdownResourceFactory();
    }
    // Shuts down any earlier factory first, so each call gives a new device, recorder and empty
    // cache. The caps are set before InitResourceFactory so the factory sees them.
    void MakeFactory(std::uint32_t textureCaps) {
        ShutdownResourceFactory();
        auto rec = gfx::recording::CreateDevice();
        device_ = rec.device;
        recorder_ = rec.recorder;
        gfx::D3DCAPS9 caps;
        caps.TextureCaps = textureCaps;
        recorder_->SetCaps(caps);
        ASSERT_TRUE(InitResourceFactory(device_));
    }
    // Packs the files into qavrin.pak in the test folder, mounts it with the development key and
    // makes this set the one the factory reads.
    void Mount(const std::vector<qvtools::PackageFile>& files) {
        dir_.Pack("qavrin.pak", files);
        ASSERT_TRUE(set_.Mount("qavrin.pak", &key_));
        SetPackageSet(&set_);
    }

    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    qvtest::PackageFolder dir_;
    PackageSet set_;
    PackageKey key_ = qvtest::DevPublicKey();
};

// For a 100 x 60 image: no caps keep the size. POW2 rounds each side up, to 128 x 64. POW2 with
// SQUAREONLY uses 128 for both sides. SQUAREONLY alone uses the larger side, 100.
TEST_F(TextureFactoryTest, ImageTexturesFollowTheSizePolicy) {
    struct Case {
        std::uint32_t caps, w, h;
    } cases[] = {
        {0, 100, 60},
        {gfx::D3DPTEXTURECAPS_POW2, 128, 64},
        {gfx::D3DPTEXTURECAPS_POW2 | gfx::D3DPTEXTURECAPS_SQUAREONLY, 128, 128},
        {gfx::D3DPTEXTURECAPS_SQUAREONLY, 100, 100},
    };
    const BitmapImage image = Gradient(100, 60);
    for (const Case& c : cases) {
        MakeFactory(c.caps);
        auto texture = CreateTextureFromImage(image, nullptr);
        ASSERT_TRUE(texture) << c.caps;
        EXPECT_EQ(texture->GetTextureWidth(), c.w) << c.caps;
        EXPECT_EQ(texture->GetTextureHeight(), c.h) << c.caps;
        // The image size stays 100 x 60 whatever the texture size.
        EXPECT_EQ(texture->GetImageWidth(), 100) << c.caps;
        EXPECT_EQ(texture->GetImageHeight(), 60) << c.caps;
        const auto& t = texture->GetTexture();
        EXPECT_EQ(t->Width(), c.w);
        EXPECT_EQ(t->Format(), gfx::D3DFMT_A8R8G8B8);
        EXPECT_EQ(t->Pool(), gfx::D3DPOOL_MANAGED);
        // The last image pixel holds the Gradient value at (99, 59).
        EXPECT_EQ(Texel32(t, 99, 59), 0xFF003B63u);
        if (c.w > 100) {
            EXPECT_EQ(Texel32(t, 100, 0), 0u) << "the margin is cleared";
        }
        if (c.h > 60) {
            EXPECT_EQ(Texel32(t, 0, 60), 0u) << "the margin is cleared";
        }
    }
}

// Four images are refused: 8-bit indices without a palette, an image with no pixels, 12 bits per
// pixel, and a width of 70000.
TEST_F(TextureFactoryTest, ImagesWithoutAUsableLayoutGiveNoTexture) {
    BitmapImage indices;
    indices.bitsPerPixel = 8;
    indices.width = indices.stride = indices.height = 4;
    indices.pixels.assign(16, 1);
    EXPECT_EQ(CreateTextureFromImage(indices, nullptr), nullptr) << "8 bits need a palette";
    BitmapImage empty;
    EXPECT_EQ(CreateTextureFromImage(empty, nullptr), nullptr);
    BitmapImage odd = Gradient(4, 4);
    odd.bitsPerPixel = 12;
    EXPECT_EQ(CreateTextureFromImage(odd, nullptr), nullptr);
    BitmapImage huge = Gradient(1, 1);
    huge.width = huge.stride = 70000;
    EXPECT_EQ(CreateTextureFromImage(huge, nullptr), nullptr);
}

// A 3 x 2 image, padded to width 4 by the POW2 policy.
TEST_F(TextureFactoryTest, PackagedTexturesAreSharedWhileHeldAndReloadedAfter) {
    qvtools::PngSpec png;
    png.width = 3;
    png.height = 2;
    png.pixels.assign(3 * 2 * 3, 0x80);
    Mount({{"data/a.png", qvtools::WritePNG(png)}});

    auto first = CreateTextureFromFile("data/a.png", nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetImageWidth(), 3);
    EXPECT_EQ(first->GetTextureWidth(), 4);
    // Clearing the recorder lets the count below show that the cached texture made no device call.
    recorder_->Clear();
    EXPECT_EQ(CreateTextureFromFile("./DATA\\A.PNG", nullptr), first) << "one key for every spelling";
    EXPECT_EQ(recorder_->Count("CreateTexture"), 0u);

    // The device texture's id tells a new texture from the old one.
    const auto id = first->GetTexture()->Id();
    // Dropping the only holder lets the cache entry go, so the next load reads the file again.
    first.reset();
    auto again = CreateTextureFromFile("data/a.png", nullptr);
    ASSERT_TRUE(again);
    EXPECT_NE(again->GetTexture()->Id(), id);
    EXPECT_EQ(recorder_->Count("CreateTexture"), 1u) << "read again after the last holder let go";

    EXPECT_EQ(CreateTextureFromFile("data/missing.png", nullptr), nullptr);
    EXPECT_EQ(CreateTextureFromFile(nullptr, nullptr), nullptr);
}

// The same indices with two palettes give two textures. A 32-bit palette yields A8R8G8B8; one with
// form 16 yields A1R5G5B5 from colors16.
TEST_F(TextureFactoryTest, OneIndexedImageWithTwoPalettesGivesTwoTextures) {
    const std::uint8_t indices[4] = {0, 1, 1, 0};
    Mount({{"idx.zqbm", qvtools::WriteZQBM(8, 2, 2, 2, indices)}});
    Palette red, blue;
    red.colors32[1] = 0xFFFF0000u;
    blue.colors32[1] = 0xFF0000FFu;
    blue.form = 16;
    // This 16-bit entry is a different colour from colors32[1], so the check below shows colors16
    // was used.
    blue.colors16[1] = ToA1R5G5B5(255, 0, 0, true);

    auto a = CreateTextureFromFile("idx.zqbm", &red);
    auto b = CreateTextureFromFile("idx.zqbm", &blue);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetTexture()->Format(), gfx::D3DFMT_A8R8G8B8);
    EXPECT_EQ(Texel32(a->GetTexture(), 1, 0), 0xFFFF0000u);
    EXPECT_EQ(b->GetTexture()->Format(), gfx::D3DFMT_A1R5G5B5);
    gfx::D3DLOCKED_RECT locked;
    ASSERT_EQ(b->GetTexture()->LockRect(0, &locked, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
    std::uint16_t px;
    // Offset 2 is pixel (1, 0) at 2 bytes per pixel.
    std::memcpy(&px, static_cast<const std::uint8_t*>(locked.pBits) + 2, 2);
    b->GetTexture()->UnlockRect(0);
    EXPECT_EQ(px, ToA1R5G5B5(255, 0, 0, true));
    EXPECT_EQ(CreateTextureFromFile("idx.zqbm", nullptr), nullptr) << "indices without a palette";
}

TEST_F(TextureFactoryTest, DdsAcceptAndDecline) {
    // Builds a DDS whose data covers every mip level, each side halved per level but kept at least
    // 1. A level takes 4 bytes per texel when uncompressed and DxtLevelSize otherwise. missing
    // removes that many bytes from the end. Example: DXT5 16 x 8 with 5 levels sums the levels
    // 16x8, 8x4, 4x2, 2x1 and 1x1.
    auto dds = [](std::string fourCC, std::uint32_t w, std::uint32_t h, std::uint32_t mips, bool cube,
                  int missing = 0) {
        qvtools::DdsSpec spec;
        spec.width = w;
        spec.height = h;
        spec.fourCC = fourCC;
        spec.mipCount = mips;
        spec.cubeMap = cube;
        std::uint32_t size = 0;
        for (std::uint32_t i = 0; i < mips; ++i)
            size += fourCC.empty()
                        ? std::max(1u, w >> i) * std::max(1u, h >> i) * 4
                        : qvtools::DxtLevelSize(fourCC, std::max(1u, w >> i), std::max(1u, h >> i));
        spec.data.assign(size - static_cast<std::uint32_t>(missing), 0x5A);
        return qvtools::WriteDDS(spec);
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        DDSResult result;
        std::uint32_t levels;
        gfx::D3DFORMAT format;
    } cases[] = {
        {"DXT1", dds("DXT1", 8, 4, 1, false), DDSResult::kTaken, 1, gfx::D3DFMT_DXT1},
        {"DXT5 with mips", dds("DXT5", 16, 8, 5, false), DDSResult::kTaken, 5, gfx::D3DFMT_DXT5},
        {"DXT3 odd size", dds("DXT3", 5, 3, 1, false), DDSResult::kTaken, 1, gfx::D3DFMT_DXT3},
        {"cube map", dds("DXT1", 4, 4, 1, true), DDSResult::kDeclined, 0, {}},
        {"uncompressed", dds("", 4, 4, 1, false), DDSResult::kDeclined, 0, {}},
        {"other FourCC", dds("ATI2", 4, 4, 1, false), DDSResult::kDeclined, 0, {}},
        {"short last level", dds("DXT1", 16, 16, 3, false, 1), DDSResult::kFailed, 0, {}},
        {"short header", std::vector<std::uint8_t>{'D', 'D', 'S', ' ', 124, 0}, DDSResult::kDeclined, 0, {}},
        {"no DDS", qvtest::Bytes("BM......"), DDSResult::kDeclined, 0, {}},
    };
    // The only kFailed case has its last level one byte short. Cube maps, uncompressed data,
    // another FourCC, and short or foreign headers are declined.
    for (Case& c : cases) {
        MemorySource source(c.file.data(), c.file.size());
        DDSTexture out;
        EXPECT_EQ(ReadDDSTexture(*device_, source, out), c.result) << c.what;
        if (c.result != DDSResult::kTaken) {
            EXPECT_EQ(source.Tell(), 0u) << c.what << ": position restored for the decoders";
            continue;
        }
        ASSERT_TRUE(out.texture) << c.what;
        EXPECT_EQ(out.texture->GetLevelCount(), c.levels) << c.what;
        EXPECT_EQ(out.texture->Format(), c.format) << c.what;
        EXPECT_EQ(out.texture->Pool(), gfx::D3DPOOL_MANAGED) << c.what;
    }

    // Through the packages: taken DDS files are cached; declined ones fall to the decoders, which
    // refuse them.
    Mount({{"a.dds", dds("DXT1", 12, 8, 1, false)}, {"cube.dds", dds("DXT1", 4, 4, 1, true)}});
    auto a = CreateTextureFromFile("a.dds", nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetTextureWidth(), 12) << "no size policy for DDS";
    EXPECT_EQ(a->GetImageHeight(), 8);
    // A DDS from a package is cached: the second request returns the same object.
    EXPECT_EQ(CreateTextureFromFile("a.dds", nullptr), a);
    // The declined cube map falls through to the decoders, which give nothing.
    EXPECT_EQ(CreateTextureFromFile("cube.dds", nullptr), nullptr);
}

// A nonzero key shares the texture between reads; key 0 makes a new one each time.
TEST_F(TextureFactoryTest, ReaderTexturesAreCachedOnlyUnderAKey) {
    const BitmapImage image = Gradient(2, 2);
    dir_.Write("img.zqbm", AsString(qvtools::WriteZQBM(image)));
    auto load = [&](std::uint32_t key) {
        FileReader reader;
        EXPECT_TRUE(reader.Open(dir_.Path("img.zqbm")));
        return CreateTextureFromReader(reader, key);
    };
    // a and b share key 77; c is read under 0.
    auto a = load(77), b = load(77), c = load(0);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    FileReader closed;
    // A reader that was never opened gives no texture.
    EXPECT_EQ(CreateTextureFromReader(closed, 5), nullptr);
}

// A decoded image of the texture's size becomes the texture's pixels; one the size policy pads
// is copied into a cleared texture. Both read back as the image.
TEST_F(TextureFactoryTest, ReaderImagesHoldTheirPixelsWhetherPaddedOrNot) {
    struct Case {
        std::uint32_t w, h, textureWidth;
    } cases[] = {{4, 2, 4}, {3, 2, 4}};
    for (const Case& c : cases) {
        dir_.Write("img.zqbm", AsString(qvtools::WriteZQBM(Gradient(c.w, c.h))));
        FileReader reader;
        ASSERT_TRUE(reader.Open(dir_.Path("img.zqbm")));
        auto texture = CreateTextureFromReader(reader, 0);
        ASSERT_TRUE(texture) << c.w;
        const auto& t = texture->GetTexture();
        EXPECT_EQ(t->Width(), c.textureWidth);
        EXPECT_EQ(t->Pool(), gfx::D3DPOOL_MANAGED);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.textureWidth; ++x)
                EXPECT_EQ(Texel32(t, x, y), x < c.w ? 0xFF000000u | (y << 8) | x : 0u) << c.w << ": " << x << "," << y;
    }
}

TEST_F(TextureFactoryTest, LooseFilesAreReadFromDiskUncached) {
    // The package also holds loose/a.jpg. Once "loose" is a resource directory, the file on disk
    // is read instead.
    Mount({{"other.bin", qvtest::Bytes("x")}, {"loose/a.jpg", qvtest::Bytes("packaged, not read")}});
    set_.AddResourceDirectory("loose");
    dir_.Write("loose/a.jpg", AsString(EncodeJpeg(20, 10, {200, 40, 40})));
    qvtools::BmpSpec bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.pixels = {0, 255, 0, 10, 20, 30};  // pure green, then B 10 G 20 R 30
    dir_.Write("loose/g.bmp", AsString(qvtools::WriteBMP(bmp)));

    auto jpg = CreateTextureFromFile("loose/a.jpg", nullptr);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->GetTextureWidth(), 20) << "loose files keep their own size";
    EXPECT_EQ(jpg->GetImageHeight(), 10);
    // Loose JPEG and BMP textures come out as X8R8G8B8.
    EXPECT_EQ(jpg->GetTexture()->Format(), gfx::D3DFMT_X8R8G8B8);
    const std::uint32_t px = Texel32(jpg->GetTexture(), 10, 5);
    // JPEG is lossy, so red and blue are compared within 6 of 200 and 40.
    EXPECT_NEAR(static_cast<int>((px >> 16) & 0xFF), 200, 6);
    EXPECT_NEAR(static_cast<int>(px & 0xFF), 40, 6);
    EXPECT_NE(CreateTextureFromFile("loose/a.jpg", nullptr), jpg) << "loose textures are not cached";

    auto g = CreateTextureFromFile("loose/g.bmp", nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetTexture()->Format(), gfx::D3DFMT_X8R8G8B8);
    EXPECT_EQ(Texel32(g->GetTexture(), 0, 0), 0xFF00FF00u) << "no colour key for loose BMPs";
    // The second BMP pixel (B 10, G 20, R 30) reads 0xFF1E140A: alpha FF, red 0x1E, green 0x14,
    // blue 0x0A.
    EXPECT_EQ(Texel32(g->GetTexture(), 1, 0), 0xFF1E140Au);

    // A loose file that is not an image gives no texture.
    dir_.Write("loose/junk.png", "not an image");
    EXPECT_EQ(CreateTextureFromFile("loose/junk.png", nullptr), nullptr);
}

// Only files that exist but fail to decode are logged, once and by name; missing files log
// nothing.
TEST_F(TextureFactoryTest, FilesThatGiveNoTextureAreLoggedByName) {
    std::string log;
    platform::log::ForgetDataMistakes();
    platform::log::SetEnabled(true);
    // The sink collects every logged line in log.
    platform::log::SetSink([&](std::string_view line) { log += line; });
    qvtools::PngSpec png;
    png.width = png.height = 1;
    png.pixels.assign(3, 0x80);
    Mount({{"data/good.png", qvtools::WritePNG(png)}, {"data/bad.png", qvtest::Bytes("not an image")}});
    set_.AddResourceDirectory("loose");
    dir_.Write("loose/junk.bmp", "BM, but nothing more");
    struct Case {
        const char* path;
        const char* line;  // nullptr: nothing is logged
    } cases[] = {
        {"data/good.png", nullptr},
        {"data/missing.png", nullptr},  // callers look for files that may not be there
        {"loose/missing.png", nullptr},
        {"data/bad.png", "texture \"data/bad.png\" did not load"},
        {"loose/junk.bmp", "texture \"loose/junk.bmp\" did not load"},
    };
    for (const Case& c : cases) {
        log.clear();
        const bool loaded = CreateTextureFromFile(c.path, nullptr) != nullptr;
        EXPECT_EQ(loaded, std::string(c.path) == "data/good.png") << c.path;
        if (c.line == nullptr) {
            EXPECT_EQ(log, "") << c.path;
        } else {
            // The log must begin with the message, and exactly one newline shows a single line was
            // written.
            EXPECT_EQ(log.find(c.line), 0u) << c.path << ": " << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        }
    }
    // The sink and logging are reset so later tests write nothing into this log.
    platform::log::SetSink({});
    platform::log::SetEnabled(false);
}

// A vertex buffer keeps its byte size and stride and has FVF 0. Index buffers default to 16-bit,
// accept 32-bit and refuse other formats. A zero-size vertex buffer is refused.
TEST_F(TextureFactoryTest, Buffers) {
    auto vb = CreateVertexBuffer(240, 24);
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->GetStride(), 24u);
    EXPECT_EQ(vb->Get()->Size(), 240u);
    EXPECT_EQ(vb->Get()->Fvf(), 0u);
    auto ib16 = CreateIndexBuffer(12);
    // 70000 32-bit indices, more than a 16-bit index can address.
    auto ib32 = CreateIndexBuffer(4 * 70000, gfx::D3DFMT_INDEX32);
    ASSERT_TRUE(ib16 && ib32);
    EXPECT_EQ(ib16->GetFormat(), gfx::D3DFMT_INDEX16);
    EXPECT_EQ(ib32->GetFormat(), gfx::D3DFMT_INDEX32);
    EXPECT_EQ(CreateIndexBuffer(12, gfx::D3DFMT_A8R8G8B8), nullptr);
    EXPECT_EQ(CreateVertexBuffer(0, 20), nullptr);
}

}  // namespace
}  // namespace ZQ4
