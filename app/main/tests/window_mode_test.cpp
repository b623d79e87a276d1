/*
 * Checks WindowModeController against a fake device that records every ChangeMode call and can
 * refuse it. The table runs SetWindowMode once per case from a fresh state; separate tests cover
 * the early return on unchanged values, a refused change, and the toggle with its callback. The
 * expected numbers rest on a logical picture of 1280 x 720, the size the windowed rows send to the
 * device.
 */
#include "app/main/window_mode.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace qavrin {
namespace {

// When accept is false the call is still recorded, but windowed and vsync stay as they were, so
// the controller reads the old vsync back.
class FakeModeDevice final : public IModeDevice {
public:
    bool windowed = true;
    bool vsync = false;
    bool accept = true;
    std::vector<std::tuple<int, int, bool, bool>> changes;
    bool IsWindowed() const override { return windowed; }
    bool IsVSync() const override { return vsync; }
    bool ChangeMode(int w, int h, bool full, bool v) override {
        changes.emplace_back(w, h, full, v);
        if (!accept) return false;
        windowed = !full;
        vsync = v;
        return true;
    }
};

// One SetWindowMode call: vsyncUsable and the requested mode go in; the single expected device
// call, the letterbox offsets and the flags read back come out.
struct Case {
    const char* name;
    bool vsyncUsable;
    int width, height;
    bool full, vsync, half;
    std::tuple<int, int, bool, bool> change;
    float letterboxX, letterboxY;
    bool vsyncActive, halfRate;
};

TEST(WindowMode, SetWindowModeTable) {
    // The full-screen letterbox is half the difference from 1280 x 720: 1920 x 1080 gives 320, 180
    // and 640 x 480 gives -320, -120. Half rate sends vsync false, so vsyncActive reads back
    // false.
    const Case cases[] = {
        {"window at 75 Hz", false, 1280, 720, false, true, false, {1280, 720, false, false}, 0, 0, false, false},
        {"window at 60 Hz", true, 1280, 720, false, true, false, {1280, 720, false, true}, 0, 0, true, false},
        {"full, half rate", true, 1920, 1080, true, true, true, {1920, 1080, true, false}, 320, 180, false, true},
        {"full smaller than the picture", true, 640, 480, true, true, false, {640, 480, true, true}, -320, -120, true,
         false},
        {"window keeps the size for later", true, 1920, 1080, false, false, false, {1280, 720, false, false}, 0, 0,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.vsyncUsable = c.vsyncUsable;
        state.vsyncActive = false;
        state.screenWidth = 1000;  // differs from every case
        FakeModeDevice device;
        WindowModeController modes(state, device, {});
        modes.SetWindowMode(c.width, c.height, c.full, c.vsync, c.half);
        ASSERT_EQ(device.changes.size(), 1u);
        EXPECT_EQ(device.changes[0], c.change);
        EXPECT_EQ(state.letterboxX, c.letterboxX);
        EXPECT_EQ(state.letterboxY, c.letterboxY);
        EXPECT_EQ(state.screenWidth, c.width);
        EXPECT_EQ(state.screenHeight, c.height);
        EXPECT_EQ(state.vsyncActive.load(), c.vsyncActive);
        EXPECT_EQ(state.halfRate.load(), c.halfRate);
    }
}

// Windowed 1280 x 720, no half rate and vsync false all equal the state, so the early return is
// taken.
TEST(WindowMode, SameValuesChangeNothing) {
    AppState state;
    state.vsyncActive = false;
    FakeModeDevice device;
    WindowModeController modes(state, device, {});
    modes.SetWindowMode(1280, 720, false, false, false);
    EXPECT_TRUE(device.changes.empty());
}

// Size and letterbox are stored before the device is asked; vsyncActive comes from the device,
// which still reports false.
TEST(WindowMode, RefusedChangeKeepsStateAndReadsVSyncBack) {
    AppState state;
    FakeModeDevice device;
    device.accept = false;
    device.vsync = false;
    WindowModeController modes(state, device, {});
    modes.SetWindowMode(1920, 1080, true, true, false);
    EXPECT_EQ(state.screenWidth, 1920);
    EXPECT_EQ(state.letterboxX, 320.0f);
    EXPECT_FALSE(state.vsyncActive.load());
}

TEST(WindowMode, ToggleFlipsBetweenWindowAndFullScreen) {
    AppState state;
    state.screenWidth = 1920;
    state.screenHeight = 1080;
    FakeModeDevice device;
    device.vsync = true;
    int stored = 0;
    WindowModeController modes(state, device, [&] { ++stored; });
    // Windowed with vsync on: the toggle goes full screen at the stored 1920 x 1080 and keeps the
    // device's vsync.
    EXPECT_TRUE(modes.Toggle());
    EXPECT_EQ(device.changes.back(), std::make_tuple(1920, 1080, true, true));
    EXPECT_EQ(state.letterboxX, 320.0f);
    EXPECT_EQ(state.letterboxY, 180.0f);
    EXPECT_TRUE(modes.Toggle());
    EXPECT_EQ(device.changes.back(), std::make_tuple(1280, 720, false, true));
    EXPECT_EQ(state.letterboxX, 0.0f);
    EXPECT_EQ(state.screenWidth, 1920);  // the next toggle goes back to the same size
    EXPECT_EQ(stored, 2);

    // A refused change leaves the new letterbox and hands nothing to the game thread.
    device.accept = false;
    // The device is windowed again, so the toggle tries full screen and sets the letterbox before
    // the refusal.
    EXPECT_FALSE(modes.Toggle());
    EXPECT_EQ(state.letterboxX, 320.0f);
    EXPECT_EQ(stored, 2);
}

}  // namespace
}  // namespace qavrin
