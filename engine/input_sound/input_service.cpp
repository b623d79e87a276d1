// The input service: the device layer on the tick, snapshots for the game thread.
#include "engine/input_sound/input_service.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace ZQ4 {

namespace {

std::int32_t AddSaturated(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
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
        publishedTaken_ = true;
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
    std::lock_guard publish(publishMutex_);
    // Movement the game thread has not taken yet is carried into this reading.
    const MOUSESTATE untaken = published_.mouse;
    // So are presses in a reading no step took (down there, up in the step's reading): a tap that
    // one tick saw and the next did not still reaches the game, while a held key's release is not
    // delayed.
    const InputSnapshot before = publishedTaken_ ? InputSnapshot{} : published_;
    published_ = read;
    published_.mouse.lX = AddSaturated(published_.mouse.lX, untaken.lX);
    published_.mouse.lY = AddSaturated(published_.mouse.lY, untaken.lY);
    published_.mouse.lZ = AddSaturated(published_.mouse.lZ, untaken.lZ);
    if (!publishedTaken_) {
        // current_ changes only under publishMutex_ (TakeSnapshot) or layerMutex_ (Init), both held.
        for (std::size_t i = 0; i < published_.keys.size(); ++i)
            if ((current_.keys[i] & 0x80) == 0) published_.keys[i] |= before.keys[i] & 0x80;
        for (std::size_t b = 0; b < std::size(published_.mouse.rgbButtons); ++b)
            if ((current_.mouse.rgbButtons[b] & 0x80) == 0)
                published_.mouse.rgbButtons[b] |= before.mouse.rgbButtons[b] & 0x80;
        const std::size_t pads = std::min({published_.pads.size(), before.pads.size(), current_.pads.size()});
        for (std::size_t p = 0; p < pads; ++p)
            for (std::size_t b = 0; b < std::size(published_.pads[p].buttons); ++b)
                if (published_.pads[p].buttons[b] == 0 && current_.pads[p].buttons[b] == 0)
                    published_.pads[p].buttons[b] = before.pads[p].buttons[b];
    }
    publishedTaken_ = false;
}

void Input::TakeSnapshot() {
    std::lock_guard publish(publishMutex_);
    current_ = published_;
    publishedTaken_ = true;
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
