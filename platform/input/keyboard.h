// The keyboard: SDL scancodes (USB HID usages) translated to DirectInput key codes, and the key
// state the window thread fills from key events and other threads read, in DirectInput's layout
// (index = key code, high bit = down). A key pressed since the tick last took the state reads
// down to that take even when it is already up again: a tap shorter than a tick is seen once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace platform {

// DirectInput key codes the runtime itself names.
enum Dik : int {
    kDikEscape = 0x01,
    kDik1 = 0x02,  // the digit row: 1 to 9 are 0x02 to 0x0A, 0 is 0x0B
    kDik0 = 0x0B,
    kDikReturn = 0x1C,
    kDikLControl = 0x1D,
    kDikLShift = 0x2A,
    kDikRShift = 0x36,
    kDikLMenu = 0x38,
    kDikSpace = 0x39,
    kDikF4 = 0x3E,
    kDikF10 = 0x44,
    kDikSysRq = 0xB7,  // PrintScreen
    kDikRMenu = 0xB8,
    kDikUp = 0xC8,
    kDikLeft = 0xCB,
    kDikRight = 0xCD,
    kDikDown = 0xD0,
    kDikInsert = 0xD2,
};

// The DirectInput key code of an SDL scancode; 0 when the key has none.
int ScancodeToDik(int scancode);
// An SDL scancode of a DirectInput key code; 0 when no key has it.
int DikToScancode(int dik);

using KeyBuffer = std::array<std::uint8_t, 256>;

class KeyboardState {
public:
    // Window thread: a key went down or up (repeats change nothing).
    void OnKey(int scancode, bool down);
    void SetDik(int dik, bool down);
    // Window thread: focus left the window; keys held now would never see their release.
    void ReleaseAll();

    // Any thread: the keys down now.
    bool IsKeyDown(int dik) const;
    // Any thread: copies the state, 0x80 for every key down now.
    void Snapshot(KeyBuffer* out) const;
    // The tick (one reader): 0x80 for every key down now or pressed since the last take. With
    // pressed given, out holds the keys down now and pressed the keys pressed since the last take.
    void Take(KeyBuffer* out, KeyBuffer* pressed = nullptr);

private:
    static constexpr std::uint8_t kDown = 0x80;
    static constexpr std::uint8_t kPressed = 0x01;  // pressed since the last Take
    std::array<std::atomic<std::uint8_t>, 256> keys_{};
};

}  // namespace platform
