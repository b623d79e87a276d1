/*
 * Tests the screenshot code: how the next file name is picked inside an "ss" folder, how a texture
 * is saved as JPEG through the framework's saver and read back, and which result and message box
 * each failing TakeScreenshot call gives. The third test changes the working directory and
 * installs a message-box sink, and it restores both before it asserts.
 */
#include "app/main/screenshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "app/main/tests/jpeg_reader.h"
#include "framework/texture_saver.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/window/window.h"

namespace qavrin {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps parallel runs apart, and the remove_all clears what an earlier
// run left, so each test starts with an empty folder.
fs::path TempFolder(const char* name) {
    fs::path p = fs::temp_directory_path() / (std::string("qv_shot_") + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Only the file's existence matters to the name search, so one byte is enough.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Screenshot, NameFillsTheFirstGap) {
    fs::path dir = TempFolder("names");
    fs::create_directories(dir / "ss");
    // The names shown are five digits. With 00001 and 00003 present, the lowest gap (00002) wins
    // over the number after the highest; once 1 to 3 are taken, 00004 follows.
    EXPECT_EQ(NextScreenshotName(dir.string()), "ss/00001.jpg");
    Touch(dir / "ss/00001.jpg");
    Touch(dir / "ss/00003.jpg");
    EXPECT_EQ(NextScreenshotName(dir.string()), "ss/00002.jpg");
    Touch(dir / "ss/00002.jpg");
    EXPECT_EQ(NextScreenshotName(dir.string()), "ss/00004.jpg");
    fs::remove_all(dir);
}

// The screenshot's texture goes through the framework's saver as JPEG.
TEST(Screenshot, JpegKeepsColoursAndSize) {
    fs::path dir = TempFolder("jpeg");
    const int w = 64, h = 32;
    auto rec = gfx::recording::CreateDevice();
    Act::CActDX_ZQCommon graphics(rec.device);
    Act::TexturePtr handle = graphics.CreateTexture(w, h, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    int pitch = 0;
    auto bits = graphics.LockTexture(handle, 0, nullptr, 0, &pitch);
    ASSERT_TRUE(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are addressed by pitch, not by w * 4, because the locked surface may pad each
            // row.
            std::uint8_t* p = static_cast<std::uint8_t*>(bits.get()) + y * pitch + x * 4;
            // left half red, right half blue (bytes B, G, R, X)
            p[0] = x < w / 2 ? 0 : 255;
            p[1] = 0;
            p[2] = x < w / 2 ? 255 : 0;
            p[3] = 0;
        }
    // Releasing the lock before saving lets the saver read the finished pixels.
    bits.reset();
    const std::string path = (dir / "a.jpg").string();
    ASSERT_EQ(ZQ4::SaveTextureToFile(path.c_str(), ZQ4::D3DXIFF_JPG, gfx::AsTexture(handle.Get())), gfx::D3D_OK);
    int rw = 0, rh = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(testing::ReadJpeg(path, JCS_RGB, &rw, &rh, &rgb));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    // Both samples are taken on row 16: column 8 (index (16*64+8)*3 = 3096) and column 56. They
    // sit far from the edge at column 32, where JPEG blurs the two colours, and the 200/60 bounds
    // allow for lossy compression.
    const std::uint8_t* left = &rgb[(std::size_t(16) * w + 8) * 3];
    const std::uint8_t* right = &rgb[(std::size_t(16) * w + 56) * 3];
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
    fs::remove_all(dir);
}

TEST(Screenshot, MissingFolderFullFolderAndNoBackBufferShowTheirMessages) {
    fs::path dir = TempFolder("nofolder");
    const fs::path old = fs::current_path();
    // TakeScreenshot looks for the relative "ss" folder, so the test runs from the temporary
    // folder.
    fs::current_path(dir);
    Touch("ss");  // a file, not a folder
    std::vector<platform::MessageBoxRequest> boxes;
    platform::SetMessageBoxSink([&](const platform::MessageBoxRequest& r) { boxes.push_back(r); });
    Act::CActDX_ZQCommon graphics(nullptr);  // no device: no texture
    EXPECT_EQ(TakeScreenshot(graphics), ScreenshotResult::NoFolder);
    fs::remove("ss");
    fs::create_directory("ss");
    // Every number used (three stand for the 99999 of the program).
    for (const char* name : {"ss/00001.jpg", "ss/00002.jpg", "ss/00003.jpg"}) Touch(name);
    // The third argument lowers the limit to 3, so three files are enough to fill every number.
    EXPECT_EQ(TakeScreenshot(graphics, nullptr, 3), ScreenshotResult::Full);
    // With the default limit, 00004 is free, so the call goes on to the back buffer and fails
    // there because there is no device.
    EXPECT_EQ(TakeScreenshot(graphics), ScreenshotResult::NoBackBuffer);
    platform::SetMessageBoxSink({});
    fs::current_path(old);
    // Each failing call shows one box, in call order.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "画像保存先ディレクトリが存在しません。");
    EXPECT_EQ(boxes[1].text, "保存できるスクリーンショットは99999までです。");
    EXPECT_EQ(boxes[2].text, "バックバッファの取得に失敗しました");
    for (const auto& box : boxes) {
        EXPECT_EQ(box.caption, "エラー");
        EXPECT_EQ(box.icon, platform::MessageBoxIcon::Error);
        EXPECT_FALSE(box.owned);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qavrin
