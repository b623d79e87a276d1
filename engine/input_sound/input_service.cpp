// The input service: the device layer on the tick, snapshots for the game thread.
#include "engine/input_sound/input_service.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ZQ4 {

namespace {

std::int32_t AddSaturated(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// Presses an input keeps for later steps: taps faster than steps can show them are shown late
// rather than lost, but a long burst does not replay for long after it ended.
constexpr std::uint8_t kMaxWaiting = 4;

void AddPress(std::uint8_t* waiting) {
    if (*waiting < kMaxWaiting) ++*waiting;
}

enum Reading { kUp, kHeld, kPressed };

// One input's reading for a step. A waiting press reads down, but only after a step that read the
// input up (else the game could not tell it from the press before); without one, the input reads
// as the last tick found it.
Reading StepReading(bool held, std::uint8_t* waiting, bool lastStepDown) {
    if (*waiting == 0) return held ? kHeld : kUp;
    if (lastStepDown) return kUp;
    --*waiting;
    return kPressed;
}

// A hat axis (-1, 0, +1) from its two directions. A hat points one way at a time: a press shown
// now wins over the other direction, whose own press waits for a later step.
std::int32_t HatAxis(bool heldLow, bool heldHigh, std::uint8_t* waitingLow, std::uint8_t* waitingHigh,
                     std::int32_t lastStep) {
    const Reading low = StepReading(heldLow, waitingLow, lastStep < 0);
    if (low == kPressed) return -1;
    const Reading high = StepReading(heldHigh, waitingHigh, lastStep > 0);
    if (high != kUp) return 1;
    return low == kHeld ? -1 : 0;
}

}  // namespace

std::shared_ptr<Input> Input::Create(std::shared_ptr<platform::InputDevices> devices) {
    return std::shared_ptr<Input>(new Input(std::move(devices)));
}

Input::~Input() { Release(); }

bool Input::Init(void* window, void* instance) {
    std::lock_guard lock(layerMutex_);
    layer_ = std::make_unique<DInput8>(devices_);
    if (!layer_->Init(window, instance)) {
        layer_.reset();
        hasLayer_ = false;
        return false;
    }
    layer_->CreateKeyboard();
    layer_->EnumJoysticks();
    layer_->CreateMouse();
    names_.clear();
    buttonCounts_.clear();
    const int n = layer_->GetJoystickCount();
    for (int i = 0; i < n; ++i) {
        std::string name;
        names_.push_back(layer_->GetDeviceName(name, i));
        buttonCounts_.push_back(layer_->GetButtonCount(i));
    }
    {
        std::lock_guard publish(publishMutex_);
        published_ = InputSnapshot{};
        published_.pads.assign(static_cast<std::size_t>(n), JOYSTICKSTATE{});
        waiting_ = Waiting{};
        waiting_.pads.assign(static_cast<std::size_t>(n), {});
        waiting_.padDown.clear();
        for (const InputPresses::Pad& pad : layer_->Presses().pads) waiting_.padDown.push_back(pad.down);
        waiting_.padDown.resize(static_cast<std::size_t>(n), 1);
    }
    // Init runs before the game thread reads: the step's records exist from the start.
    current_ = InputSnapshot{};
    current_.pads.assign(static_cast<std::size_t>(n), JOYSTICKSTATE{});
    padCount_.store(n, std::memory_order_release);
    hasLayer_ = true;
    return true;
}

void Input::Release() {
    std::lock_guard lock(layerMutex_);
    if (layer_ && devices_) devices_->RequestCursorClip(nullptr);
    layer_.reset();
    hasLayer_ = false;
    padCount_.store(0, std::memory_order_release);
    names_.clear();
    buttonCounts_.clear();
}

void Input::Update() {
    std::lock_guard lock(layerMutex_);
    if (!layer_) return;
    layer_->UpdateKeyboard();
    layer_->UpdateJoysticks();
    layer_->UpdateMouse();
    layer_->UpdateWindow();
    const InputSnapshot& read = layer_->State();
    const InputPresses& pressed = layer_->Presses();
    std::lock_guard publish(publishMutex_);
    // Movement the game thread has not taken yet is carried into this reading.
    const MOUSESTATE untaken = published_.mouse;
    published_ = read;
    published_.mouse.lX = AddSaturated(published_.mouse.lX, untaken.lX);
    published_.mouse.lY = AddSaturated(published_.mouse.lY, untaken.lY);
    published_.mouse.lZ = AddSaturated(published_.mouse.lZ, untaken.lZ);
    for (std::size_t i = 0; i < pressed.keys.size(); ++i)
        if ((pressed.keys[i] & 0x80) != 0) AddPress(&waiting_.keys[i]);
    for (std::size_t b = 0; b < waiting_.mouse.size(); ++b)
        if (((pressed.mouse >> b) & 1u) != 0) AddPress(&waiting_.mouse[b]);
    const std::size_t pads = std::min({pressed.pads.size(), waiting_.pads.size(), waiting_.padDown.size()});
    for (std::size_t p = 0; p < pads; ++p) {
        const InputPresses::Pad& pad = pressed.pads[p];
        auto& waiting = waiting_.pads[p];
        for (std::size_t b = 0; b < Waiting::kHat; ++b)
            if (((pad.buttons >> b) & 1u) != 0) AddPress(&waiting[b]);
        for (std::size_t d = 0; d < 4; ++d)
            if (((pad.hat >> d) & 1u) != 0) AddPress(&waiting[Waiting::kHat + d]);
        waiting_.padDown[p] = pad.down;
    }
}

void Input::TakeSnapshot() {
    std::lock_guard publish(publishMutex_);
    InputSnapshot next = published_;
    for (std::size_t i = 0; i < next.keys.size(); ++i) {
        const Reading r =
            StepReading((published_.keys[i] & 0x80) != 0, &waiting_.keys[i], (current_.keys[i] & 0x80) != 0);
        next.keys[i] = r == kUp ? 0 : 0x80;
    }
    for (std::size_t b = 0; b < waiting_.mouse.size(); ++b) {
        const Reading r = StepReading((published_.mouse.rgbButtons[b] & 0x80) != 0, &waiting_.mouse[b],
                                      (current_.mouse.rgbButtons[b] & 0x80) != 0);
        next.mouse.rgbButtons[b] = r == kUp ? 0 : 0x80;
    }
    const std::size_t pads =
        std::min({next.pads.size(), current_.pads.size(), waiting_.pads.size(), waiting_.padDown.size()});
    for (std::size_t p = 0; p < pads; ++p) {
        const JOYSTICKSTATE& tick = published_.pads[p];
        const JOYSTICKSTATE& last = current_.pads[p];
        JOYSTICKSTATE& step = next.pads[p];
        auto& waiting = waiting_.pads[p];
        for (std::size_t b = 0; b < Waiting::kHat; ++b) {
            const Reading r = StepReading(tick.buttons[b] != 0, &waiting[b], last.buttons[b] != 0);
            step.buttons[b] = r == kUp ? 0 : r == kHeld ? tick.buttons[b] : waiting_.padDown[p];
        }
        std::uint8_t* hat = &waiting[Waiting::kHat];  // up, right, down, left
        const bool up = tick.hatY < 0, down = tick.hatY > 0, left = tick.hatX < 0, right = tick.hatX > 0;
        step.hatY = HatAxis(up, down, &hat[0], &hat[2], last.hatY);
        step.hatX = HatAxis(left, right, &hat[3], &hat[1], last.hatX);
    }
    current_ = std::move(next);
    published_.mouse.lX = published_.mouse.lY = published_.mouse.lZ = 0;
}

bool Input::IsKeyDown(int key) { return (current_.keys[static_cast<std::size_t>(key & 255)] & 0x80) != 0; }

std::string& Input::GetDeviceName(std::string& out, int index) {
    std::lock_guard lock(layerMutex_);
    if (index == -1) {
        out = "keyboard";
    } else if (index >= 0 && index < static_cast<int>(names_.size())) {
        out = names_[static_cast<std::size_t>(index)];
    } else {
        out.clear();
    }
    return out;
}

int Input::GetButtonCount(int index) {
    std::lock_guard lock(layerMutex_);
    if (index < 0 || index >= static_cast<int>(buttonCounts_.size())) return 0;
    return buttonCounts_[static_cast<std::size_t>(index)];
}

const JOYSTICKSTATE* Input::GetJoystickState(int index) {
    if (index < 0 || index >= static_cast<int>(current_.pads.size()) || index >= GetJoystickCount()) return nullptr;
    return &current_.pads[static_cast<std::size_t>(index)];
}

const MOUSESTATE* Input::GetMouseState(POINT* point) {
    if (!hasLayer_.load()) return nullptr;
    if (point != nullptr) *point = current_.cursor;
    return &current_.mouse;
}

void Input::ClipCursor(const CLIPRECT* rect) {
    if (!devices_ || !hasLayer_.load()) return;
    if (rect == nullptr) {
        devices_->RequestCursorClip(nullptr);
        return;
    }
    const platform::ClipRect r{rect->left, rect->top, rect->right, rect->bottom};
    devices_->RequestCursorClip(&r);
}

}  // namespace ZQ4
