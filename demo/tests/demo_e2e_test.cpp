// The packed demo game run headless from a copy of the program folder: exit code, a log free of
// script errors, the status file the game writes (frame count, positions from the CSV and table,
// the colour the patch package overrides) and the screenshot at sample pixels (the actors, the
// trail, the stencil cut, the bloom glow).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/table_file.h"
#include "app/main/tests/fixture.h"
#include "engine/scene/take_file.h"
#include "framework/package_key.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "script/sqrat/sqrat.h"

namespace {

namespace fs = std::filesystem;
using namespace qavrin::testing;

constexpr int kFrames = 90;
constexpr int kScreenshotAt = 75;
constexpr int kStatusFrame = 60;  // status_every of data/table/scene.json

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

bool ReadJpeg(const fs::path& path, Image* image) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        image->width = static_cast<int>(info.output_width);
        image->height = static_cast<int>(info.output_height);
        image->rgb.resize(std::size_t(image->width) * image->height * 3);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &image->rgb[std::size_t(info.output_scanline) * image->width * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return ok;
}

void CheckLog(const RunResult& run) {
    // What the program's log says about scripts and start-up problems (other libraries' chatter,
    // such as the GL driver's, may appear too and is no concern here).
    for (const char* bad : {"script compile error", "script runtime error", "CompileFile:", "(the program goes on)",
                            "start-up:", "screenshot:", "could not be created"})
        EXPECT_EQ(run.output.find(bad), std::string::npos) << bad << " in:\n" << run.output;
    EXPECT_NE(run.output.find("screenshot saved as ss/00001.jpg"), std::string::npos) << run.output;
}

void CheckStatus(const fs::path& file) {
    HSQUIRRELVM v = sq_open(1024);
    {
        sq_newtable(v);
        Sqrat::Object status = Sqrat::Object::FromStack(v, -1);
        sq_pop(v, 1);
        ASSERT_TRUE(Varnok::LoadTable(file.c_str(), status, nullptr));
        EXPECT_EQ(status.GetSlot("frame").Cast<int>(), kStatusFrame);
        // The engine's count grows after the update function has run.
        EXPECT_EQ(status.GetSlot("count").Cast<int>(), kStatusFrame - 1);
        EXPECT_TRUE(status.GetSlot("window_mode").Cast<bool>());

        // Start and velocity from data/csv/actors.csv, colours from the palette; "accent" (the
        // spark's) is the patch's colour, not the one in qavrin.pak.
        struct Actor {
            const char* name;
            float x, y;
            std::uint32_t colour;
        };
        const Actor actors[] = {
            {"sun", 200 + 3.5f * kStatusFrame, 180 + 2.0f * kStatusFrame, 0xffffcc33},
            {"sea", 1000 - 2.5f * kStatusFrame, 520 + 1.5f * kStatusFrame, 0xff3388ff},
            {"leaf", 640 + 1.25f * kStatusFrame, 360 - 3.0f * kStatusFrame, 0xff55dd66},
            {"spark", 320 + 6.0f * kStatusFrame, 560 - 4.5f * kStatusFrame, 0xff22eeee},
        };
        Sqrat::Object table = status.GetSlot("actors");
        for (const auto& a : actors) {
            Sqrat::Object actor = table.GetSlot(a.name);
            ASSERT_EQ(actor.GetType(), OT_TABLE) << a.name;
            EXPECT_FLOAT_EQ(actor.GetSlot("x").Cast<float>(), a.x) << a.name;
            EXPECT_FLOAT_EQ(actor.GetSlot("y").Cast<float>(), a.y) << a.name;
            EXPECT_EQ(static_cast<std::uint32_t>(actor.GetSlot("colour").Cast<int>()), a.colour) << a.name;
        }
    }
    sq_close(v);
}

void CheckScreenshot(const fs::path& file) {
    Image shot;
    ASSERT_TRUE(ReadJpeg(file, &shot));
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);
    // The frame drawn after 74 update steps: each actor at its start plus 74 steps of its velocity
    // (actors.csv) in its palette colour (the spark's from the patch), the ribbon behind the
    // spark, the leaf cut by the stencil mask, black elsewhere; the bloom brightens the bright
    // actors and glows around them.
    struct Sample {
        const char* what;
        int x, y;
        Rgb colour;
        int tolerance;
    };
    const Sample samples[] = {
        {"sun, brightened by its bloom", 200 + 259, 180 + 148, {255, 230, 51}, 40},
        {"sea", 1000 - 185, 520 + 111, {51, 136, 255}, 32},
        // The leaf (centre 732.5, 138) shows only where the stencil mask (riding with it, offset
        // -0.5, +2 in scene.tbl: centre 732, 140, opaque above its centre line) was drawn: in its colour inside; below the edge black
        // but for the glow of the part above (uncut, the leaf is bright green there).
        {"leaf inside the stencil mask", 728, 126, {85, 221, 102}, 48},
        {"leaf below the stencil mask's edge, cut", 728, 150, {}, 40},
        {"spark, in the patch's accent colour", 320 + 444, 560 - 333, {34, 238, 238}, 40},
        {"trail ten steps behind the spark", 764 - 60, 227 + 45, {34, 238, 238}, 48},
        {"empty field", 640, 360, {}, 24},
        {"top left", 0, 0, {}, 24},
        {"bottom right", 1279, 719, {}, 24},
    };
    for (const auto& s : samples) {
        const Rgb got = shot.At(s.x, s.y);
        EXPECT_NEAR(got.r, s.colour.r, s.tolerance) << s.what;
        EXPECT_NEAR(got.g, s.colour.g, s.tolerance) << s.what;
        EXPECT_NEAR(got.b, s.colour.b, s.tolerance) << s.what;
    }
    // The sun's glow (its disc has a radius of 30) fades with the distance from it.
    const int nearGlow = shot.At(459 + 36, 328).r;
    const int farGlow = shot.At(459, 328 + 92).r;
    EXPECT_GT(nearGlow, 48);
    EXPECT_LT(nearGlow, 200);
    EXPECT_LT(farGlow, 16);
}

TEST(DemoGame, PackagesHoldBytecodeAndTheCompiledPatch) {
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrin.pak").c_str(), &key));
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrinb.pak").c_str(), &key));
    struct Case {
        const char* path;
        std::string head;
    };
    const Case cases[] = {
        {"data/script/game.nut", "\xFA\xFA"},         // compiled at build time
        {"data/script/boot_product.nut", "// Boot"},  // source
        {"data/csv/palette.csv", "ZQCS"},             // the patch's compiled CSV wins
        {"data/csv/actors.csv", "# The"},
        {"data/anime/ball.png", "\x89PNG"},
    };
    for (const auto& c : cases) {
        ZQ4::PackageReader reader;
        ASSERT_TRUE(reader.Open(c.path, &set)) << c.path;
        std::string head(c.head.size(), '\0');
        ASSERT_TRUE(reader.Read(head.data(), static_cast<unsigned>(head.size()))) << c.path;
        EXPECT_EQ(head, c.head) << c.path;
    }
}

// Texture paths the take file asks for, without making textures.
class RecordingTextures final : public Varnok::TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string& path, const ZQ4::Palette*) override {
        paths.push_back(path);
        return nullptr;
    }
    std::vector<std::string> paths;
};

TEST(DemoGame, TakeFileReadsAndNamesTexturesThePackageHolds) {
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrin.pak").c_str(), &key));
    ZQ4::SetPackageSet(&set);
    Varnok::AnimationData2D anime;
    RecordingTextures textures;
    const bool loaded = Varnok::LoadTakeFile("data/anime/actors.tak", nullptr, anime, &textures);
    ZQ4::SetPackageSet(nullptr);
    ASSERT_TRUE(loaded);
    // Motions 1 to 3 are the actors' (actors.csv), 4 the stencil mask and 5 the backdrop (scene.tbl).
    EXPECT_EQ(anime.motions.Size(), 5u);
    for (std::uint32_t motion : {1u, 2u, 3u, 4u, 5u})
        EXPECT_NE(anime.motions.Find(motion), nullptr) << motion;
    const std::vector<std::string> expected{"data/anime/ball.png", "data/anime/leaf.png",
                                            "data/anime/spark.png", "data/anime/mask.png",
                                            "data/anime/black.png"};
    EXPECT_EQ(textures.paths, expected);
    for (const auto& path : textures.paths) EXPECT_NE(set.Find(path.c_str()), nullptr) << path;
}

// One headless run from a copy of the program folder (the build's own bin/ stays untouched).
TEST(DemoGame, RunsHeadlessFromItsPackages) {
    const fs::path folder = NewFolder("demo");
    InstallProgram(folder);
    for (const char* pak : {"qavrin.pak", "qavrinb.pak"})
        fs::copy_file(fs::path(QV_DEMO_PAKS) / pak, folder / pak, fs::copy_options::overwrite_existing);
    const RunResult run = RunProgramIn(folder, {"--log", "--frames", std::to_string(kFrames),
                                                "--screenshot-at", std::to_string(kScreenshotAt)});
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    CheckLog(run);
    {
        SCOPED_TRACE("status file");
        CheckStatus(folder / "save/status.tbl");
    }
    {
        SCOPED_TRACE("screenshot");
        CheckScreenshot(folder / "ss/00001.jpg");
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
