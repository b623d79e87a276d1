// ZQ4::StreamingSoundPlayer: plays an Ogg Vorbis file through a 128 KB ring that loops while it is
// refilled a quarter at a time, on the sound signal (every 32 ms). A stream may loop over the
// whole file or between loop points read from its loop file.
//
// The ring's state lives in a core that the player shares with the slots working on it: the
// slots hold it weakly, so a destroyed player takes its core and buffer with it (a slot running
// at that moment finishes its step first). The core's mutex serialises the refill, seeks, reads
// of the position and volume changes.
//
//   ring: | quarter 0 | quarter 1 | quarter 2 | quarter 3 |   W: the next quarter to write
//                                                              L: the quarter written last
// A quarter is written once the write cursor has entered quarter L; playback is stopped once it
// reaches the newest data with nothing behind it (at a stream's end: once it has played the
// last decoded byte).
//
// Threads: the game thread opens, plays, seeks and starts fades; the sound thread refills and
// steps the fades.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/services.h"
#include "engine/input_sound/sound_dsound8.h"
#include "engine/input_sound/sound_ogg.h"
#include "engine/input_sound/sound_volume.h"

namespace ZQ4 {

class StreamingSoundPlayer : public IVolume {
public:
    static constexpr std::uint32_t kRingBytes = 0x20000;
    static constexpr std::uint32_t kQuarterBytes = 0x8000;

    struct Core;
    // Decodes into a locked part of the ring; returns the bytes decoded (the rest is silence).
    using DecodeFunction = std::function<std::uint32_t(Core& core, std::uint8_t* out, std::uint32_t bytes)>;

    struct Core {
        std::shared_ptr<ComResourceRefDevice> buffer;
        Ogg ogg;
        std::mutex mutex;
        std::uint32_t write = 0;  // W
        std::uint32_t last = 0;   // L
        double loopStart = 0.0;
        double loopEnd = DBL_MAX;
        DecodeFunction decode;
        float own = 1.0f;
        float parent = 1.0f;
        // Where the decoded data stops in the ring, once the stream has run out.
        std::optional<std::uint32_t> dataEnd;
        // Stopped at its end; no refill slot runs.
        bool ended = false;
    };

    StreamingSoundPlayer();
    ~StreamingSoundPlayer() override;
    StreamingSoundPlayer(const StreamingSoundPlayer&) = delete;
    StreamingSoundPlayer& operator=(const StreamingSoundPlayer&) = delete;

    // Opens path with the current package set, with a new ring; loop: loop points from the loop
    // file (else the whole file loops). Every open starts at the beginning with no loop points
    // of an earlier file. False (and no buffer) when the file cannot be decoded or no ring made.
    bool Open(std::shared_ptr<ISound> sound, const std::string& path, bool loop);
    // Plays the ring looping; after the stream's end, from the beginning again.
    void Play();
    void Stop();
    // Seeks (inside the loop when the position lies past the loop start) and plays on there.
    void StreamSetPos(std::int32_t milliseconds);
    // Seconds of the position being heard; 0 without a buffer, never negative.
    float StreamGetPos();
    // time 0: the volume is set at once.
    void StreamFade(float target, std::uint32_t milliseconds, float exponent);
    // Fades to 0, then runs the completion (if any) and stops the buffer.
    void StreamFadeOut(std::uint32_t milliseconds, float exponent, std::function<void()> completion);
    // The buffer's status bits; 0 without a buffer.
    std::uint32_t Status();

    float GetVolume() override;
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

    const std::shared_ptr<Core>& GetCore() const { return core_; }
    // One tick of the refill slot (core mutex held by the caller): writes quarter W when the
    // write cursor is in quarter L, then stops the buffer and returns false when playback has
    // reached the newest data.
    static bool StreamUpdate(Core& core);

private:
    void ConnectRefill();

    std::shared_ptr<Core> core_;
    std::shared_ptr<ISound> sound_;
    boost::signals2::scoped_connection refill_;
    boost::signals2::scoped_connection fade_;
};

}  // namespace ZQ4
