// The desktop around the game: the trash, the desktop opener for documents and links, and what
// scripts may ask of the main window and the keyboard (minimise, message box, system cursor, key
// state). The program hands over its window and input devices once they exist; without them the
// window requests do nothing and every key and mouse button reads as up.
//
// Threads: any thread. Window operations are posted to the window thread and not waited for.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {
class InputDevices;
class Window;
}  // namespace platform

namespace platform::desktop {

// Moves a file or folder (UTF-8 path) into the user's trash through GIO. False when it does not
// exist or cannot be trashed, or GIO cannot be loaded.
bool MoveToTrash(const std::string& utf8Path);

// Opens a document, folder or link (UTF-8) with the desktop opener: the opener is started without
// a shell, with target as its one argument, and is not waited for. A target that is empty or
// begins with "-" (it would read as an option) is refused. False when refused or when the opener
// cannot be started.
bool OpenWithDesktop(std::string_view target);
// The opener program ("xdg-open" unless set; an empty text restores it). Tests point it at a
// recording script.
void SetOpener(const std::string& program);

// The program's window and input devices (null: none).
void SetMainWindow(Window* window);
void SetInputDevices(std::shared_ptr<const InputDevices> devices);

// A DirectInput key code is held down on the main window's keyboard.
bool IsKeyDown(int dik);
// A mouse button (0 left, 1 right, 2 middle, 3 X1, 4 X2) is held down over the main window.
bool IsMouseButtonDown(int button);
// Minimises the main window.
void MinimiseMainWindow();
// A modal box with the text (UTF-8), no caption and an OK button over the main window; returns
// when it is closed.
void ShowMessage(const std::string& utf8Text);

enum class SystemCursor {
    Hidden,
    Arrow,
    IBeam,
    Wait,
    Crosshair,
    WaitArrow,
    SizeNWSE,
    SizeNESW,
    SizeWE,
    SizeNS,
    SizeAll,
    No,
    Hand,
};
// Shows the system cursor of that shape over the main window, or hides the cursor. A hide holds
// until a shape is set again: the program's own cursor handling asks CursorHeldHidden first.
void SetSystemCursor(SystemCursor cursor);
// The cursor was hidden through SetSystemCursor and no shape was set since.
bool CursorHeldHidden();

}  // namespace platform::desktop
