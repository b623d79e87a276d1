// The script sound classes of the engine table "varnok": "SoundPlayer", "StreamingSoundPlayer" and
// "VolumeController", registered in that order at the Sound registration step. Scripts create
// them without arguments; every method runs on the game thread. Wrong argument types read as 0,
// false or "".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/input_sound/sound_player.h"
#include "engine/input_sound/sound_streaming.h"
#include "engine/input_sound/sound_volume.h"
#include "script/sqrat/table.h"

namespace Varnok {

class SoundPlayer : public ZQ4::SoundPlayer, public std::enable_shared_from_this<SoundPlayer> {};

class StreamingSoundPlayer : public ZQ4::StreamingSoundPlayer,
                             public std::enable_shared_from_this<StreamingSoundPlayer> {
public:
    // Fades out and stops on the sound thread; a task on the update signal keeps the player
    // alive until its buffer has stopped, so scripts may drop it at once.
    void FadeBackground(std::uint32_t milliseconds, float exponent);
    // Keeps the player alive until the next update step (it is not stopped).
    void StopBackground();
};

// Hangs under the engine's sound service.
class VolumeController : public ZQ4::VolumeController {
public:
    VolumeController();
};

void RegisterSoundClasses(Sqrat::Table& table);
// Installs RegisterSoundClasses as the engine's Sound registration step.
void InstallSoundClasses();

}  // namespace Varnok
