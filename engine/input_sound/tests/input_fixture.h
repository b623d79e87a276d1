// Shared pieces of the input tests: the input service on platform devices with virtual pads
// (this thread stands in for the window thread and the tick), and a service double whose keys
// and controller records the test sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/input_sound/input_dinput8.h"
#include "engine/input_sound/input_service.h"
#include "platform/input/input_devices.h"
#include "platform/input/sdl_input.h"
#include "platform/input/virtual_pad.h"

namespace qvtest {

// The service on real devices. Pads are attached first, in the order given.
struct PadRig {
    std::vector<std::unique_ptr<platform::VirtualPad>> pads;
    std::shared_ptr<platform::InputDevices> devices = std::make_shared<platform::InputDevices>();
    std::shared_ptr<ZQ4::Input> input = ZQ4::Input::Create(devices);

    // kinds: "c" a controller, "j" a joystick of 6 axes, 40 buttons and a hat.
    explicit PadRig(const std::string& kinds, bool init = true) {
        for (char k : kinds) {
            std::string error;
            auto pad = k == 'c' ? platform::VirtualPad::Attach(platform::PadKind::Controller, 0, 0, 0, &error)
                                : platform::VirtualPad::Attach(platform::PadKind::Joystick, 6, 40, 1, &error);
            EXPECT_TRUE(pad) << error;
            pads.push_back(std::move(pad));
        }
        if (init) {
            EXPECT_TRUE(input->Init(nullptr, nullptr));
        }
    }
    ~PadRig() {
        input->Release();
        devices->ClosePads();
    }
    platform::VirtualPad& Pad(int i) { return *pads[static_cast<std::size_t>(i)]; }
    // The window thread's pump, one tick and the start of an update step.
    void Step() {
        platform::PumpInputEvents(*devices);
        input->Update();
        input->TakeSnapshot();
    }
};

// A service double: keys and controller records as the test sets them, read with the real codes.
class FakeInput : public ZQ4::NullInput {
public:
    bool IsKeyDown(int key) override { return keys.count(key & 255) != 0; }
    int GetJoystickCount() override { return static_cast<int>(pads.size()); }
    const ZQ4::JOYSTICKSTATE* GetJoystickState(int index) override {
        if (index < 0 || index >= static_cast<int>(pads.size()) || missing.count(index) != 0) return nullptr;
        return &pads[static_cast<std::size_t>(index)];
    }
    float GetAxis(const ZQ4::JOYSTICKSTATE* s, int code) override { return ZQ4::AxisOfCode(s, code); }
    bool GetButton(const ZQ4::JOYSTICKSTATE* s, int code) override { return ZQ4::ButtonOfCode(s, code); }
    const ZQ4::MOUSESTATE* GetMouseState(ZQ4::POINT* point) override {
        if (point != nullptr) *point = cursor;
        return &mouse;
    }
    ZQ4::INPUTWINDOWSTATE GetWindowState() override { return window; }
    void ClipCursor(const ZQ4::CLIPRECT* rect) override {
        clips.push_back(rect != nullptr ? std::to_string(rect->left) + " " + std::to_string(rect->top) + " " +
                                              std::to_string(rect->right) + " " + std::to_string(rect->bottom)
                                        : "free");
    }

    std::set<int> keys;
    std::vector<ZQ4::JOYSTICKSTATE> pads;
    std::set<int> missing;  // pads without a record
    ZQ4::MOUSESTATE mouse;
    ZQ4::POINT cursor;
    ZQ4::INPUTWINDOWSTATE window;
    std::vector<std::string> clips;
};

}  // namespace qvtest
