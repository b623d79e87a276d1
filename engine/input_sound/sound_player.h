// ZQ4::SoundPlayer: plays one buffer holding a whole sound file. Its volume is applied to the
// buffer on every change of either factor and after every open.
//
// Threads: the game thread opens and plays; a controller's propagation sets the parent volume
// from the sound thread. The player's mutex guards its buffer and volumes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/services.h"
#include "engine/input_sound/sound_dsound8.h"
#include "engine/input_sound/sound_volume.h"

namespace ZQ4 {

// The holder of a player's buffer.
class DSoundBuffer8 {
public:
    // Empty until a file opened.
    std::shared_ptr<ComResourceRefDevice> Buffer();
    // The buffer's status bits; 0 without a buffer.
    std::uint32_t Status();

protected:
    std::mutex mutex_;
    std::shared_ptr<ComResourceRefDevice> buffer_;
};

class SoundPlayer : public DSoundBuffer8, public IVolume {
public:
    // Keeps the service and asks it for the file's buffer, replacing the one held before. False
    // (and no buffer) when the file gives none.
    bool Open(std::shared_ptr<ISound> sound, const std::string& path, const PackageSet* set);
    // Plays once from the current position, from 0 when rewind is set.
    void Play(bool rewind);
    // Stops; the position stays.
    void Stop();
    // A byte offset into the buffer.
    void SetPos(std::uint32_t position);

    float GetVolume() override;
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

private:
    std::shared_ptr<ISound> sound_;
    float own_ = 1.0f;
    float parent_ = 1.0f;
};

}  // namespace ZQ4
