// The sound device: buffers of PCM samples that play once or looping, with the cursor, lock and
// volume semantics the engine's sound code is written against (a play cursor, a write cursor ahead
// of it, lockable regions that wrap at the end, volume in hundredths of a decibel).
//
// Back ends: OpenAL Soft (platform/sound/openal) for the program, a loopback OpenAL device that
// renders on request for sample-exact tests, and the recording back end
// (platform/sound/recording) whose cursors tests set by hand.
//
// Threads: every operation of a device or buffer may be called from any thread; each buffer
// serialises its own calls. Memory of a locked region belongs to the locker until Unlock.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace platform::sound {

// A PCM format as sound files store it (the 18 bytes of a wave format record).
struct WaveFormat {
    std::uint16_t formatTag = 0;  // kFormatPcm
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint32_t kMinRate = 100;
constexpr std::uint32_t kMaxRate = 200000;
// The largest buffer any back end makes.
constexpr std::uint32_t kMaxBufferBytes = 0x0FFFFFFF;

// 16-bit PCM of channels and rate, as streaming buffers use.
WaveFormat Pcm16Format(std::uint32_t rate, std::uint16_t channels);
// PCM, 8 or 16 bits, 1 or 2 channels, a block align that matches, a rate in kMinRate..kMaxRate.
bool IsPlayable(const WaveFormat& format);

// Play flags, lock flags, status bits.
constexpr std::uint32_t kPlayLooping = 1;
constexpr std::uint32_t kLockFromWriteCursor = 1;
constexpr std::uint32_t kLockEntireBuffer = 2;
constexpr std::uint32_t kStatusPlaying = 1;
constexpr std::uint32_t kStatusLooping = 4;

// Volume in hundredths of a decibel.
constexpr std::int32_t kVolumeMin = -10000;  // silence
constexpr std::int32_t kVolumeMax = 0;
// The linear gain of a volume; kVolumeMin and below are 0.
float VolumeToGain(std::int32_t hundredthsDb);

// How a buffer is used: a static buffer is filled once and played whole; a stream buffer is a
// ring that plays looping while the writer refills the part behind the play cursor.
enum class BufferKind { Static, Stream };

// A locked region: `first` at the lock offset, `second` (when the region wraps) at the start.
struct Region {
    std::uint8_t* first = nullptr;
    std::uint32_t firstBytes = 0;
    std::uint8_t* second = nullptr;
    std::uint32_t secondBytes = 0;
};

// The region [offset, offset + bytes) of a ring of `size` bytes as its one or two parts.
struct Span {
    std::uint32_t offset = 0, bytes = 0;
};
struct RingParts {
    Span first, second;
};
RingParts SplitRing(std::uint32_t offset, std::uint32_t bytes, std::uint32_t size);
// The span a Lock call covers in a buffer of `size` bytes whose write cursor is `writeCursor`;
// false when it is empty or does not fit.
bool ResolveLock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, std::uint32_t writeCursor,
                 std::uint32_t size, Span* out);

class Buffer {
public:
    virtual ~Buffer() = default;

    // flags: kLockFromWriteCursor (offset is ignored), kLockEntireBuffer (offset and bytes are
    // ignored). False for a region outside the buffer, 0 bytes, or while another lock is open.
    virtual bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, Region* out) = 0;
    // Commits what was written into the region Lock gave.
    virtual bool Unlock(const Region& region) = 0;
    // Plays from the current position; flags kPlayLooping. Playing again changes only the flags.
    virtual bool Play(std::uint32_t flags) = 0;
    // Stops; the position stays where playback was.
    virtual bool Stop() = 0;
    // Byte offsets: where playback is, and the first byte it is safe to write (everything from the
    // play cursor up to the write cursor is committed to the output).
    virtual bool GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) = 0;
    // A byte offset below Size(), rounded down to a whole frame.
    virtual bool SetCurrentPosition(std::uint32_t position) = 0;
    // kStatusPlaying, with kStatusLooping when it plays looping. A buffer that played once to its
    // end is stopped at position 0.
    virtual bool GetStatus(std::uint32_t* status) = 0;
    // kVolumeMin..kVolumeMax; other values are refused.
    virtual bool SetVolume(std::int32_t hundredthsDb) = 0;
    virtual std::int32_t GetVolume() = 0;

    virtual std::uint32_t Size() const = 0;
    virtual const WaveFormat& Format() const = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Null when the format is not playable, bytes is 0 or above kMaxBufferBytes, or the back end
    // cannot make one. Every buffer keeps its device alive.
    virtual std::shared_ptr<Buffer> CreateBuffer(const WaveFormat& format, std::uint32_t bytes,
                                                 BufferKind kind) = 0;
};

// A thread whose owner was destroyed on that very thread cannot be joined there: it is handed
// over here and joined later, at the latest when the program exits. It must be about to end.
void JoinLater(std::thread thread);

// A back end's own thread may hold the last reference to its device and tear it down there. The
// program's exit waits for every thread between EnterBeforeExit and LeaveBeforeExit, so no
// teardown races the sound library's unloading; EnterBeforeExit is false once the exit has begun
// (the thread then touches nothing and ends). PrepareExitGate, on the thread that starts such a
// thread, makes sure the exit waits at all.
void PrepareExitGate();
bool EnterBeforeExit();
void LeaveBeforeExit();

// Keeps the sound libraries' own lines off stderr (OpenAL Soft's log, ALSA's error messages), so
// a machine without a sound device hears only the program's one line about it. A user who sets
// ALSOFT_LOGLEVEL gets both libraries' lines as they come. Call on the main thread before any
// other thread starts (it may set an environment variable).
void QuietLibraryLogs();

// The default output through OpenAL Soft; null, with a line in the diagnostic log, when there is
// none.
std::shared_ptr<Device> OpenDefaultDevice();

// An OpenAL device that plays nothing by itself: Render mixes the next frames (16-bit stereo at
// the device's rate) into `out`, as the output would have played them.
class LoopbackDevice : public Device {
public:
    virtual void Render(std::int16_t* out, std::uint32_t frames) = 0;
    virtual std::uint32_t Rate() const = 0;
};
// Null when the OpenAL library offers no loopback device.
std::shared_ptr<LoopbackDevice> OpenLoopbackDevice(std::uint32_t rate);

}  // namespace platform::sound
