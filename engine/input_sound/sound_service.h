// ZQ4::Sound: the program's sound service. It owns the device layer, makes buffers from sound
// files and empty rings for streaming, and runs the sound thread, which fires the sound signal
// every 32 ms (volume fades and streaming refills are its slots).
//
// Threads: Create, Init and Release on the primary thread; buffer requests on any thread; the
// signal's slots on the sound thread. The service may be destroyed on any thread, the sound
// thread included (a slot may hold the last owner of something that holds the service).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/services.h"
#include "engine/input_sound/sound_dsound8.h"
#include "platform/clock/clock.h"

namespace ZQ4 {

struct SoundOptions {
    // Paces the sound thread; null: the process clock.
    std::shared_ptr<platform::IClock> clock;
    // Opens the device; null: the default OpenAL output.
    SoundDeviceOpener openDevice;
    // False: Init starts no sound thread and tests fire the signal themselves.
    bool runThread = true;
};

class Sound final : public ISound, public std::enable_shared_from_this<Sound> {
public:
    static std::shared_ptr<Sound> Create(SoundOptions options = {});
    ~Sound() override;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    std::shared_ptr<ISound> SharedFromThis() override { return shared_from_this(); }
    // Opens the device and (re)starts the sound thread; false without a device.
    bool Init(void* window) override;
    void Release() override;
    std::shared_ptr<ComResourceRefDevice> CreateBufferFromFile(const std::string& path,
                                                               const PackageSet* set) override;
    std::shared_ptr<ComResourceRefDevice> CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                             std::uint32_t channels) override;
    SoundSignal& GetSignal() override { return *signal_; }

    bool ThreadRunning() const { return thread_.joinable(); }

    static constexpr std::uint32_t kTickMs = 32;

private:
    explicit Sound(SoundOptions options);
    void StopThread();
    std::shared_ptr<IDSound8> Device();

    SoundOptions options_;
    // Shared with the sound thread, so a tick in progress outlives a service destroyed under it.
    std::shared_ptr<SoundSignal> signal_ = std::make_shared<SoundSignal>();
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
    std::mutex deviceMutex_;
    std::shared_ptr<IDSound8> dsound_;
};

}  // namespace ZQ4
