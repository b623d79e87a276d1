// The debug free camera: the two control schemes, zoom, pan and orbit, the panel, the pivot and
// the clipboard copy (recording device, a recording window, and a real offscreen window).
#include "effects/graphics/free_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effects/core/task.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "effects/graphics/tests/effects_gfx_fixture.h"
#include "effects/values/collision.h"
#include "platform/input/keyboard.h"
#include "platform/window/tests/null_window.h"
#include "platform/window/window.h"

namespace Kv {
namespace {

// Input bits as ApplyFreeCameraInput reads them from the camera manager: bits 0 to 2 are drags,
// bit 6 asks for the default placement, and bits 9 and 10 step in and out. In scheme 0 a step
// moves the field of view by 5 degrees (40 to 35). In scheme 1 it scales the eye-to-target
// distance by 0.85 or 1.15 (500 to 425 or 575).
constexpr std::uint32_t kDrag0 = 1u << 0, kDrag1 = 1u << 1, kDrag2 = 1u << 2;
constexpr std::uint32_t kReset = 1u << 6, kStepIn = 1u << 9, kStepOut = 1u << 10;

// Keeps every text handed to the clipboard and reports success, so tests can count copies and
// compare their text.
struct ClipboardWindow : platform::testing::NullWindow {
    bool SetClipboardText(std::string_view text) override {
        copies.emplace_back(text);
        return true;
    }
    std::vector<std::string> copies;
};

struct Rect {
    float x, y, w, h;
    std::uint32_t colour;
};
// Filled by RecordPrim, which SetUp installs as the primitive submitter; each test clears them
// before checking.
std::vector<Rect> g_rects;
std::vector<ZQ4::MATRIX> g_pivots;
// Records only rectangles and pivots, by dynamic type, so other primitives the overlay submits do
// not disturb the counts.
void RecordPrim(std::uint8_t, std::uint16_t, std::uint32_t, DrawFunction, void* object) {
    auto* prim = static_cast<iPrim*>(object);
    if (auto* r = dynamic_cast<cPrim2Rect*>(prim)) g_rects.push_back({r->x, r->y, r->width, r->height, r->colour.value});
    if (auto* p = dynamic_cast<cPrimPivot*>(prim)) g_pivots.push_back(p->transform);
}

class FreeCameraTest : public qvtest::EffectsGfxFixture {
protected:
    // The base fixture must start the recording device and Bramix before the graphics managers and
    // overlay are built. The submit hooks are replaced afterwards, so nothing reaches the device
    // and print commands stay readable in sPrint.
    void SetUp() override {
        EffectsGfxFixture::SetUp();
        CreateGraphicsManagers();
        CreateDebugOverlay();
        sPrim::Instance()->submit = &RecordPrim;
        sPrint::Instance()->submit = [](std::uint8_t, std::uint16_t, std::uint32_t, DrawFunction, void*) {};
        g_rects.clear();
        g_pivots.clear();
        camera_ = std::make_unique<tCamera>();
        sCamera::Instance()->SetCurrent(camera_.get());
        // The free camera reads keys from keys_ and copies to window_; tests press keys with
        // keys_.SetDik.
        SetFreeCameraDevices(&keys_, &window_);
    }
    void TearDown() override {
        // Devices are detached first so nothing still points at keys_ or window_ while the rest is
        // torn down.
        SetFreeCameraDevices(nullptr, nullptr);
        camera_.reset();
        DestroyDebugOverlay();
        DestroyGraphicsManagers();
        EffectsGfxFixture::TearDown();
    }

    sCamera& Cameras() { return *sCamera::Instance(); }
    // Writes the per-frame input that ApplyFreeCameraInput and Draw read from the manager rather
    // than from the camera.
    void Input(std::uint8_t scheme, std::uint32_t bits, float dx = 0, float dy = 0) {
        Cameras().scheme = scheme;
        Cameras().inputBits = bits;
        Cameras().pointerX = dx;
        Cameras().pointerY = dy;
    }
    // With the default placement, eye (0, 200, -500) and target at the origin, this is sqrt(200^2
    // + 500^2) = 538.516.
    float Distance() const { return Vec3Distance(camera_->eye, camera_->target); }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < sPrint::Instance()->commandCount(); ++i) out.emplace_back(sPrint::Instance()->command(i)->text);
        return out;
    }

    platform::KeyboardState keys_;
    ClipboardWindow window_;
    std::unique_ptr<tCamera> camera_;
};

// Twisting wraps to the boundary rather than carrying the rest: 355 + 10 gives 0 and 5 - 10 gives
// 360. The field of view is clamped, so 3 - 5 gives 1 and 177 + 5 gives 179. Both steps together
// cancel. Drags 0 and 1 with dy 10 scale the distance by 1.05.
TEST_F(FreeCameraTest, SchemeZeroTwistFieldOfViewZoomAndReset) {
    struct Case {
        const char* what;
        float twist, fov;
        std::uint32_t bits;
        float dx, dy;
        float wantTwist, wantFov, distanceFactor;
    } cases[] = {
        {"twist past 360", 355, 40, kDrag2, 10, 0, 0, 40, 1},
        {"twist below 0", 5, 40, kDrag2, -10, 0, 360, 40, 1},
        {"twist within", 100, 40, kDrag2, 10, 0, 110, 40, 1},
        {"step in to 1", 0, 3, kStepIn, 0, 0, 0, 1, 1},
        {"step out to 179", 0, 177, kStepOut, 0, 0, 0, 179, 1},
        {"both steps", 0, 40, kStepIn | kStepOut, 0, 0, 0, 40, 1},
        {"drag 0 and 1 zoom", 0, 40, kDrag0 | kDrag1, 0, 10, 0, 40, 1.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset restores the default placement each case, so the distance starts at 538.516 and
        // only the field under test differs.
        camera_->Reset();
        camera_->twist = c.twist;
        camera_->fov = c.fov;
        camera_->SetFreeCameraFlags(0);
        const Vec3 direction = camera_->GetViewDirection();
        Input(0, c.bits, c.dx, c.dy);
        ApplyFreeCameraInput(*camera_);
        EXPECT_FLOAT_EQ(camera_->twist, c.wantTwist);
        EXPECT_FLOAT_EQ(camera_->fov, c.wantFov);
        EXPECT_NEAR(Distance(), 538.516f * c.distanceFactor, 0.01f);
        // No pan and no orbit: the target and the direction stay.
        EXPECT_FLOAT_EQ(camera_->target.y, 0);
        EXPECT_NEAR(Vec3Dot(camera_->GetViewDirection(), direction), 1.0f, 1e-6f);
        // Every handled scheme 0 input marks the input as taken, even when nothing changes, as in
        // "both steps".
        EXPECT_TRUE(camera_->Flags() & kCameraInputTaken);
    }

    // The reset request restores the default placement.
    camera_->eye = {1, 2, 3};
    camera_->fov = 10;
    // Bit 6 alone puts back the eye and the field of view of a fresh camera.
    Input(0, kReset);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(camera_->eye.z, -500);
    EXPECT_FLOAT_EQ(camera_->fov, 40);

    // Blocked input changes nothing and leaves bit 5 clear; another scheme only sets bit 5.
    camera_->SetFreeCameraFlags(0);
    // With the manager's block set, ApplyFreeCameraInput returns before marking the input taken.
    // An unknown scheme such as 7 still marks it but changes nothing.
    Cameras().inputBlocked = 1;
    Input(0, kStepIn);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(camera_->fov, 40);
    EXPECT_FALSE(camera_->Flags() & kCameraInputTaken);
    Cameras().inputBlocked = 0;
    Input(7, kStepIn);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(camera_->fov, 40);
    EXPECT_TRUE(camera_->Flags() & kCameraInputTaken);
}

// Scheme 1 acts only while the right Alt key is held: without it the distance stays 500 and the
// taken flag stays clear.
TEST_F(FreeCameraTest, SchemeOneNeedsAltAndStepsTheDistance) {
    camera_->eye = {0, 0, -500};
    Input(1, kStepOut);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(Distance(), 500);
    EXPECT_FALSE(camera_->Flags() & kCameraInputTaken);

    keys_.SetDik(platform::kDikRMenu, true);
    ApplyFreeCameraInput(*camera_);
    EXPECT_NEAR(Distance(), 575, 0.01f);
    EXPECT_TRUE(camera_->Flags() & kCameraInputTaken);
    camera_->eye = {0, 0, -500};
    Input(1, kStepIn);
    ApplyFreeCameraInput(*camera_);
    EXPECT_NEAR(Distance(), 425, 0.01f);
    EXPECT_FLOAT_EQ(camera_->fov, 40);

    // A clamping distance range bounds the zoom and keeps the value.
    camera_->eye = {0, 0, -500};
    // With kRangeClamp over 100 to 550, the stepped distance 575 is cut to 550, and the range's
    // now field records the clamped value.
    camera_->distanceRange.rule = kRangeClamp;
    camera_->distanceRange.a = 100;
    camera_->distanceRange.b = 550;
    Input(1, kStepOut);
    ApplyFreeCameraInput(*camera_);
    EXPECT_NEAR(Distance(), 550, 0.01f);
    EXPECT_FLOAT_EQ(camera_->distanceRange.now, 550);

    // In scheme 0 the same bits change the field of view instead.
    camera_->eye = {0, 0, -500};
    Input(0, kStepIn);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(Distance(), 500);
    EXPECT_FLOAT_EQ(camera_->fov, 35);
}

TEST_F(FreeCameraTest, PanAndOrbit) {
    camera_->eye = {0, 0, -500};
    // One unit is 1/500 of the view height at the target: 100 units across = 0.2 x height.
    const float height = 2 * std::tan(20 * kCameraDegreesToRadians) * 500;
    FreeCameraPan(*camera_, 100, 0);
    EXPECT_NEAR(camera_->target.x, 0.2f * height, 1e-3f);
    EXPECT_NEAR(camera_->eye.x, 0.2f * height, 1e-3f);
    EXPECT_FLOAT_EQ(camera_->eye.z, -500);
    // Pans this small fall under a threshold and move nothing.
    FreeCameraPan(*camera_, 0.001f, 0.001f);  // below the threshold
    EXPECT_NEAR(camera_->target.x, 0.2f * height, 1e-3f);

    // 90 degrees about the up vector: the eye goes to the side, the target and distance stay.
    camera_->eye = {0, 0, -500};
    camera_->target = {};
    // Only the magnitude of eye.x is checked, so the direction of the turn is left open.
    FreeCameraOrbit(*camera_, 90, 0);
    EXPECT_NEAR(std::fabs(camera_->eye.x), 500, 0.01f);
    EXPECT_NEAR(camera_->eye.z, 0, 0.01f);
    EXPECT_NEAR(Distance(), 500, 0.01f);
    // Scheme 0 drag bit 0 pans unless flag bit 4 says no.
    camera_->eye = {0, 0, -500};
    // With kCameraNoDragPan set, a scheme 0 drag 0 of 50 leaves the eye where it was.
    camera_->SetFreeCameraFlags(kCameraNoDragPan);
    Input(0, kDrag0, 50, 0);
    ApplyFreeCameraInput(*camera_);
    EXPECT_FLOAT_EQ(camera_->eye.x, 0);
}

// Update applies the input only while kCameraFreeCamera is set: 40 stays, then 40 becomes 35.
TEST_F(FreeCameraTest, UpdateTakesTheInputWhileTheFlagIsOn) {
    Input(0, kStepIn);
    camera_->Update();
    EXPECT_FLOAT_EQ(camera_->fov, 40);
    camera_->SetFreeCameraFlags(kCameraFreeCamera);
    camera_->Update();
    EXPECT_FLOAT_EQ(camera_->fov, 35);
    // While the task manager is paused only with flag bit 3.
    sTask tasks(1);
    tasks.globalPause = 1;
    camera_->SetFreeCameraFlags(0);
    camera_->Update();
    EXPECT_FLOAT_EQ(camera_->fov, 35);
    camera_->SetFreeCameraFlags(kCameraFreeWhilePaused);
    camera_->Update();
    EXPECT_FLOAT_EQ(camera_->fov, 30);
}

TEST_F(FreeCameraTest, PanelLinesAndPosition) {
    // The manager's panel switch makes Draw add a translucent rectangle and text lines at a fixed
    // place that does not depend on the print cursor.
    Cameras().panel = 1;
    sPrint::Instance()->locate(5, 6);
    const sPrint::Layout before = sPrint::Instance()->layout();
    camera_->Draw();
    ASSERT_EQ(g_rects.size(), 1u);
    EXPECT_FLOAT_EQ(g_rects[0].x, 940);
    EXPECT_FLOAT_EQ(g_rects[0].y, 12);
    EXPECT_FLOAT_EQ(g_rects[0].w, 320);
    EXPECT_FLOAT_EQ(g_rects[0].h, 104);
    EXPECT_EQ(g_rects[0].colour, 0x800000A0u);
    // Text is inset 4 from the rectangle's corner, (940, 12) to (944, 16).
    EXPECT_EQ(sPrint::Instance()->command(0)->x, 944);
    EXPECT_EQ(sPrint::Instance()->command(0)->y, 16);
    const Vec3 up = camera_->GetUp();
    char upLine[64];
    // The up line depends on GetUp, so it is formatted here the same way rather than written out.
    std::snprintf(upLine, sizeof upLine, "Up    :%5.2f,%5.2f,%5.2f, Roll:0\n", static_cast<double>(up.x),
                  static_cast<double>(up.y), static_cast<double>(up.z));
    const std::vector<std::string> want = {"[tCamera] ",
                                           "\n",
                                           "POS   :    0.0,  200.0, -500.0\n",
                                           "TAR   :    0.0,    0.0,    0.0, Len:538.5\n",
                                           "TWIST :     0  FOV: 40(48mm)\n",
                                           "NEAR  :  30.0  FAR: 20000.0\n",
                                           upLine};
    EXPECT_EQ(Texts(), want);
    // Draw moves the print cursor for its lines and puts the caller's layout back, here the
    // locate(5, 6) state.
    EXPECT_EQ(sPrint::Instance()->layout(), before) << "the layout comes back";
    // Each line below the last.
    EXPECT_EQ(sPrint::Instance()->command(2)->y, 32);
    EXPECT_EQ(sPrint::Instance()->command(6)->y, 96);

    // Camera 2, free: its panel at (944, 224), the background (940, 220) to (1260, 324).
    sPrint::Instance()->clear();
    g_rects.clear();
    // Panels stack by camera number, 104 apart: number 2 gives 12 + 208 = 220 for the rectangle
    // and 224 for the text.
    camera_->number = 2;
    camera_->SetFreeCameraFlags(kCameraFreeCamera);
    camera_->Draw();
    ASSERT_EQ(g_rects.size(), 1u);
    EXPECT_FLOAT_EQ(g_rects[0].x, 940);
    EXPECT_FLOAT_EQ(g_rects[0].y, 220);
    EXPECT_FLOAT_EQ(g_rects[0].x + g_rects[0].w, 1260);
    EXPECT_FLOAT_EQ(g_rects[0].y + g_rects[0].h, 324);
    EXPECT_EQ(sPrint::Instance()->command(0)->y, 224);
    // A free camera shows "FREE" where a plain one has an empty line after the header.
    EXPECT_EQ(Texts()[1], "FREE\n");
}

// A pivot at the target is drawn only when a drag bit is set, the input was taken this frame, and
// the camera's number is the current one (0 here). Its translation row holds the target, (7, 8,
// 9).
TEST_F(FreeCameraTest, PivotWhileDragged) {
    camera_->target = {7, 8, 9};
    struct Case {
        std::uint32_t bits;
        bool taken;
        bool current;
        bool pivot;
    } cases[] = {
        {kDrag1, true, true, true},
        {kStepIn, true, true, false},   // no drag bit
        {kDrag0, false, true, false},   // input not taken this frame
        {kDrag2, true, false, false},   // another camera number is current
    };
    for (const Case& c : cases) {
        g_pivots.clear();
        Cameras().inputBits = c.bits;
        // Sets the taken flag directly, in place of a call to ApplyFreeCameraInput in the same
        // frame.
        camera_->SetFreeCameraFlags(c.taken ? std::uint32_t{kCameraInputTaken} : 0u);
        camera_->number = c.current ? 0 : 5;
        camera_->Draw();
        ASSERT_EQ(g_pivots.size(), c.pivot ? 1u : 0u);
        if (c.pivot) {
            EXPECT_EQ(g_pivots[0].m[3][0], 7);
            EXPECT_EQ(g_pivots[0].m[3][2], 9);
            EXPECT_EQ(g_pivots[0].m[3][3], 0);
            EXPECT_EQ(g_pivots[0].m[1][1], 1);
        }
    }
}

// CameraPlacementText formats the eye and target as two script lines tagged with the camera
// number. Draw copies them only with the panel on and Insert plus the number's digit key held.
TEST_F(FreeCameraTest, InsertAndTheDigitCopyThePlacement) {
    const std::string want =
        "\t\tcammove_PosC(  _NUM(0), _TIME3(60, TC_PARABOLIC, 999), _POS3(    0,  200, -500) );\n"
        "\t\tcammove_TarC(  _NUM(0), _TIME3(60, TC_PARABOLIC, 999), _POS3(    0,    0,    0) );\n";
    EXPECT_EQ(CameraPlacementText(*camera_), want);

    Cameras().panel = 1;
    keys_.SetDik(platform::kDikInsert, true);
    camera_->Draw();
    EXPECT_TRUE(window_.copies.empty()) << "the digit is up";
    keys_.SetDik(platform::kDik0, true);
    camera_->Draw();
    // Nothing latches the key, so each Draw with the keys still down copies again.
    camera_->Draw();
    ASSERT_EQ(window_.copies.size(), 2u) << "every frame while held";
    EXPECT_EQ(window_.copies[0], want);
    // Camera 2 answers to the digit 2, not 0.
    window_.copies.clear();
    camera_->number = 2;
    camera_->Draw();
    EXPECT_TRUE(window_.copies.empty());
    // Key 0 is still down but is the wrong digit. This relies on the digit key codes running
    // consecutively from kDik1.
    keys_.SetDik(platform::kDik1 + 1, true);
    camera_->Draw();
    ASSERT_EQ(window_.copies.size(), 1u);
    EXPECT_NE(window_.copies[0].find("_NUM(2)"), std::string::npos);
    // Without the panel switch nothing is copied.
    Cameras().panel = 0;
    camera_->Draw();
    EXPECT_EQ(window_.copies.size(), 1u);
    // Empty text never reaches the window.
    CopyTextToClipboard("");
    EXPECT_EQ(window_.copies.size(), 1u);
}

TEST(FreeCameraClipboard, TextReachesTheWindowsClipboardFromTheGameThread) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string error;
    std::unique_ptr<platform::Window> window = platform::CreateMainWindow(platform::WindowOptions{}, &error);
    ASSERT_NE(window, nullptr) << error;
    SetFreeCameraDevices(nullptr, window.get());
    // From another thread the window sets it at its next pump; CP932 arrives as UTF-8.
    std::thread game([] { CopyTextToClipboard("cam \x82\xA0\n"); });
    game.join();
    window->PumpEvents(0);
    EXPECT_EQ(window->GetClipboardText().value_or(""), "cam \xE3\x81\x82\n");
    // On the window's own thread at once.
    CopyTextToClipboard("direct");
    EXPECT_EQ(window->GetClipboardText().value_or(""), "direct");
    // Text that is not CP932 changes nothing.
    CopyTextToClipboard("\x82");
    EXPECT_EQ(window->GetClipboardText().value_or(""), "direct");
    SetFreeCameraDevices(nullptr, nullptr);
}

}  // namespace
}  // namespace Kv
