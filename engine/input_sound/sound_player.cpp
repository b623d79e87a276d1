// The whole-file sound player.
#include "engine/input_sound/sound_player.h"

namespace ZQ4 {

// The pointer is copied under the mutex, so callers use the buffer outside the lock while Open may
// replace it.
std::shared_ptr<ComResourceRefDevice> DSoundBuffer8::Buffer() {
    std::lock_guard lock(mutex_);
    return buffer_;
}

std::uint32_t DSoundBuffer8::Status() {
    auto buffer = Buffer();
    std::uint32_t status = 0;
    // Both a missing buffer and a failed status query read as 0.
    if (buffer && !buffer->Get()->GetStatus(&status)) status = 0;
    return status;
}

bool SoundPlayer::Open(std::shared_ptr<ISound> sound, const std::string& path, const PackageSet* set) {
    // The file is loaded before the lock is taken. A failed load stores a null buffer that
    // replaces the old one, and Play, Stop and SetPos then do nothing.
    auto buffer = sound ? sound->CreateBufferFromFile(path, set) : nullptr;
    std::lock_guard lock(mutex_);
    sound_ = std::move(sound);
    buffer_ = std::move(buffer);
    // Volumes set before Open carry over to the new buffer.
    ApplyVolume(buffer_.get(), own_ * parent_);
    return buffer_ != nullptr;
}

void SoundPlayer::Play(bool rewind) {
    auto buffer = Buffer();
    if (!buffer) return;
    if (rewind) buffer->Get()->SetCurrentPosition(0);
    buffer->Get()->Play(0);
}

void SoundPlayer::Stop() {
    if (auto buffer = Buffer()) buffer->Get()->Stop();
}

void SoundPlayer::SetPos(std::uint32_t position) {
    if (auto buffer = Buffer()) buffer->Get()->SetCurrentPosition(position);
}

float SoundPlayer::GetVolume() {
    std::lock_guard lock(mutex_);
    return own_ * parent_;
}

void SoundPlayer::SetVolume(float volume) {
    std::lock_guard lock(mutex_);
    // The applied volume is own times parent; for example, 0.5 × 0.8 = 0.4.
    own_ = ClampVolume(volume);
    ApplyVolume(buffer_.get(), own_ * parent_);
}

void SoundPlayer::SetParentVolume(float volume) {
    std::lock_guard lock(mutex_);
    parent_ = ClampVolume(volume);
    ApplyVolume(buffer_.get(), own_ * parent_);
}

}  // namespace ZQ4
