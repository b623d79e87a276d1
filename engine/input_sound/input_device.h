// Logical input devices: what game code reads of the raw devices. ZQ4::InputDevice reads one
// physical device (the keyboard or one controller) through a mapping of inputs to directions and
// buttons; ZQ4::InputDeviceCluster merges the states of several devices. Both fill a
// ZQ4::INPUTDEVICESTATE: hold counters (updates held), release values (for exactly the one update
// after letting go, how long it was held), analog values, direction and power.
//
// The input frame word carries the digital part of one state for one update (replays store it,
// lockstep network play sends it):
//
//   bit  0 left (x < 0)   1 right (x > 0)   2 up (y < 0)   3 down (y > 0)   4 + i button i held
//
// An update runs the device's update function, by default one read of the real input
// (ReadState). The input recorder records or plays a device by installing its own function
// (SetUpdateFunction) and restores the default afterwards (ResetUpdateFunction); it may hand the
// words it plays from other threads, but the function itself always runs in the device's Update.
//
// Threads: the game thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/services.h"

namespace ZQ4 {

struct INPUTDEVICESTATE {
    std::int32_t x = 0;   // +n after n updates with right held, -n with left held
    std::int32_t y = 0;   // -n up, +n down
    std::int32_t b[12] = {};  // updates each button was held; 0 when up
    std::int32_t xr = 0;  // x when the direction was let go, for one update
    std::int32_t yr = 0;
    std::int32_t br[12] = {};
    float ax = 0, ay = 0, az = 0;  // analog stick, -1..1 (keyboard: -1, 0 or 1); az always 0
    float rx = 0, ry = 0, rz = 0;  // rotate stick; rz always 0
    float direction = 0;           // atan2(ay, ax): right 0, down +pi/2
    float power = 0;               // min(1, |(ax, ay)|)
};

// The mapping of one logical device: device -1 keyboard, 0..n-1 controller, -2 none; then device
// input codes for each direction, the axes of the two sticks and each button (negative: unmapped).
struct INPUTDEVICEASSIGN {
    std::int32_t device = -2;
    std::int32_t up = -1, down = -1, left = -1, right = -1;
    std::int32_t analog_x = -1, analog_y = -1;
    std::int32_t rotate_x = -1, rotate_y = -1;
    std::int32_t b[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    // Device -2 and every code 0: what a device reads when its controller does not exist.
    static INPUTDEVICEASSIGN Empty();
    // The default mappings of the script classes: the arrow keys with Z, X, C, A, S, D; a
    // controller's stick, rotate stick and buttons 0..11.
    static INPUTDEVICEASSIGN KeyboardDefault();
    static INPUTDEVICEASSIGN ControllerDefault(int device);
};

using InputUpdateFunction = std::function<void(INPUTDEVICESTATE*)>;

class IInputDevice {
public:
    virtual ~IInputDevice() = default;
    // Keeps the shared pointer the service hands out of itself.
    virtual void SetInput(IInput& input) = 0;
    virtual void SetInputShared(std::shared_ptr<IInput> input) = 0;
    virtual void Update() = 0;
    // Zeroes the whole state.
    virtual void Clear() = 0;
    virtual int GetLastDevice() = 0;
    virtual INPUTDEVICESTATE* GetState() = 0;
    // Every button reads as up until it was seen up once.
    virtual void WaitButtonUp() = 0;
    // One read of the real input into the state.
    virtual void ReadState() = 0;
    virtual void SetUpdateFunction(InputUpdateFunction function) = 0;
    virtual void ResetUpdateFunction() = 0;
};

// What a device and a cluster share: the state, the service and the update function, whose
// default is one ReadState.
class InputDeviceBase : public IInputDevice, public INPUTDEVICESTATE {
public:
    void SetInput(IInput& input) override { input_ = input.SharedFromThis(); }
    void SetInputShared(std::shared_ptr<IInput> input) override { input_ = std::move(input); }
    void Clear() override { static_cast<INPUTDEVICESTATE&>(*this) = INPUTDEVICESTATE{}; }
    INPUTDEVICESTATE* GetState() override { return this; }
    void SetUpdateFunction(InputUpdateFunction function) override { update_ = std::move(function); }
    void ResetUpdateFunction() override {
        update_ = [this](INPUTDEVICESTATE*) { ReadState(); };
    }

protected:
    InputDeviceBase() { ResetUpdateFunction(); }
    // Runs the update function; an empty one throws std::bad_function_call.
    void RunUpdateFunction() { update_(this); }
    const std::shared_ptr<IInput>& Service() const { return input_; }

private:
    std::shared_ptr<IInput> input_;
    InputUpdateFunction update_;
};

class InputDevice : public InputDeviceBase {
public:
    // A zeroed state, a mapping of zeros and no reader: owners call SetAssign at once.
    InputDevice();

    // Runs the update function, then direction and power.
    void Update() override;
    int GetLastDevice() override { return assign_.device; }
    void WaitButtonUp() override;
    void ReadState() override;

    // Copies the mapping and chooses the reader: the keyboard's, a controller's, or none (any
    // other negative device; a controller the service does not have turns the mapping empty).
    void SetAssign(const INPUTDEVICEASSIGN& assign);
    const INPUTDEVICEASSIGN& GetAssign() const { return assign_; }

private:
    void KeyStep();
    void PadStep();

    std::function<void()> reader_;
    INPUTDEVICEASSIGN assign_;
};

// A device that merges its members' states. The members are not owned (the derived classes own
// them) and not updated here: owners update them first.
class InputDeviceCluster : public InputDeviceBase {
public:
    // Runs the update function; direction and power are not computed.
    void Update() override { RunUpdateFunction(); }
    int GetLastDevice() override { return lastDevice_; }
    // WaitButtonUp of every member.
    void WaitButtonUp() override;
    // Merge.
    void ReadState() override { Merge(); }

    // The members' states, in member order: the largest hold counter of each direction and button
    // wins (the earlier member on a tie) and makes its member the last device; a release value
    // shows where nothing holds; each analog value is the one farthest from 0.
    void Merge();

protected:
    void AddMember(IInputDevice* device) { members_.push_back(device); }
    void ClearMembers() { members_.clear(); }

private:
    std::vector<IInputDevice*> members_;
    int lastDevice_ = -2;
};

std::uint16_t PackInputFrame(const INPUTDEVICESTATE& state);
// One update of state from a frame word, with the readers' hold-counter rule; the analog values
// stay as they are.
void ApplyInputFrame(INPUTDEVICESTATE& state, std::uint16_t word);

}  // namespace ZQ4
