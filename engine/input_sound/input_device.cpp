// Logical input devices, clusters and the input frame word.
#include "engine/input_sound/input_device.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ZQ4 {

namespace {

// After WaitButtonUp a held button counts up from INT32_MIN, so it stays negative and every b > 0
// test reads it as up. Letting go sets it to 0, and the next press counts from 1.
constexpr std::int32_t kWaitingForUp = std::numeric_limits<std::int32_t>::min();

// Counters only ever add one; a counter held for 2^31 updates wraps instead of overflowing.
std::int32_t Plus1(std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1u); }
std::int32_t Minus1(std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) - 1u); }

// The hold-counter rule of one axis: the negative direction wins when both are held.
void StepAxis(std::int32_t& v, std::int32_t& release, bool negative, bool positive) {
    // With right held three updates, x is 3. If left is then pressed, x resets and becomes -1.
    // Letting go at -4 sets xr to -4 and x to 0; in the next update xr becomes 0 again, so a
    // release value lasts one update.
    if (negative) {
        if (v > 0) v = 0;
        v = Minus1(v);
        release = 0;
    } else if (positive) {
        if (v < 0) v = 0;
        v = Plus1(v);
        release = 0;
    } else {
        release = v;
        v = 0;
    }
}

// The release value is the hold count for exactly one update, as in StepAxis.
void StepButton(std::int32_t& v, std::int32_t& release, bool pressed) {
    if (pressed) {
        v = Plus1(v);
        release = 0;
    } else {
        release = v;
        v = 0;
    }
}

// Widened to 64 bits so that the magnitude of INT32_MIN fits.
std::int64_t Abs(std::int32_t v) { return std::llabs(std::int64_t{v}); }

}  // namespace

INPUTDEVICEASSIGN INPUTDEVICEASSIGN::Empty() {
    INPUTDEVICEASSIGN a;
    a.device = -2;
    a.up = a.down = a.left = a.right = 0;
    a.analog_x = a.analog_y = a.rotate_x = a.rotate_y = 0;
    for (std::int32_t& b : a.b) b = 0;
    return a;
}

INPUTDEVICEASSIGN INPUTDEVICEASSIGN::KeyboardDefault() {
    INPUTDEVICEASSIGN a;
    a.device = -1;
    a.up = 200;     // cursor keys
    a.down = 208;
    a.left = 203;
    a.right = 205;
    const std::int32_t keys[6] = {44, 45, 46, 30, 31, 32};  // Z X C A S D
    for (int i = 0; i < 6; ++i) a.b[i] = keys[i];
    return a;
}

INPUTDEVICEASSIGN INPUTDEVICEASSIGN::ControllerDefault(int device) {
    INPUTDEVICEASSIGN a;
    a.device = device;
    a.up = 516;     // y < -500
    a.down = 513;   // y > 500
    a.left = 515;   // x < -500
    a.right = 512;  // x > 500
    a.analog_x = 256;
    a.analog_y = 257;
    a.rotate_x = 259;
    a.rotate_y = 260;
    for (int i = 0; i < 12; ++i) a.b[i] = i;
    return a;
}

// reader_ stays empty until SetAssign, and ReadState with an empty reader throws
// std::bad_function_call.
InputDevice::InputDevice() : assign_(INPUTDEVICEASSIGN::Empty()) { assign_.device = 0; }

// Direction and power are computed from ax and ay even when a recorder's function filled the
// state. With ax = ay = 1, power is capped at 1 and direction is about 0.785.
void InputDevice::Update() {
    RunUpdateFunction();
    direction = static_cast<float>(std::atan2(static_cast<double>(ay), static_cast<double>(ax)));
    const double length = std::sqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay);
    power = static_cast<float>(length < 1.0 ? length : 1.0);
}

void InputDevice::WaitButtonUp() {
    for (int i = 0; i < 12; ++i) {
        // A held button's count moves into br, so a test on the release value sees it as just let
        // go.
        if (b[i] > 0) br[i] = b[i];
        b[i] = kWaitingForUp;
    }
}

void InputDevice::ReadState() { reader_(); }

void InputDevice::SetAssign(const INPUTDEVICEASSIGN& assign) {
    assign_ = assign;
    // The controller count is read when the mapping is set; a controller added later needs
    // SetAssign again. A controller number the service lacks leaves device -2, which GetLastDevice
    // then returns.
    const int pads = Service() ? Service()->GetJoystickCount() : 0;
    if (assign_.device == -1) {
        reader_ = [this] { KeyStep(); };
    } else if (assign_.device < 0) {
        reader_ = [] {};
    } else if (assign_.device < pads) {
        reader_ = [this] { PadStep(); };
    } else {
        assign_ = INPUTDEVICEASSIGN::Empty();
        reader_ = [] {};
    }
}

void InputDevice::KeyStep() {
    if (!Service()) return;
    IInput& in = *Service();
    const auto down = [&in](std::int32_t code) { return in.IsKeyDown(code & 255); };
    // An axis is read only when both of its codes are set. The right key is read only while left
    // is up, so left wins, and up wins over down.
    if (assign_.left >= 0 && assign_.right >= 0) {
        const bool left = down(assign_.left);
        const bool right = !left && down(assign_.right);
        StepAxis(x, xr, left, right);
        ax = left ? -1.0f : (right ? 1.0f : 0.0f);
    }
    if (assign_.up >= 0 && assign_.down >= 0) {
        const bool up = down(assign_.up);
        const bool dn = !up && down(assign_.down);
        StepAxis(y, yr, up, dn);
        ay = up ? -1.0f : (dn ? 1.0f : 0.0f);
    }
    for (int i = 0; i < 12; ++i) {
        if (assign_.b[i] >= 0) StepButton(b[i], br[i], down(assign_.b[i]));
    }
    az = rx = ry = rz = 0.0f;
}

void InputDevice::PadStep() {
    if (!Service()) return;
    IInput& in = *Service();
    const JOYSTICKSTATE* pad = in.GetJoystickState(assign_.device);
    // A missing controller state leaves the whole state, counters included, unchanged for this
    // update.
    if (pad == nullptr) return;
    StepAxis(x, xr, in.GetButton(pad, assign_.left), in.GetButton(pad, assign_.right));
    StepAxis(y, yr, in.GetButton(pad, assign_.up), in.GetButton(pad, assign_.down));
    ax = in.GetAxis(pad, assign_.analog_x);
    ay = in.GetAxis(pad, assign_.analog_y);
    az = 0.0f;
    rx = in.GetAxis(pad, assign_.rotate_x);
    ry = in.GetAxis(pad, assign_.rotate_y);
    rz = 0.0f;
    for (int i = 0; i < 12; ++i) {
        if (assign_.b[i] >= 0) StepButton(b[i], br[i], in.GetButton(pad, assign_.b[i]));
    }
}

void InputDeviceCluster::WaitButtonUp() {
    for (IInputDevice* member : members_) member->WaitButtonUp();
}

void InputDeviceCluster::Merge() {
    INPUTDEVICESTATE& m = *this;
    // The merged state starts from zero on each call, so nothing carries over from the previous
    // merge but lastDevice_.
    m = INPUTDEVICESTATE{};
    for (IInputDevice* member : members_) {
        const INPUTDEVICESTATE& s = *member->GetState();
        const auto take = [&](std::int32_t& v, std::int32_t& r, std::int32_t sv, std::int32_t sr, bool wins) {
            // Winning needs a strictly larger value, so the earlier member wins ties. If every
            // member reads 0, lastDevice_ keeps its previous value. A keyboard x of -5 against a
            // controller x of 3 keeps -5.
            if (wins) {
                v = sv;
                r = 0;
                lastDevice_ = member->GetLastDevice();
            } else if (v == 0 && sr != 0) {
                r = sr;
            }
        };
        take(m.x, m.xr, s.x, s.xr, Abs(m.x) < Abs(s.x));
        take(m.y, m.yr, s.y, s.yr, Abs(m.y) < Abs(s.y));
        // Buttons compare signed values, so a member's negative waiting count never beats the
        // starting 0.
        for (int i = 0; i < 12; ++i) take(m.b[i], m.br[i], s.b[i], s.br[i], m.b[i] < s.b[i]);
        for (auto field : {&INPUTDEVICESTATE::ax, &INPUTDEVICESTATE::ay, &INPUTDEVICESTATE::az, &INPUTDEVICESTATE::rx,
                           &INPUTDEVICESTATE::ry, &INPUTDEVICESTATE::rz}) {
            // The strict test keeps the earlier member's value on a tie in magnitude.
            if (std::fabs(s.*field) > std::fabs(m.*field)) m.*field = s.*field;
        }
    }
}

// Only the sign of each counter is kept; the count itself is rebuilt by ApplyInputFrame.
std::uint16_t PackInputFrame(const INPUTDEVICESTATE& s) {
    std::uint16_t word = 0;
    if (s.x < 0) {
        word |= 1u << 0;
    } else if (s.x > 0) {
        word |= 1u << 1;
    }
    if (s.y < 0) {
        word |= 1u << 2;
    } else if (s.y > 0) {
        word |= 1u << 3;
    }
    for (int i = 0; i < 12; ++i) {
        if (s.b[i] > 0) word = static_cast<std::uint16_t>(word | (1u << (4 + i)));
    }
    return word;
}

void ApplyInputFrame(INPUTDEVICESTATE& s, std::uint16_t word) {
    const auto bit = [word](int n) { return (word & (1u << n)) != 0; };
    // With bits 0 and 1 both set, only left is applied. Three words in a row with bit 4 set give
    // b[0] = 3.
    StepAxis(s.x, s.xr, bit(0), !bit(0) && bit(1));
    StepAxis(s.y, s.yr, bit(2), !bit(2) && bit(3));
    for (int i = 0; i < 12; ++i) StepButton(s.b[i], s.br[i], bit(4 + i));
}

}  // namespace ZQ4
