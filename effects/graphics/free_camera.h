// The debug free camera: while a camera's free-camera flag is on, its placement follows the
// drag, step and reset inputs written into the camera manager's free-camera switches; its Draw
// shows a pivot at the target while it is dragged, a panel with the placement while the panel
// switch is on, and copies the placement to the clipboard as two script lines while Insert and the
// camera's digit key are held.
//
// Threads: the thread that runs the camera's Update and Draw (the game thread). Keys are read from
// the platform keyboard state at the time of the draw; the clipboard is the main window's, set on
// its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "effects/graphics/camera.h"

namespace platform {
class KeyboardState;
class Window;
}  // namespace platform

namespace Kv {

// Where the free camera reads keys and puts clipboard text. Without keys every key is up; without
// a window nothing is copied. Both must outlive their use (set null before they go).
void SetFreeCameraDevices(const platform::KeyboardState* keys, platform::Window* window);

// Reads the switches and moves the camera (schemes 0 and 1); sets flag bit 5 when the input was
// taken.
void ApplyFreeCameraInput(tCamera& camera);
// Distance from eye to target x (1 + 0.005 delta), bounded by the distance range unless it is
// free; the target stays.
void FreeCameraZoom(tCamera& camera, float delta);
// Eye and target move together; one unit is 1/500 of the view's height at the target.
void FreeCameraPan(tCamera& camera, float x, float y);
// The eye turns about the target by x degrees about the up vector and y about the right.
void FreeCameraOrbit(tCamera& camera, float x, float y);

// The camera's Draw: pivot, panel, clipboard copy.
void DebugFreeCamera(tCamera& camera);
// The panel (background rectangle and six text lines) with its text at (x, y).
void PrintCameraState(const tCamera& camera, std::int16_t x, std::int16_t y);
// The two script lines (CP932) that place a camera at its eye and target.
std::string CameraPlacementText(const tCamera& camera);
// Puts the CP932 text on the main window's clipboard as UTF-8; an empty text, no window or text
// that is not CP932 change nothing. From another thread the window does it at its next pump.
void CopyTextToClipboard(std::string_view cp932);

}  // namespace Kv
