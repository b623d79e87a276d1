// The window front end under SDL's offscreen driver: the drawn dialog at sample pixels, and keys.
#include "updater/window_view.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace updater {
namespace {

// Each test gets a fresh view on SDL's offscreen driver, so drawing and key handling run with no
// display attached.
class WindowViewTest : public ::testing::Test {
protected:
    // The variable is set with overwrite on and before Create, so it takes the place of any driver
    // the environment names; a failed Create stops the test with the reason it reports.
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        view_ = WindowView::Create(&error);
        ASSERT_NE(view_, nullptr) << error;
    }
    // The snapshot is read row by row, index y times Width plus x, and the top byte is masked off
    // so checks compare 24-bit colours such as 0x06B025.
    std::uint32_t At(int x, int y) const { return view_->Snapshot()[y * view_->Width() + x] & 0xFFFFFF; }
    // Counts pixels in rows y to y+h-1 and columns x to x+w-1 whose low colour byte is under 0x60,
    // so white (0xFF) never counts.
    int DarkPixels(const platform::panel::Rect& r) const {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) n += (At(x, y) & 0xFF) < 0x60;
        return n;
    }
    // Queues a synthetic key-down on SDL's event queue; the tests read its effect from the next
    // Present call.
    static void Key(SDL_Keycode key, bool shift = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        e.key.keysym.mod = shift ? KMOD_LSHIFT : KMOD_NONE;
        SDL_PushEvent(&e);
    }
    std::unique_ptr<WindowView> view_;
};

TEST_F(WindowViewTest, DrawsTheBarAndJapaneseLabels) {
    DialogState s;
    s.log = "アップデート情報の取得中\r\n";
    s.percentText = "75%";
    s.barPosition = 750;
    s.startEnabled = true;
    s.updateEnabled = false;
    view_->Present(s, 0);

    // The samples at 70% and 80% of the bar's width fall on either side of the fill's edge for
    // position 750.
    const auto bar = WindowView::ControlRect(kIdProgress);
    const int mid = bar.y + bar.h / 2;
    EXPECT_EQ(At(bar.x + bar.w * 70 / 100, mid), 0x06B025u);
    EXPECT_EQ(At(bar.x + bar.w * 80 / 100, mid), 0xFFFFFFu);
    EXPECT_GT(DarkPixels(WindowView::ControlRect(kIdStartGame)), 20) << "ゲーム起動 in black";
    EXPECT_GT(DarkPixels(WindowView::ControlRect(kIdLog)), 40) << "the log line";
    EXPECT_GT(DarkPixels(WindowView::ControlRect(kIdPercent)), 5);
    // A disabled button must show no pixel dark enough to count.
    EXPECT_EQ(DarkPixels(WindowView::ControlRect(kIdUpdate)), 0) << "a disabled button's label is grey";
}

TEST_F(WindowViewTest, KeysMoveTheFocusAndPressControls) {
    DialogState s;
    s.startEnabled = true;
    s.updateEnabled = false;
    view_->Present(s, 0);
    // After the first Present the focus starts on the auto-update control.
    EXPECT_EQ(view_->Focus(), kIdAutoUpdate);
    Key(SDLK_SPACE);
    // Present returns the ids of the controls pressed since the last call; Space presses the
    // focused one.
    EXPECT_EQ(view_->Present(s, 50), std::vector<int>{kIdAutoUpdate});
    Key(SDLK_TAB);
    Key(SDLK_TAB);  // the disabled update button is passed over
    EXPECT_TRUE(view_->Present(s, 50).empty());
    EXPECT_EQ(view_->Focus(), kIdExit);
    // Shift-Tab steps back past the disabled update button to start game, and Return presses it.
    Key(SDLK_TAB, true);
    Key(SDLK_RETURN);
    EXPECT_EQ(view_->Present(s, 50), std::vector<int>{kIdStartGame});
    // Escape reports the exit control whatever has the focus.
    Key(SDLK_ESCAPE);
    EXPECT_EQ(view_->Present(s, 50), std::vector<int>{kIdExit});
}

}  // namespace
}  // namespace updater
