// The sound service and its thread.
#include "engine/input_sound/sound_service.h"

namespace ZQ4 {

// The constructor is private, so the service is made with new and handed straight to a shared_ptr;
// SharedFromThis and any weak reference to the service depend on this shared ownership.
std::shared_ptr<Sound> Sound::Create(SoundOptions options) {
    return std::shared_ptr<Sound>(new Sound(std::move(options)));
}

Sound::Sound(SoundOptions options) : options_(std::move(options)) {}

Sound::~Sound() {
    // A service destroyed on its own sound thread reaches here from a slot; StopThread then hands
    // the thread to JoinLater instead of joining it.
    Release();
}

bool Sound::Init(void* window) {
    // The device is built outside the lock; on failure dsound_ is cleared, so Device returns null
    // and every buffer request gives null.
    auto dsound = std::make_shared<DSound8>(options_.openDevice);
    if (!dsound->Init(window, 0)) {
        std::lock_guard lock(deviceMutex_);
        dsound_.reset();
        return false;
    }
    {
        std::lock_guard lock(deviceMutex_);
        dsound_ = std::move(dsound);
    }
    // A repeated Init stops the running thread first, so at most one sound thread is ever started
    // by this service.
    StopThread();
    if (!options_.runThread) return true;
    // Each thread gets its own flag, which it keeps alive through its capture, so a thread left
    // running after stop_.reset() still sees its flag set.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_ = stop;
    std::shared_ptr<platform::IClock> clock = options_.clock;
    platform::sound::PrepareExitGate();
    // The thread captures the signal's shared pointer, not this, so a tick never touches a service
    // that was destroyed under it.
    thread_ = std::thread([signal = signal_, stop, clock] {
        platform::IClock& c = clock ? *clock : platform::Clock();
        while (!stop->load(std::memory_order_acquire)) {
            // A slot may drop the last reference to the service and so tear the device down here.
            if (!platform::sound::EnterBeforeExit()) break;
            signal->Fire();
            platform::sound::LeaveBeforeExit();
            // Checked again after the slots ran, so a stop requested during the tick ends the loop
            // without sleeping another 32 ms.
            if (stop->load(std::memory_order_acquire)) break;
            c.SleepForMs(kTickMs);
        }
    });
    return true;
}

void Sound::StopThread() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) {
        // Released from one of its own slots: the thread ends after this tick on its own.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // std::thread::join on the calling thread itself fails, so ownership goes to JoinLater
            // and this thread runs out of its loop on its own.
            platform::sound::JoinLater(std::move(thread_));
        } else {
            thread_.join();
        }
    }
    stop_.reset();
}

void Sound::Release() {
    StopThread();
    signal_->DisconnectAll();
    std::shared_ptr<IDSound8> dsound;
    {
        std::lock_guard lock(deviceMutex_);
        // The device is moved out under the lock and released outside it; a second Release (the
        // destructor after an explicit one) finds null and does nothing.
        dsound = std::move(dsound_);
    }
    if (dsound) dsound->Release();
}

std::shared_ptr<IDSound8> Sound::Device() {
    std::lock_guard lock(deviceMutex_);
    return dsound_;
}

std::shared_ptr<ComResourceRefDevice> Sound::CreateBufferFromFile(const std::string& path,
                                                                  const PackageSet* set) {
    // The copy keeps the device alive for this call even if Release runs on another thread
    // meanwhile.
    auto dsound = Device();
    return dsound ? dsound->CreateBufferFromFile(path, set) : nullptr;
}

std::shared_ptr<ComResourceRefDevice> Sound::CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                                std::uint32_t channels) {
    auto dsound = Device();
    return dsound ? dsound->CreateStreamBuffer(bytes, rate, channels) : nullptr;
}

}  // namespace ZQ4
