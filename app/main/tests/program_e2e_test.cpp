// The qavrin program started headless in fixture program folders.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include "app/main/tests/fixture.h"
#include "platform/lock/instance_lock.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = NewFolder(info->name());
        InstallProgram(folder_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder_);
    }
    void Package(const char* name, const std::map<std::string, std::string>& files) {
        std::string error;
        ASSERT_TRUE(WritePackage(folder_ / name, files, &error)) << error;
    }
    fs::path folder_;
};

TEST_F(ProgramTest, RunsTheUpdateFunctionEveryStepUntilFrames) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(0)}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "12"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The script's count runs one ahead of GetCount, which grows after the update signal.
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "12 11") << r.output;
    EXPECT_FALSE(fs::exists(folder_ / "ss"));
}

TEST_F(ProgramTest, ExitGameEndsTheProgram) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", "::from_a <- 1;"}});
    // The second package overrides the first.
    Package("qavrinb.pak", {{"data/script/boot_product.nut", CountingBootScript(5)}});
    RunResult r = RunProgramIn(folder_, {"--log"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "5 4") << r.output;
}

TEST_F(ProgramTest, WithoutTheFirstPackageNothingRuns) {
    Package("qavrinb.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "3"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
    EXPECT_NE(r.output.find("qavrin.pak did not mount"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, FifoInPlaceOfThePackageEndsTheProgramAtOnce) {
    ASSERT_EQ(::mkfifo((folder_ / "qavrin.pak").c_str(), 0600), 0);
    RunResult r = RunProgramIn(folder_, {"--log", "--frames", "3"}, 20);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("qavrin.pak did not mount: not a regular file"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, SecondInstanceIsRefused) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(1)}});
    std::unique_ptr<platform::InstanceLock> lock;
    ASSERT_EQ(platform::InstanceLock::TryAcquire("qavrin", folder_, &lock), platform::InstanceLock::Result::Acquired);
    RunResult r = RunProgramIn(folder_, {"--frames", "3"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(folder_ / "steps.txt"));
    EXPECT_NE(r.output.find("ゲームまたはアップデーターが既に起動しています。"), std::string::npos) << r.output;
    lock.reset();
    // Once the first instance is gone the program starts.
    r = RunProgramIn(folder_, {"--frames", "2"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "1 0") << r.output;
}

TEST_F(ProgramTest, ScreenshotAtWritesTheBackBufferAsJpeg) {
    Package("qavrin.pak", {{"data/script/boot_product.nut", CountingBootScript(0)}});
    ASSERT_FALSE(fs::exists(folder_ / "ss"));  // the option makes the folder
    RunResult r = RunProgramIn(folder_, {"--log", "--screenshot-at", "3", "--frames", "5"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const fs::path shot = folder_ / "ss/00001.jpg";
    ASSERT_TRUE(fs::exists(shot)) << r.output;
    EXPECT_FALSE(fs::exists(folder_ / "ss/00002.jpg"));

    std::FILE* f = std::fopen(shot.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    jpeg_start_decompress(&info);
    EXPECT_EQ(info.output_width, 1280u);
    EXPECT_EQ(info.output_height, 720u);
    std::vector<std::uint8_t> row(std::size_t(info.output_width) * info.output_components);
    int bright = 0;
    while (info.output_scanline < info.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        for (std::uint8_t c : row) bright += c > 16;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    // Nothing but the black clear was drawn.
    EXPECT_EQ(bright, 0);
}

}  // namespace
}  // namespace qavrin
