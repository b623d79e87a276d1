// The desktop services without a window: key state from the input devices, refused opener
// targets, and the trash of a file that is not there.
#include "platform/desktop/desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/input/input_devices.h"
#include "platform/input/keyboard.h"

namespace {

TEST(DesktopTest, KeysReadTheDevicesTheProgramHandedOver) {
    EXPECT_FALSE(platform::desktop::IsKeyDown(platform::kDikSpace));
    auto devices = std::make_shared<platform::InputDevices>();
    devices->OnDik(platform::kDikSpace, true);
    platform::desktop::SetInputDevices(devices);
    EXPECT_TRUE(platform::desktop::IsKeyDown(platform::kDikSpace));
    EXPECT_FALSE(platform::desktop::IsKeyDown(platform::kDikReturn));
    EXPECT_FALSE(platform::desktop::IsKeyDown(0));
    EXPECT_FALSE(platform::desktop::IsKeyDown(256));
    devices->OnDik(platform::kDikSpace, false);
    EXPECT_FALSE(platform::desktop::IsKeyDown(platform::kDikSpace));
    platform::desktop::SetInputDevices(nullptr);
}

TEST(DesktopTest, RefusesTargetsThatReadAsOptionsAndMissingFiles) {
    // A program that does not exist would fail to start: refusal comes before any start.
    platform::desktop::SetOpener("/nonexistent/opener");
    EXPECT_FALSE(platform::desktop::OpenWithDesktop(""));
    EXPECT_FALSE(platform::desktop::OpenWithDesktop("--help"));
    EXPECT_FALSE(platform::desktop::OpenWithDesktop("readme.txt"));
    platform::desktop::SetOpener("");
    EXPECT_FALSE(platform::desktop::MoveToTrash("/nonexistent/qavrin-desktop-test"));
    // Window requests without a window do nothing.
    platform::desktop::MinimiseMainWindow();
    platform::desktop::SetSystemCursor(platform::desktop::SystemCursor::Hand);
}

TEST(DesktopTest, TrashesAFileIntoTheUsersTrash) {
    // The user's trash under a private data folder on the same file system as the file.
    namespace fs = std::filesystem;
    std::string base = (fs::temp_directory_path() / "qavrin-trash-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    const fs::path root(base);
    fs::create_directories(root / "data");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path file = root / "save.dat";
    std::ofstream(file) << "x";
    EXPECT_TRUE(platform::desktop::MoveToTrash(file.string()));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "save.dat"));
    unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
