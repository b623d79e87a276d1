// The desktop services without a window: key state from the input devices, refused opener
// targets, and the trash of a file that is not there.
#include "platform/desktop/desktop.h"

#include <gtest/gtest.h>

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

}  // namespace
