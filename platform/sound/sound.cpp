// Format checks and the arithmetic every back end shares.
#include "platform/sound/sound.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform::sound {

WaveFormat Pcm16Format(std::uint32_t rate, std::uint16_t channels) {
    WaveFormat f;
    f.formatTag = kFormatPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = 16;
    // Two bytes per sample times channels. Example: 44100 Hz stereo gives blockAlign 4 and
    // avgBytesPerSec 176400.
    f.blockAlign = static_cast<std::uint16_t>(channels * 2);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

bool IsPlayable(const WaveFormat& f) {
    if (f.formatTag != kFormatPcm) return false;
    if (f.channels != 1 && f.channels != 2) return false;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return false;
    // Example: 16-bit stereo must have a block align of exactly 4.
    if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return false;
    return f.samplesPerSec >= kMinRate && f.samplesPerSec <= kMaxRate;
}

float VolumeToGain(std::int32_t hundredthsDb) {
    if (hundredthsDb <= kVolumeMin) return 0.0f;
    if (hundredthsDb >= kVolumeMax) return 1.0f;
    // Gain is 10^(dB/20) with dB = hundredths/100, hence the divisor 2000. Example: -600 gives
    // about 0.501.
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

RingParts SplitRing(std::uint32_t offset, std::uint32_t bytes, std::uint32_t size) {
    RingParts parts;
    // offset must be below size, as ResolveLock ensures; toEnd counts the bytes up to the ring's
    // end.
    const std::uint32_t toEnd = size - offset;
    parts.first = {offset, bytes < toEnd ? bytes : toEnd};
    // Example: size 100, offset 80, 30 bytes gives {80,20} and {0,10}. When bytes fit before the
    // end, second stays empty.
    if (bytes > toEnd) parts.second = {0, bytes - toEnd};
    return parts;
}

bool ResolveLock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, std::uint32_t writeCursor,
                 std::uint32_t size, Span* out) {
    // The entire-buffer flag wins when both flags are set.
    if ((flags & kLockEntireBuffer) != 0) {
        offset = 0;
        bytes = size;
    } else if ((flags & kLockFromWriteCursor) != 0) {
        offset = writeCursor;
    }
    // A span longer than the room to the end is accepted and wraps; only more than size bytes is
    // refused.
    if (bytes == 0 || bytes > size || offset >= size) return false;
    *out = {offset, bytes};
    return true;
}

namespace {

// Never destroyed: threads may still pass it while the program exits. Its exit handler, which runs
// before the sound libraries unload, waits for every thread inside a teardown and joins the
// threads handed over.
class ExitGate {
public:
    static ExitGate& Get() {
        // Allocated and never freed, so threads still calling in during exit never meet a
        // destroyed gate.
        static ExitGate* gate = new ExitGate;
        return *gate;
    }

    bool Enter() {
        std::lock_guard lock(mutex_);
        // Once the exit handler has begun, no thread may enter.
        if (exiting_) return false;
        ++inside_;
        return true;
    }
    void Leave() {
        {
            std::lock_guard lock(mutex_);
            --inside_;
        }
        left_.notify_all();
    }
    void Add(std::thread thread) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }

private:
    // The exit handler is registered when the gate is first made, which is why PrepareExitGate
    // forces it early.
    ExitGate() { std::atexit([] { Get().AtExit(); }); }

    void AtExit() {
        std::vector<std::thread> threads;
        {
            std::unique_lock lock(mutex_);
            exiting_ = true;
            // Threads are joined after the mutex is released, so a thread that calls Leave or Add
            // while ending cannot deadlock against the join.
            left_.wait(lock, [this] { return inside_ == 0; });
            threads.swap(threads_);
        }
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

    std::mutex mutex_;
    std::condition_variable left_;
    bool exiting_ = false;
    int inside_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace

void JoinLater(std::thread thread) { ExitGate::Get().Add(std::move(thread)); }

void PrepareExitGate() { ExitGate::Get(); }

bool EnterBeforeExit() { return ExitGate::Get().Enter(); }

void LeaveBeforeExit() { ExitGate::Get().Leave(); }

}  // namespace platform::sound
