// The input service's device layer over the platform's input devices.
#include "engine/input_sound/input_dinput8.h"

#include <algorithm>

#include "platform/text/text.h"

namespace ZQ4 {

namespace {

// Indices into the 256-byte key array that UpdateKeyboard checks, so that Enter is hidden while
// either Alt key is seen.
constexpr int kKeyLeftAlt = 0x38;
constexpr int kKeyRightAlt = 0xB8;
constexpr int kKeyEnter = 0x1C;

// A name the code page cannot hold keeps its ASCII characters.
std::string Cp932Name(const std::string& utf8) {
    // A successful conversion is used whole. Otherwise the fallback keeps each byte below 0x80 and
    // writes one '?' for each UTF-8 lead byte, skipping continuation bytes (top bits 10). For
    // example, "Pad é" (é is C3 A9) becomes "Pad ?".
    if (auto cp932 = platform::text::Utf8ToCp932(utf8)) return *cp932;
    std::string out;
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else if ((u & 0xC0) != 0x80) {
            out += '?';
        }
    }
    return out;
}

}  // namespace

JOYSTICKSTATE ControllerRecord(const platform::ControllerState& pad) {
    using namespace platform;
    JOYSTICKSTATE r;
    // Integer division truncating toward zero, as the ranges are scaled for a pad of this kind.
    r.x = pad.thumbLX * 1000 / 32768;
    // Y is negated so that up reads negative, and division truncates toward zero. thumbLY 32767
    // gives -999 and -32768 gives 1000. For the triggers, 255 gives 1000 and 128 gives 501.
    r.y = pad.thumbLY * -1000 / 32768;
    r.z = pad.leftTrigger * 1000 / 255;
    r.rx = pad.thumbRX * 1000 / 32768;
    r.ry = pad.thumbRY * -1000 / 32768;
    r.rz = pad.rightTrigger * 1000 / 255;
    // Gives 0 or 1 for one bit of the button mask, so each hat axis is a difference: one direction
    // alone gives ±1, and both or neither give 0.
    const auto held = [&](std::uint16_t bit) { return (pad.buttons & bit) != 0 ? 1 : 0; };
    r.hatX = held(kPadDpadRight) - held(kPadDpadLeft);
    r.hatY = held(kPadDpadDown) - held(kPadDpadUp);
    // This order fixes the record's button indices: A is button 0 and the right shoulder is button
    // 9. UpdateJoysticks reuses it to map tapped bits onto the same indices.
    constexpr std::uint16_t kOrder[10] = {kPadA,     kPadB,         kPadX,          kPadY,           kPadStart,
                                          kPadBack, kPadLeftThumb, kPadRightThumb, kPadLeftShoulder, kPadRightShoulder};
    for (int i = 0; i < 10; ++i) r.buttons[i] = static_cast<std::uint8_t>(held(kOrder[i]));
    return r;
}

JOYSTICKSTATE JoystickRecord(const platform::JoystickState& pad, int buttonCount) {
    JOYSTICKSTATE r;
    // Joystick axes are copied unscaled, unlike ControllerRecord's -1000..1000.
    r.x = pad.axes[0];
    r.y = pad.axes[1];
    r.z = pad.axes[2];
    r.rx = pad.axes[3];
    r.ry = pad.axes[4];
    r.rz = pad.axes[5];
    PovToHat(pad.pov, &r.hatX, &r.hatY);
    // Negative counts copy no buttons, and counts above 32 copy only the record's 32 slots.
    const int n = std::clamp(buttonCount, 0, 32);
    std::copy_n(pad.buttons.begin(), n, r.buttons);
    return r;
}

void PovToHat(std::uint32_t pov, std::int32_t* hatX, std::int32_t* hatY) {
    // Only the low word is tested, so 0x0000FFFF and 0xFFFFFFFF both read as centred.
    if ((pov & 0xFFFF) == 0xFFFF) {
        *hatX = *hatY = 0;
        return;
    }
    *hatX = pov > 18000 ? -1 : (pov >= 1 && pov <= 17999 ? 1 : 0);
    *hatY = (pov < 9000 || pov > 27000) ? -1 : (pov >= 9001 && pov <= 26999 ? 1 : 0);
}

// Codes 256..261 are the six axes in record order, times 0.001, so a controller stick at 1000
// reads 1.0. Codes 262 and 263 give the hat's -1, 0 or 1. A null record or any other code gives 0.
float AxisOfCode(const JOYSTICKSTATE* s, int code) {
    if (s == nullptr) return 0.0f;
    switch (code) {
        case 256: return static_cast<float>(s->x) * 0.001f;
        case 257: return static_cast<float>(s->y) * 0.001f;
        case 258: return static_cast<float>(s->z) * 0.001f;
        case 259: return static_cast<float>(s->rx) * 0.001f;
        case 260: return static_cast<float>(s->ry) * 0.001f;
        case 261: return static_cast<float>(s->rz) * 0.001f;
        case 262: return static_cast<float>(s->hatX);
        case 263: return static_cast<float>(s->hatY);
        default: return 0.0f;
    }
}

bool ButtonOfCode(const JOYSTICKSTATE* s, int code) {
    if (s == nullptr || code < 0) return false;
    // Codes 0..31 and 768..799 read the same record buttons, so 768 is button 0.
    if (code < 32) return s->buttons[code] != 0;
    if (code >= 768 && code < 800) return s->buttons[code - 768] != 0;
    // Axis directions compare the axis as a float, strictly.
    const float axes[6] = {static_cast<float>(s->x),  static_cast<float>(s->y),  static_cast<float>(s->z),
                           static_cast<float>(s->rx), static_cast<float>(s->ry), static_cast<float>(s->rz)};
    switch (code) {
        // Codes 512..514 are x, y and z above 500 (strictly: exactly 500 is false). On a
        // controller record, 513 means the left stick pushed down, since up is negative.
        case 512: case 513: case 514: return axes[code - 512] > 500.0f;
        case 515: case 516: case 517: return axes[code - 515] < -500.0f;
        // Codes 518..523 repeat the positive and negative pair for rx, ry and rz. The +3 skips
        // past x, y and z in the axes array.
        case 518: case 519: case 520: return axes[code - 518 + 3] > 500.0f;
        case 521: case 522: case 523: return axes[code - 521 + 3] < -500.0f;
        // Codes 524..527 go clockwise round the hat: up, right, down, left.
        case 524: return s->hatY < 0;
        case 525: return s->hatX > 0;
        case 526: return s->hatY > 0;
        case 527: return s->hatX < 0;
        default: return false;
    }
}

// The source is only kept here. Nothing reads it until Init copies it into devices_.
DInput8::DInput8(std::shared_ptr<platform::InputDevices> source) : source_(std::move(source)) {}

DInput8::~DInput8() { Release(); }

// The instance argument is unused. A non-empty devices_ is what the Create, Enum and Update steps
// test, so before Init they fail or do nothing.
bool DInput8::Init(void* window, void*) {
    if (devices_) return true;
    if (!source_) return false;
    window_ = window;
    devices_ = source_;
    return true;
}

// This leaves source_ in place, so Init can take it again. Keyboard and mouse are disabled until
// CreateKeyboard or CreateMouse runs again.
void DInput8::Release() {
    ClearMouse();
    keyboard_ = mouse_ = false;
    names_.clear();
    buttonCounts_.clear();
    controllers_.clear();
    state_.pads.clear();
    state_.keys.fill(0);
    presses_ = InputPresses{};
    devices_.reset();
    window_ = nullptr;
}

// This only enables UpdateKeyboard. The actual reading happens there.
bool DInput8::CreateKeyboard() {
    if (!devices_) return false;
    keyboard_ = true;
    return true;
}

bool DInput8::EnumJoysticks() {
    // Before Init this reports success without enumerating anything.
    if (!devices_ || padsEnumerated_) return true;
    padsEnumerated_ = true;
    // Pads are counted and recorded whatever OpenPads returned. That result only becomes the
    // return value.
    const bool opened = devices_->OpenPads();
    const int n = devices_->PadCount();
    for (int i = 0; i < n; ++i) {
        const platform::PadInfo info = devices_->GetPadInfo(i);
        names_.push_back(Cp932Name(info.name));
        buttonCounts_.push_back(info.buttons);
        controllers_.push_back(info.kind == platform::PadKind::Controller);
    }
    // The snapshot and press vectors are sized here and nowhere else. That keeps them the same
    // length as names_, buttonCounts_ and controllers_, which UpdateJoysticks indexes with the
    // same i.
    state_.pads.assign(static_cast<std::size_t>(n), JOYSTICKSTATE{});
    presses_.pads.assign(static_cast<std::size_t>(n), InputPresses::Pad{});
    // down is set to the byte a held button takes in that pad's record: ControllerRecord writes 1,
    // and joysticks use 0x80.
    for (std::size_t i = 0; i < presses_.pads.size(); ++i) presses_.pads[i].down = controllers_[i] ? 1 : 0x80;
    return opened;
}

bool DInput8::CreateMouse() {
    if (!devices_) return false;
    mouse_ = true;
    return true;
}

void DInput8::UpdateKeyboard() {
    if (!keyboard_) return;
    // Out of front the keyboard cannot be read: every key reads up until it can again, and taps
    // made meanwhile are dropped.
    devices_->TakeKeys(&state_.keys, &presses_.keys);
    if (!devices_->InFront()) {
        state_.keys.fill(0);
        presses_.keys.fill(0);
        return;
    }
    // A key counts as seen if it is held now or was pressed since the last tick, tested by either
    // array's high bit.
    const auto seen = [&](int key) { return ((state_.keys[key] | presses_.keys[key]) & 0x80) != 0; };
    // Enter is cleared in both the held and the pressed arrays. So Alt+Enter never reaches the
    // game as Enter, even when Alt was tapped and released within one tick.
    if (seen(kKeyLeftAlt) || seen(kKeyRightAlt)) state_.keys[kKeyEnter] = presses_.keys[kKeyEnter] = 0;
}

void DInput8::UpdateJoysticks() {
    if (!devices_) return;
    const bool inFront = devices_->InFront();
    for (std::size_t i = 0; i < state_.pads.size(); ++i) {
        JOYSTICKSTATE& record = state_.pads[i];
        InputPresses::Pad& pressed = presses_.pads[i];
        const int pad = static_cast<int>(i);
        // Read out of front as well, so taps made meanwhile are dropped rather than seen later.
        bool read = false;
        if (controllers_[i]) {
            platform::ControllerState s;
            std::uint16_t bits = 0;
            // The read still happens out of front, which consumes the taps, but the result is
            // treated as failed.
            read = devices_->ReadController(pad, &s, &bits) && inFront;
            if (read) {
                record = ControllerRecord(s);
                // The tapped bits go through ControllerRecord so they land on the same A..shoulder
                // indices as the held buttons. Only t.buttons is used, so the rest of tapped does
                // not matter.
                platform::ControllerState tapped;
                tapped.buttons = bits;
                const JOYSTICKSTATE t = ControllerRecord(tapped);
                // The mask is rebuilt from zero on each read. Only bits 0..9 can be set, because
                // ControllerRecord fills ten buttons.
                pressed.buttons = 0;
                for (int b = 0; b < 32; ++b)
                    if (t.buttons[b] != 0) pressed.buttons |= std::uint32_t{1} << b;
                using namespace platform;
                const auto held = [&](std::uint16_t bit) { return (bits & bit) != 0 ? 1 : 0; };
                // Tapped d-pad directions are ORed as hat bits. For example, up and right tapped
                // in one tick give kHatUp | kHatRight.
                pressed.hat = static_cast<std::uint8_t>(
                    held(kPadDpadUp) * kHatUp | held(kPadDpadRight) * kHatRight |
                    held(kPadDpadDown) * kHatDown | held(kPadDpadLeft) * kHatLeft);
            }
        } else {
            platform::JoystickState s;
            std::uint32_t bits = 0;
            std::uint8_t hat = 0;
            read = devices_->ReadJoystick(pad, &s, &bits, &hat) && inFront;
            if (read) {
                record = JoystickRecord(s, buttonCounts_[i]);
                const int n = std::clamp(buttonCounts_[i], 0, 32);
                // Taps beyond the pad's button count are masked off: 12 buttons keep bits & 0xFFF.
                // At 32 or more the whole word is kept, because shifting a 32-bit value by 32 is
                // undefined.
                pressed.buttons = n >= 32 ? bits : bits & ((std::uint32_t{1} << n) - 1);
                pressed.hat = hat;
            }
        }
        // A pad out of front or gone reads zero.
        if (!read) {
            // The record falls back to a default JOYSTICKSTATE and both tap fields are zeroed.
            record = JOYSTICKSTATE{};
            pressed.buttons = 0;
            pressed.hat = 0;
        }
    }
}

void DInput8::UpdateMouse() {
    if (!mouse_) return;
    platform::MouseState m;
    devices_->TakeMouse(&m, &presses_.mouse);
    // Out of front the buttons keep their last state; movement stops rather than repeating.
    if (!devices_->InFront()) {
        // Only movement and wheel are zeroed. rgbButtons keeps its last values.
        state_.mouse.lX = state_.mouse.lY = state_.mouse.lZ = 0;
        presses_.mouse = 0;
        return;
    }
    state_.mouse.lX = m.dx;
    state_.mouse.lY = m.dy;
    state_.mouse.lZ = m.wheel;
    // The buttons are replaced each read, with no merging of held state.
    std::copy(m.buttons.begin(), m.buttons.end(), state_.mouse.rgbButtons);
}

// This resets the whole mouse record, buttons included. Release uses it too.
void DInput8::ClearMouse() { state_.mouse = MOUSESTATE{}; }

// This depends only on Init, not on CreateKeyboard or CreateMouse.
void DInput8::UpdateWindow() {
    if (!devices_) return;
    devices_->GetCursor(&state_.cursor.x, &state_.cursor.y);
    state_.window.inFront = devices_->InFront();
    devices_->GetClientSize(&state_.window.width, &state_.window.height);
}

// Masking with 255 keeps any int inside the array, so 0x11C reads key 0x1C.
bool DInput8::IsKeyDown(int key) const { return (state_.keys[static_cast<std::size_t>(key & 255)] & 0x80) != 0; }

int DInput8::GetButtonCount(int index) const {
    // The bound comes from names_, which EnumJoysticks grows in step with buttonCounts_.
    if (index < 0 || index >= GetJoystickCount()) return 0;
    return buttonCounts_[static_cast<std::size_t>(index)];
}

std::string& DInput8::GetDeviceName(std::string& out, int index) const {
    // Index -1 names the keyboard. Pad indices give the CP932 name, and any other index empties
    // out. The same string is returned for chaining.
    if (index == -1) {
        out = "keyboard";
    } else if (index >= 0 && index < GetJoystickCount()) {
        out = names_[static_cast<std::size_t>(index)];
    } else {
        out.clear();
    }
    return out;
}

const JOYSTICKSTATE* DInput8::GetJoystickState(int index) const {
    // The bound comes from the snapshot's pad vector. After EnumJoysticks it has the same length
    // as names_.
    if (index < 0 || index >= static_cast<int>(state_.pads.size())) return nullptr;
    return &state_.pads[static_cast<std::size_t>(index)];
}

const MOUSESTATE* DInput8::GetMouseState(POINT* point) const {
    // point is optional. The mouse record is returned in every case.
    if (point != nullptr) *point = state_.cursor;
    return &state_.mouse;
}

}  // namespace ZQ4
