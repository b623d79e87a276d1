// The debug free camera; see free_camera.h.
#include "effects/graphics/free_camera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "effects/core/format.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "effects/values/matrix.h"
#include "effects/values/vec3.h"
#include "platform/input/keyboard.h"
#include "platform/text/text.h"
#include "platform/window/window.h"

namespace Kv {

namespace {

// Pointer units to degrees of orbit: a drag of 10 units on one axis turns the view by 3 degrees.
constexpr float kOrbitPerUnit = 0.3f;
// Scheme 1 wheel step: FreeCameraZoom scales the distance by 1 + 0.005 × 30, so a step in gives
// 0.85 and a step out gives 1.15.
constexpr float kStepZoom = 30.0f;
// Scheme 0 wheel step in degrees of field of view, kept within 1 to 179.
constexpr float kStepFov = 5.0f;

// Input bits of the camera manager's switches.
constexpr std::uint32_t kDrag0 = 1u << 0, kDrag1 = 1u << 1, kDrag2 = 1u << 2;
// The reset and the two wheel steps use bits 6, 9 and 10. The drags use bits 0 to 2.
constexpr std::uint32_t kResetRequest = 1u << 6, kStepIn = 1u << 9, kStepOut = 1u << 10;

// Atomic, so the pointers can be stored and loaded without a data race. The objects they point at
// are not guarded by this.
std::atomic<const platform::KeyboardState*> g_keys{nullptr};
std::atomic<platform::Window*> g_window{nullptr};

// With no keyboard state set, every key reads as up.
bool KeyDown(int dik) {
    const platform::KeyboardState* keys = g_keys.load();
    return keys && keys->IsKeyDown(dik);
}
bool AltDown() {
    return KeyDown(platform::kDikLMenu) || KeyDown(platform::kDikRMenu);
}
// The digit key of a camera number 0 to 9; other numbers have none.
bool DigitDown(int number) {
    // Digit 0 maps to kDik0. Digits 1 to 9 are taken as consecutive codes starting at kDik1.
    if (number < 0 || number > 9) return false;
    return KeyDown(number == 0 ? platform::kDik0 : platform::kDik1 + number - 1);
}

void MarkInputTaken(tCamera& camera) {
    // Only bits 2 to 5 pass through SetFreeCameraFlags, so ORing into the current flags keeps the
    // other free-camera bits and adds bit 5.
    camera.SetFreeCameraFlags(camera.Flags() | kCameraInputTaken);
}

}  // namespace

void SetFreeCameraDevices(const platform::KeyboardState* keys, platform::Window* window) {
    g_keys.store(keys);
    g_window.store(window);
}

void ApplyFreeCameraInput(tCamera& camera) {
    const sCamera* cameras = sCamera::Instance();
    // A blocked or missing manager returns before the camera is marked, so bit 5 stays as it was.
    if (!cameras || cameras->inputBlocked) return;
    const std::uint32_t bits = cameras->inputBits;
    const float dx = cameras->pointerX, dy = cameras->pointerY;
    if (cameras->scheme == 1) {
        // Scheme 1 acts only while Alt is held. Without Alt it returns before marking the input as
        // taken.
        if (!AltDown()) return;
        if (bits & kDrag2) FreeCameraPan(camera, -dx, dy);
        // In scheme 1 a zoom drag wins over an orbit drag. A pan drag can still combine with
        // either.
        if (bits & kDrag1) {
            FreeCameraZoom(camera, dy);
        } else if (bits & kDrag0) {
            FreeCameraOrbit(camera, dx * kOrbitPerUnit, dy * kOrbitPerUnit);
        }
        if (bits & kStepIn) FreeCameraZoom(camera, -kStepZoom);
        if (bits & kStepOut) FreeCameraZoom(camera, kStepZoom);
    } else if (cameras->scheme == 0) {
        // The reset runs first, so any drag in the same frame moves the restored default
        // placement.
        if (bits & kResetRequest) camera.Reset();
        // In scheme 0, both drags 0 and 1 together mean zoom only, with neither pan nor orbit.
        if ((bits & (kDrag0 | kDrag1)) == (kDrag0 | kDrag1)) {
            FreeCameraZoom(camera, dy);
        } else {
            // The kCameraNoDragPan flag turns off panning with drag 0 but leaves orbit, twist and
            // fov steps working.
            if ((bits & kDrag0) && !(camera.Flags() & kCameraNoDragPan)) FreeCameraPan(camera, -dx, dy);
            if (bits & kDrag1) FreeCameraOrbit(camera, dx * kOrbitPerUnit, dy * kOrbitPerUnit);
        }
        if (bits & kDrag2) {
            // Past either end the twist jumps to the other end (no modulo).
            camera.twist += dx;
            // For example, twist 358 with dx 5 gives 363, which becomes 0 rather than 3.
            if (camera.twist < 0.0f) {
                camera.twist = 360.0f;
            } else if (camera.twist > 360.0f) {
                camera.twist = 0.0f;
            }
        }
        if (bits & kStepIn) camera.fov = std::clamp(camera.fov - kStepFov, 1.0f, 179.0f);
        if (bits & kStepOut) camera.fov = std::clamp(camera.fov + kStepFov, 1.0f, 179.0f);
    }
    // Reached in scheme 0, in scheme 1 with Alt, and for any other scheme value, which sets the
    // flag without moving the camera.
    MarkInputTaken(camera);
}

void FreeCameraZoom(tCamera& camera, float delta) {
    // A delta smaller in size than kZero changes nothing. For example, distance 500 with delta 20
    // becomes 500 × 1.1 = 550.
    if (std::fabs(delta) < kZero) return;
    float distance = Vec3Distance(camera.eye, camera.target) * (1.0f + 0.005f * delta);
    if (camera.distanceRange.rule != kRangeFree) distance = camera.distanceRange.apply(distance);
    // The eye is put back along the current view direction at the new distance, so the direction
    // and the target are kept.
    camera.eye = camera.target - camera.GetViewDirection() * distance;
}

void FreeCameraPan(tCamera& camera, float x, float y) {
    // A zero move returns early, before the cross product and the normalize.
    if (x * x + y * y <= kZero) return;
    const Vec3 d = camera.GetViewDirection();
    const Vec3 u = camera.GetUp();
    // Up crossed with the view direction gives the right-hand vector of the left-handed view.
    const Vec3 s = Vec3Normalize(Vec3Cross(u, d));
    // The view's height at the target is 2 × distance × tan(fov / 2), and one unit is 0.002 of it.
    // With fov 40 and distance 500, that is about 364 × 0.002, roughly 0.73 per unit.
    const float g = std::tan(camera.fov * kCameraDegreesToRadians * 0.5f) * 2.0f * 0.002f *
                    Vec3Distance(camera.eye, camera.target);
    const Vec3 offset = s * (x * g) + u * (y * g);
    camera.target = camera.target + offset;
    camera.eye = camera.eye + offset;
}

void FreeCameraOrbit(tCamera& camera, float x, float y) {
    if (x * x + y * y <= kZero) return;
    const Vec3 d = camera.GetViewDirection();
    const Vec3 u = camera.GetUp();
    const Vec3 s = Vec3Normalize(Vec3Cross(u, d));
    // The direction turns first about the right vector by y, then about the up vector by x, both
    // converted to radians.
    const ZQ4::MATRIX r1 = MatrixRotationAxis(s, y * kCameraDegreesToRadians);
    const ZQ4::MATRIX r2 = MatrixRotationAxis(u, x * kCameraDegreesToRadians);
    const Vec3 turned = Vec3TransformNormal(Vec3TransformNormal(d, r1), r2);
    // The target is fixed and the distance is kept; only the eye moves.
    camera.eye = camera.target - turned * Vec3Distance(camera.eye, camera.target);
}

void DebugFreeCamera(tCamera& camera) {
    sCamera* cameras = sCamera::Instance();
    if (!cameras) return;
    // The pivot shows only while a drag bit is set, this camera took the input, and it is the one
    // Find(0) returns (the first with the current number).
    if ((camera.Flags() & kCameraInputTaken) && cameras->Find(0) == &camera &&
        (cameras->inputBits & (kDrag0 | kDrag1 | kDrag2))) {
        if (sPrim* prims = sPrim::Instance()) {
            ZQ4::MATRIX transform = ZQ4::MATRIX::Identity();
            // Row 3 carries the translation, as matrices here use row vectors.
            transform.m[3][0] = camera.target.x;
            transform.m[3][1] = camera.target.y;
            transform.m[3][2] = camera.target.z;
            transform.m[3][3] = 0.0f;
            prims->addPivot(cPrimPivot(transform, 100.0f));
        }
    }
    if (!cameras->panel) return;
    const sGraphics* g = sGraphics::Instance();
    // Without a graphics manager, the panel is placed from the default target height.
    const std::uint32_t height = g ? g->targetHeight : sGraphics::kTargetHeight;
    // The target width is taken as height × 16/9, minus 336 to fit the 320-wide panel and its
    // margin. For example, height 1080 gives x = 1920 − 336 = 1584.
    const auto x = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(height) * 1.7777778f) - 336);
    // Panels stack 104 pixels per camera number, the height of the background rectangle. Number 0
    // starts at y = 16 and number 2 at y = 224.
    const auto y = static_cast<std::int16_t>(camera.number * 104 + 16);
    PrintCameraState(camera, x, y);
    // The copy repeats on every draw for as long as Insert and the digit are held.
    if (KeyDown(platform::kDikInsert) && DigitDown(camera.number)) CopyTextToClipboard(CameraPlacementText(camera));
}

std::string CameraPlacementText(const tCamera& camera) {
    const int n = camera.number;
    // Both lines use the camera's number. Coordinates are printed with no decimals, so eye and
    // target are rounded to whole units.
    return FormatString("\t\tcammove_PosC(  _NUM(%d), _TIME3(60, TC_PARABOLIC, 999), _POS3(%5.0f,%5.0f,%5.0f) );\n", n,
                        static_cast<double>(camera.eye.x), static_cast<double>(camera.eye.y),
                        static_cast<double>(camera.eye.z)) +
           FormatString("\t\tcammove_TarC(  _NUM(%d), _TIME3(60, TC_PARABOLIC, 999), _POS3(%5.0f,%5.0f,%5.0f) );\n", n,
                        static_cast<double>(camera.target.x), static_cast<double>(camera.target.y),
                        static_cast<double>(camera.target.z));
}

void PrintCameraState(const tCamera& camera, std::int16_t x, std::int16_t y) {
    if (sPrim* prims = sPrim::Instance())
        prims->add2Rect(cPrim2Rect(static_cast<float>(x - 4), static_cast<float>(y - 4), 320.0f, 104.0f,
                                   Color(0x800000A0u)));
    sPrint* print = sPrint::Instance();
    if (!print) return;
    print->locate(x, y);
    const Vec3 d = camera.GetViewDirection();
    const Vec3 up = camera.GetUp();
    // Focal length in millimetres for a 35 mm-wide frame: 17.5 / tan(fov / 2). For example, fov 40
    // gives about 48.
    const double lens = 17.5 / std::tan(camera.fov * kCameraDegreesToRadians * 0.5f);
    // The heading of the view direction in the XZ plane, in degrees, plus 90. Looking along +Z,
    // atan2(−1, 0) is −90, so 0 is shown.
    const double roll = std::atan2(-d.z, d.x) * 57.295776f + 90.0f;
    print->print("[tCamera] ");
    print->print((camera.Flags() & kCameraFreeCamera) ? "FREE\n" : "\n");
    print->print("POS   :%7.1f,%7.1f,%7.1f\n", static_cast<double>(camera.eye.x), static_cast<double>(camera.eye.y),
                 static_cast<double>(camera.eye.z));
    print->print("TAR   :%7.1f,%7.1f,%7.1f, Len:%0.1f\n", static_cast<double>(camera.target.x),
                 static_cast<double>(camera.target.y), static_cast<double>(camera.target.z),
                 static_cast<double>(Vec3Distance(camera.eye, camera.target)));
    print->print("TWIST : %5.0f  FOV: %0.0f(%0.0fmm)\n", static_cast<double>(camera.twist),
                 static_cast<double>(camera.fov), lens);
    print->print("NEAR  : %5.1f  FAR: %7.1f\n", static_cast<double>(camera.nearPlane),
                 static_cast<double>(camera.farPlane));
    print->print("Up    :%5.2f,%5.2f,%5.2f, Roll:%0.0f\n", static_cast<double>(up.x), static_cast<double>(up.y),
                 static_cast<double>(up.z), roll);
    // Puts the print position back after the text is drawn at the panel.
    print->restoreLocate();
}

void CopyTextToClipboard(std::string_view cp932) {
    if (cp932.empty()) return;
    platform::Window* window = g_window.load();
    if (!window) return;
    // Text that does not convert from CP932 is dropped without copying.
    std::optional<std::string> utf8 = platform::text::Cp932ToUtf8(cp932);
    if (!utf8) return;
    // On the window's thread the clipboard is set at once. From any other thread the converted
    // text is moved into a task posted to the window.
    if (window->IsWindowThread()) {
        window->SetClipboardText(*utf8);
        return;
    }
    window->Post([window, text = std::move(*utf8)] { window->SetClipboardText(text); });
}

}  // namespace Kv
