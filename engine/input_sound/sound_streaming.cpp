// The streaming player: ring refills, seeks, positions and fades.
#include "engine/input_sound/sound_streaming.h"

#include <cmath>

#include "engine/input_sound/sound_loop_file.h"
#include "framework/load_log.h"
#include "framework/package_set.h"
#include "framework/pooled.h"

namespace ZQ4 {

namespace {

using Core = StreamingSoundPlayer::Core;
// 0x20000 = 131072 bytes split into four 0x8000 = 32768-byte quarters, so a quarter start is
// always a multiple of 32768.
constexpr std::uint32_t kRing = StreamingSoundPlayer::kRingBytes;
constexpr std::uint32_t kQuarter = StreamingSoundPlayer::kQuarterBytes;

platform::sound::Buffer* RingOf(const Core& c) {
    return c.buffer ? c.buffer->Get() : nullptr;
}

// x in [from, to) going round the ring; the span is shorter than the ring.
bool InRing(std::uint32_t x, std::uint32_t from, std::uint32_t to) {
    // Both distances are measured forward from from, so wrapped spans work: from 120000, to 8192,
    // x 1000 gives 12072 < 19264 (inside); x 100000 gives 111072 (outside). from equal to to is an
    // empty span.
    return (x + kRing - from) % kRing < (to + kRing - from) % kRing;
}

// The first part of a refill: decodes quarter W when the write cursor has entered quarter L.
// Past the stream's end the quarter becomes silence and the positions stay.
void Refill(Core& c, std::uint32_t writeCursor) {
    platform::sound::Buffer* ring = RingOf(c);
    const std::uint32_t w = c.write, l = c.last;
    // W and L are both quarter starts, so the span runs from L up to W, or up to the ring's end
    // when W has wrapped past L. At open both are 0, the span is the whole ring, and any cursor
    // triggers a write.
    if (!(l <= writeCursor && writeCursor < (l < w ? w : w + kRing))) return;
    platform::sound::Region r;
    // A failed lock leaves W and L unchanged, so the same quarter is tried again on the next tick.
    if (!ring->Lock(w, kQuarter, 0, &r)) return;
    std::uint32_t n = c.decode(c, r.first, r.firstBytes);
    // The locked span can come back in two parts when it wraps; the decoded counts of both parts
    // are added.
    if (r.second != nullptr) n += c.decode(c, r.second, r.secondBytes);
    ring->Unlock(r);
    // Nothing decoded: the quarter at W is now silence and becomes the data end, unless an earlier
    // short quarter already set it. W and L stay, so later ticks only refill this same quarter.
    if (n == 0) {
        if (!c.dataEnd) c.dataEnd = w;
        return;
    }
    // A short quarter marks where the data stops but still advances W and L. Example: W 65536, n
    // 10000 gives a data end of 75536 and W 98304.
    if (n < kQuarter && !c.dataEnd) c.dataEnd = (w + n) % kRing;
    c.last = w;
    c.write = (w + kQuarter) % kRing;
}

// Decodes one quarter at W and makes it the one playback goes on from.
void WriteFirstQuarter(Core& c) {
    // Used on a seek: the quarter is written at W whatever the cursors are, and playback jumps to
    // it.
    platform::sound::Buffer* ring = RingOf(c);
    const std::uint32_t w = c.write;
    platform::sound::Region r;
    std::uint32_t n = 0;
    if (ring->Lock(w, kQuarter, 0, &r)) {
        n = c.decode(c, r.first, r.firstBytes);
        if (r.second != nullptr) n += c.decode(c, r.second, r.secondBytes);
        ring->Unlock(r);
    }
    c.dataEnd.reset();
    // A failed lock leaves n at 0, so the data end becomes W and the next refill tick finds
    // playback already at the end.
    if (n < kQuarter) c.dataEnd = (w + n) % kRing;
    c.last = w;
    // Moving playback onto the fresh quarter and setting L to it makes the next refill start as
    // soon as the write cursor is inside it, so stale data in the other quarters is overwritten
    // before it is reached.
    ring->SetCurrentPosition(w);
    c.write = (w + kQuarter) % kRing;
}

std::uint32_t DecodePlain(Core& c, std::uint8_t* out, std::uint32_t bytes) {
    return c.ogg.Decode(out, bytes);
}

std::uint32_t DecodeLoop(Core& c, std::uint8_t* out, std::uint32_t bytes) {
    // Open sets the bounds before choosing this function; with no loop file they stay 0 and
    // DBL_MAX.
    return c.ogg.DecodeLooped(out, bytes, c.loopEnd, c.loopStart);
}

}  // namespace

bool StreamingSoundPlayer::StreamUpdate(Core& c) {
    platform::sound::Buffer* ring = RingOf(c);
    // Returning false makes the refill slot disconnect itself.
    if (ring == nullptr) return false;
    std::uint32_t play = 0, write = 0;
    // A failed position read keeps the slot for the next tick without doing anything.
    if (!ring->GetCurrentPosition(&play, &write)) return true;
    Refill(c, write);
    // After the end: the silence from the last decoded byte to the end of the quarter after it
    // (the refill that found nothing more made it silent). Before: the newest quarter.
    const std::uint32_t l = c.last, w = c.write;
    // Example with a data end: data end 75536 and W 98304 give the span 75536..131072, the tail of
    // the short quarter plus the silent quarter after it. Without one, playback inside quarter L
    // means it has caught up with the last write.
    const bool reached = c.dataEnd ? InRing(play, *c.dataEnd, (w + kQuarter) % kRing)
                                   : (l <= play && play < (l < w ? w : w + kRing));
    if (!reached) return true;
    // Stopping and setting ended together with the false return leaves no refill slot running;
    // Play and StreamSetPos reconnect one.
    ring->Stop();
    c.ended = true;
    return false;
}

StreamingSoundPlayer::StreamingSoundPlayer() : core_(MakePooled<Core>()) {}

StreamingSoundPlayer::~StreamingSoundPlayer() {
    fade_.disconnect();
    refill_.disconnect();
}

void StreamingSoundPlayer::ConnectRefill() {
    // Guarded so Open, Play and seeks can all call this without ever connecting a second refill
    // slot.
    if (refill_.connected() || !sound_) return;
    // The slot holds the core weakly, so it does not keep a destroyed player's ring alive; it
    // disconnects on the first tick after the core has gone.
    std::weak_ptr<Core> weak = core_;
    refill_ = sound_->GetSignal().Connect([weak](const SoundSignal::Connection& self) {
        auto core = weak.lock();
        if (!core) {
            self.disconnect();
            return;
        }
        std::lock_guard lock(core->mutex);
        if (!StreamUpdate(*core)) self.disconnect();
    });
}

bool StreamingSoundPlayer::Open(std::shared_ptr<ISound> sound, const std::string& path, bool loop) {
    sound_ = std::move(sound);
    Core& c = *core_;
    std::unique_lock lock(c.mutex);
    // The old buffer is only stopped, after the state is reset, and released when old goes out of
    // scope at return.
    std::shared_ptr<ComResourceRefDevice> old = std::move(c.buffer);
    c.buffer.reset();
    c.write = c.last = 0;
    c.loopStart = 0.0;
    c.loopEnd = DBL_MAX;
    c.dataEnd.reset();
    c.ended = false;
    if (old) old->Get()->Stop();
    if (!sound_) return false;
    // The package set comes from the global g_PackageSet, not from the caller.
    if (!c.ogg.Open(path, g_PackageSet)) {
        LogUnreadFile("sound file", path.c_str(), g_PackageSet);
        return false;
    }
    // The ring takes its rate and channel count from the decoded file.
    c.buffer = sound_->CreateStreamBuffer(kRing, static_cast<std::uint32_t>(c.ogg.Rate()),
                                          static_cast<std::uint32_t>(c.ogg.Channels()));
    if (!c.buffer) {
        // The decoder is closed so a failed open leaves neither a buffer nor an open file.
        c.ogg.Close();
        return false;
    }
    // A loop without a loop file keeps the defaults 0 and DBL_MAX.
    if (loop) {
        if (auto points =
                ReadLoopPoints(LoopFilePath(path), static_cast<std::uint32_t>(c.ogg.Rate()), g_PackageSet)) {
            c.loopStart = points->start;
            c.loopEnd = points->end;
        }
        c.decode = DecodeLoop;
    } else {
        c.decode = DecodePlain;
    }
    // With W and L both 0 this always writes quarter 0, leaving L 0 and W 32768.
    Refill(c, 0);
    // Volumes set before the open carry over to the new ring.
    ApplyVolume(c.buffer.get(), c.own * c.parent);
    ConnectRefill();
    return true;
}

void StreamingSoundPlayer::Play() {
    Core& c = *core_;
    std::lock_guard lock(c.mutex);
    platform::sound::Buffer* ring = RingOf(c);
    if (ring == nullptr) return;
    if (c.ended) {
        // Played to its end: again from the beginning, with the refill running again.
        c.ogg.TimeSeek(0.0);
        c.write = c.last = 0;
        c.dataEnd.reset();
        c.ended = false;
        ring->SetCurrentPosition(0);
        Refill(c, 0);
        ConnectRefill();
    }
    ring->Play(platform::sound::kPlayLooping);
}

void StreamingSoundPlayer::Stop() {
    Core& c = *core_;
    std::lock_guard lock(c.mutex);
    if (platform::sound::Buffer* ring = RingOf(c)) ring->Stop();
}

void StreamingSoundPlayer::StreamSetPos(std::int32_t milliseconds) {
    Core& c = *core_;
    std::lock_guard lock(c.mutex);
    if (RingOf(c) == nullptr) return;
    // Only a nonzero loop start wraps the time. Example: loop 10 to 30 s and 45000 ms give
    // fmod(35, 20) + 10 = 25 s. With a loop start of 0 the time is used as it is.
    double t = milliseconds * 0.001;
    if (c.loopStart != 0.0 && t > c.loopStart)
        t = std::fmod(t - c.loopStart, c.loopEnd - c.loopStart) + c.loopStart;
    c.ogg.TimeSeek(t);
    // The ring keeps playing; the seek writes at the current W and moves playback there.
    WriteFirstQuarter(c);
    if (c.ended) {
        c.ended = false;
        ConnectRefill();
    }
}

float StreamingSoundPlayer::StreamGetPos() {
    Core& c = *core_;
    std::lock_guard lock(c.mutex);
    platform::sound::Buffer* ring = RingOf(c);
    if (ring == nullptr) return 0.0f;
    std::uint32_t play = 0, write = 0;
    if (!ring->GetCurrentPosition(&play, &write)) return 0.0f;
    // Unsigned wrap gives the bytes from the play cursor forward to W. Example: W 32768 and play
    // 100000 give 32768 - 100000 wrapped, and adding 131072 wraps it back to 63840, which is 31072
    // to the ring's end plus 32768.
    std::uint32_t ahead = c.write - play;
    if (play > c.write) ahead += kRing;
    // Two bytes per sample per channel: 44100 Hz stereo is 176400 bytes a second, so 63840 bytes
    // ahead put the position about 0.36 s before the decoder's time.
    const double bytesPerSecond = static_cast<double>(c.ogg.Rate()) * c.ogg.Channels() * 2.0;
    const double position = c.ogg.TimeTell() - (bytesPerSecond > 0.0 ? ahead / bytesPerSecond : 0.0);
    return position < 0.0 ? 0.0f : static_cast<float>(position);
}

std::uint32_t StreamingSoundPlayer::Status() {
    Core& c = *core_;
    std::lock_guard lock(c.mutex);
    std::uint32_t status = 0;
    platform::sound::Buffer* ring = RingOf(c);
    if (ring == nullptr || !ring->GetStatus(&status)) return 0;
    return status;
}

void StreamingSoundPlayer::StreamFade(float target, std::uint32_t milliseconds, float exponent) {
    // Any running fade is cancelled first, even if no new one starts below.
    fade_.disconnect();
    if (milliseconds == 0) {
        // A zero time clamps the target through SetVolume; a timed fade's steps store the curve's
        // values with no clamp.
        SetVolume(target);
        return;
    }
    float start = 0.0f;
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->buffer || !sound_) return;
        // The fade runs on the own volume only; the parent factor is applied at each step.
        start = core_->own;
    }
    const FadeCurve curve = FadeCurve::Begin(start, target, exponent, milliseconds);
    fade_ =
        ConnectFade(sound_->GetSignal(), std::weak_ptr<Core>(core_), curve, [](Core& c, float volume, bool) {
            std::lock_guard lock(c.mutex);
            c.own = volume;
            ApplyVolume(c.buffer.get(), c.own * c.parent);
        });
}

void StreamingSoundPlayer::StreamFadeOut(std::uint32_t milliseconds, float exponent,
                                         std::function<void()> completion) {
    fade_.disconnect();
    if (milliseconds == 0) {
        // Silent at once, and stopped as a timed fade-out ends, so nothing waits on it for ever.
        SetVolume(0.0f);
        if (completion) completion();
        Stop();
        return;
    }
    float start = 0.0f;
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->buffer || !sound_) return;
        start = core_->own;
    }
    const FadeCurve curve = FadeCurve::Begin(start, 0.0f, exponent, milliseconds);
    fade_ = ConnectFade(sound_->GetSignal(), std::weak_ptr<Core>(core_), curve,
                        [completion = std::move(completion)](Core& c, float volume, bool last) {
                            // The completion runs before the core mutex is taken, so it may call
                            // the player's own methods that lock it.
                            if (last && completion) completion();
                            std::lock_guard lock(c.mutex);
                            c.own = volume;
                            ApplyVolume(c.buffer.get(), c.own * c.parent);
                            if (platform::sound::Buffer* ring = RingOf(c); last && ring != nullptr)
                                ring->Stop();
                        });
}

float StreamingSoundPlayer::GetVolume() {
    std::lock_guard lock(core_->mutex);
    return core_->own * core_->parent;
}

void StreamingSoundPlayer::SetVolume(float volume) {
    std::lock_guard lock(core_->mutex);
    core_->own = ClampVolume(volume);
    ApplyVolume(core_->buffer.get(), core_->own * core_->parent);
}

void StreamingSoundPlayer::SetParentVolume(float volume) {
    std::lock_guard lock(core_->mutex);
    core_->parent = ClampVolume(volume);
    ApplyVolume(core_->buffer.get(), core_->own * core_->parent);
}

}  // namespace ZQ4
