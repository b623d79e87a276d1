// The OpenAL Soft back end.
//
// A static buffer is one AL buffer played by a source; a stream buffer is a ring of bytes played
// through a source's buffer queue: segments of the ring are uploaded shortly before the source
// reaches them, in ring order, so writes behind the write cursor are heard on the next lap and
// a ring nobody refills plays its old contents again, as a looping hardware buffer would. The
// write cursor is the upload frontier.
//
// A buffer holds an AL source only while it plays, so idle buffers cost no voices. The pump
// thread keeps playing rings fed and notices one-shots that ended; it sleeps while nothing plays.
// A loopback device has no pump: Render services the buffers between slices of mixing.
//
// Locks: a buffer's mutex, then (never the other way round) nothing; the core's list mutex is
// taken alone, or before a buffer's mutex when the pump prunes its list.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/sound/sound.h"

namespace platform::sound {

namespace {

constexpr auto kPumpPeriod = std::chrono::milliseconds(10);
constexpr std::uint32_t kSegmentBytes = 4096;
constexpr std::uint32_t kLeadMs = 80;
constexpr std::uint32_t kLoopbackSliceMs = 10;

// Makes the core's context the calling thread's for one call, and restores the previous one.
class ContextScope {
public:
    explicit ContextScope(ALCcontext* context) : context_(context), previous_(alcGetThreadContext()) {
        if (previous_ != context_) alcSetThreadContext(context_);
        alGetError();  // start from a clean error state
    }
    ~ContextScope() {
        if (previous_ != context_) alcSetThreadContext(previous_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ALCcontext* context_;
    ALCcontext* previous_;
};

bool AlOk() {
    return alGetError() == AL_NO_ERROR;
}

ALenum AlFormat(const WaveFormat& f) {
    if (f.channels == 1) return f.bitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    return f.bitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

class ALBuffer;

// The device, its context, and the list of playing buffers the pump looks after.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(ALCdevice* device, ALCcontext* context) : device_(device), context_(context) {
        directChannels_ = [&] {
            ContextScope scope(context_);
            return alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE;
        }();
    }
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    ALCcontext* Context() const { return context_; }
    ALCdevice* Device() const { return device_; }
    bool DirectChannels() const { return directChannels_; }

    void StartPump();
    // A buffer started playing: the pump looks after it until it stops. Call without the
    // buffer's mutex held.
    void Activate(const std::shared_ptr<ALBuffer>& buffer);
    // Services every playing buffer and forgets those that stopped.
    void ServiceAll();

private:
    struct Pump {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        bool work = false;
    };

    ALCdevice* device_;
    ALCcontext* context_;
    bool directChannels_ = false;
    std::mutex mutex_;
    std::vector<std::weak_ptr<ALBuffer>> active_;
    std::shared_ptr<Pump> pump_ = std::make_shared<Pump>();
    std::thread thread_;
};

class ALBuffer final : public Buffer, public std::enable_shared_from_this<ALBuffer> {
public:
    ALBuffer(std::shared_ptr<Core> core, const WaveFormat& format, std::uint32_t bytes, BufferKind kind);
    ~ALBuffer() override;
    bool Init();

    bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, Region* out) override;
    bool Unlock(const Region& region) override;
    bool Play(std::uint32_t flags) override;
    bool Stop() override;
    bool GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) override;
    bool SetCurrentPosition(std::uint32_t position) override;
    bool GetStatus(std::uint32_t* status) override;
    bool SetVolume(std::int32_t hundredthsDb) override;
    std::int32_t GetVolume() override;
    std::uint32_t Size() const override { return size_; }
    const WaveFormat& Format() const override { return format_; }

    // The pump: keeps a playing ring fed, notices a finished one-shot.
    void Service();
    bool IsPlaying();

private:
    struct Segment {
        ALuint id;
        std::uint32_t offset, bytes;
    };

    // All below: mutex_ held, a ContextScope open.
    bool AcquireSource();
    void ReleaseSource();
    void Refresh();  // notices the end, keeps a ring fed
    void Finish();   // played to the end: stopped at 0
    std::uint32_t PlayCursor();
    std::uint32_t WriteCursor(std::uint32_t play);
    std::uint32_t Frame(std::uint32_t offset) const { return offset - offset % format_.blockAlign; }
    bool UploadStatic();
    void StreamStart(std::uint32_t position);
    void StreamFill();
    void StreamUnqueueProcessed();
    void StreamDropQueue();

    std::shared_ptr<Core> core_;
    const WaveFormat format_;
    const ALenum alFormat_;
    const std::uint32_t size_;
    const BufferKind kind_;
    std::uint32_t lead_ = 0;     // bytes kept queued ahead of the play cursor
    std::uint32_t segment_ = 0;  // bytes per queued AL buffer (stream)

    std::mutex mutex_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> staging_;  // the open lock's bytes
    bool locked_ = false;
    Span lockSpan_;

    ALuint source_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    std::uint32_t position_ = 0;  // while stopped
    std::int32_t volume_ = 0;

    ALuint static_ = 0;  // static: the AL buffer
    bool dirty_ = true;  // static: data_ changed since the upload

    std::deque<Segment> queue_;  // stream: queued segments, oldest first
    std::vector<ALuint> spare_;  // stream: AL buffers not queued
    std::vector<ALuint> owned_;  // stream: every AL buffer made
    std::uint32_t head_ = 0;     // ring offset of the oldest queued byte
    std::uint32_t upload_ = 0;   // ring offset of the next byte to queue (the write cursor)
    bool uploadDone_ = false;    // a one-shot play queued its last byte
};

Core::~Core() {
    {
        std::lock_guard lock(pump_->mutex);
        pump_->stop = true;
    }
    pump_->wake.notify_all();
    if (thread_.joinable()) {
        // The pump itself may drop the last reference while it services a buffer.
        if (thread_.get_id() == std::this_thread::get_id()) {
            JoinLater(std::move(thread_));
        } else {
            thread_.join();
        }
    }
    if (alcGetThreadContext() == context_) alcSetThreadContext(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
}

void Core::StartPump() {
    std::weak_ptr<Core> weak = weak_from_this();
    std::shared_ptr<Pump> pump = pump_;
    PrepareExitGate();
    thread_ = std::thread([weak, pump] {
        for (;;) {
            {
                std::unique_lock lock(pump->mutex);
                if (pump->work) {
                    pump->wake.wait_for(lock, kPumpPeriod, [&] { return pump->stop; });
                } else {
                    pump->wake.wait(lock, [&] { return pump->stop || pump->work; });
                }
                if (pump->stop) return;
            }
            // The last reference may go on this thread, tearing the device down here.
            if (!EnterBeforeExit()) return;
            bool alive = false;
            if (std::shared_ptr<Core> core = weak.lock()) {
                alive = true;
                core->ServiceAll();
            }
            LeaveBeforeExit();
            if (!alive) return;
        }
    });
}

void Core::Activate(const std::shared_ptr<ALBuffer>& buffer) {
    {
        std::lock_guard lock(mutex_);
        const bool listed = std::any_of(active_.begin(), active_.end(),
                                        [&](const std::weak_ptr<ALBuffer>& w) { return w.lock() == buffer; });
        if (!listed) active_.push_back(buffer);
        std::lock_guard pumpLock(pump_->mutex);
        pump_->work = true;
    }
    pump_->wake.notify_all();
}

void Core::ServiceAll() {
    std::vector<std::shared_ptr<ALBuffer>> list;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : active_) {
            if (auto b = w.lock()) list.push_back(std::move(b));
        }
    }
    for (const auto& b : list) b->Service();
    {
        // A buffer that starts again after this check is listed again by its Play.
        std::lock_guard lock(mutex_);
        std::erase_if(active_, [](const std::weak_ptr<ALBuffer>& w) {
            auto b = w.lock();
            return !b || !b->IsPlaying();
        });
        std::lock_guard pumpLock(pump_->mutex);
        pump_->work = !active_.empty();
    }
    // The references go here, outside every lock: a buffer may be destroyed now.
    list.clear();
}

ALBuffer::ALBuffer(std::shared_ptr<Core> core, const WaveFormat& format, std::uint32_t bytes, BufferKind kind)
    : core_(std::move(core)), format_(format), alFormat_(AlFormat(format)), size_(bytes), kind_(kind) {
    const std::uint32_t frame = format_.blockAlign;
    segment_ = std::min(size_, kSegmentBytes - kSegmentBytes % frame);
    const std::uint32_t leadBytes =
        Frame(static_cast<std::uint32_t>(std::uint64_t{format_.samplesPerSec} * frame * kLeadMs / 1000));
    lead_ = std::max(leadBytes, 2 * segment_);
    // A ring never queues a whole lap ahead of itself.
    if (size_ > segment_) lead_ = std::min(lead_, size_ - segment_);
}

bool ALBuffer::Init() {
    data_.assign(size_, format_.bitsPerSample == 8 ? 0x80 : 0x00);
    if (kind_ == BufferKind::Static) {
        ContextScope scope(core_->Context());
        alGenBuffers(1, &static_);
        if (!AlOk()) {
            static_ = 0;
            return false;
        }
    }
    return true;
}

ALBuffer::~ALBuffer() {
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    ReleaseSource();
    if (static_ != 0) alDeleteBuffers(1, &static_);
    if (!owned_.empty()) alDeleteBuffers(static_cast<ALsizei>(owned_.size()), owned_.data());
}

bool ALBuffer::AcquireSource() {
    if (source_ != 0) return true;
    alGenSources(1, &source_);
    if (!AlOk()) {
        source_ = 0;
        return false;
    }
    // A plain two-channel mix: no position, no distance, channels straight to the outputs.
    alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source_, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(source_, AL_ROLLOFF_FACTOR, 0.0f);
    if (core_->DirectChannels()) alSourcei(source_, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcef(source_, AL_GAIN, VolumeToGain(volume_));
    return AlOk();
}

void ALBuffer::ReleaseSource() {
    if (source_ == 0) return;
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    StreamDropQueue();
    alDeleteSources(1, &source_);
    source_ = 0;
    alGetError();
}

void ALBuffer::StreamDropQueue() {
    for (const Segment& s : queue_) spare_.push_back(s.id);
    queue_.clear();
}

void ALBuffer::Finish() {
    ReleaseSource();
    playing_ = false;
    position_ = 0;
}

void ALBuffer::Refresh() {
    if (!playing_ || source_ == 0) return;
    ALint state = AL_STOPPED;
    if (kind_ == BufferKind::Static) {
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) Finish();
        return;
    }
    StreamUnqueueProcessed();
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) {
        StreamFill();
        return;
    }
    // Drained: the end of a one-shot play, or the queue ran dry before the pump came.
    if (uploadDone_ && queue_.empty()) {
        Finish();
        return;
    }
    StreamStart(upload_);
}

void ALBuffer::StreamUnqueueProcessed() {
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !queue_.empty()) {
        ALuint id = 0;
        alSourceUnqueueBuffers(source_, 1, &id);
        if (!AlOk()) break;
        const Segment s = queue_.front();
        queue_.pop_front();
        spare_.push_back(s.id);
        head_ = (s.offset + s.bytes) % size_;
    }
}

void ALBuffer::StreamFill() {
    ALint offset = 0;
    alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
    std::uint32_t queued = 0;
    for (const Segment& s : queue_) queued += s.bytes;
    std::uint32_t ahead = queued > static_cast<std::uint32_t>(offset) ? queued - offset : 0;
    while (!uploadDone_ && ahead < lead_) {
        if (spare_.empty()) {
            ALuint id = 0;
            alGenBuffers(1, &id);
            if (!AlOk()) return;
            owned_.push_back(id);
            spare_.push_back(id);
        }
        const ALuint id = spare_.back();
        const std::uint32_t n = std::min(segment_, size_ - upload_);
        alBufferData(id, alFormat_, data_.data() + upload_, static_cast<ALsizei>(n),
                     static_cast<ALsizei>(format_.samplesPerSec));
        alSourceQueueBuffers(source_, 1, &id);
        if (!AlOk()) return;
        spare_.pop_back();
        if (queue_.empty()) head_ = upload_;
        queue_.push_back({id, upload_, n});
        ahead += n;
        upload_ += n;
        if (upload_ == size_) {
            upload_ = 0;
            if (!looping_) uploadDone_ = true;
        }
    }
}

void ALBuffer::StreamStart(std::uint32_t position) {
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    StreamDropQueue();
    head_ = upload_ = position;
    uploadDone_ = false;
    StreamFill();
    alSourcePlay(source_);
}

bool ALBuffer::UploadStatic() {
    if (!dirty_) return true;
    alBufferData(static_, alFormat_, data_.data(), static_cast<ALsizei>(size_),
                 static_cast<ALsizei>(format_.samplesPerSec));
    if (!AlOk()) return false;
    dirty_ = false;
    return true;
}

std::uint32_t ALBuffer::PlayCursor() {
    if (!playing_ || source_ == 0) return position_;
    ALint offset = 0;
    alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
    if (offset < 0) offset = 0;
    if (kind_ == BufferKind::Static) return Frame(std::min(static_cast<std::uint32_t>(offset), size_ - 1));
    return Frame((head_ + static_cast<std::uint32_t>(offset)) % size_);
}

std::uint32_t ALBuffer::WriteCursor(std::uint32_t play) {
    if (!playing_) return play;
    if (kind_ == BufferKind::Stream) return upload_;
    return Frame((play + lead_) % size_);
}

bool ALBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, Region* out) {
    if (out == nullptr) return false;
    std::lock_guard lock(mutex_);
    if (locked_) return false;
    ContextScope scope(core_->Context());
    Refresh();
    Span span;
    if (!ResolveLock(offset, bytes, flags, WriteCursor(PlayCursor()), size_, &span)) return false;
    // The locker writes into a copy, so the pump can keep reading the ring meanwhile.
    const RingParts parts = SplitRing(span.offset, span.bytes, size_);
    staging_.resize(span.bytes);
    std::memcpy(staging_.data(), data_.data() + parts.first.offset, parts.first.bytes);
    if (parts.second.bytes != 0)
        std::memcpy(staging_.data() + parts.first.bytes, data_.data(), parts.second.bytes);
    out->first = staging_.data();
    out->firstBytes = parts.first.bytes;
    out->second = parts.second.bytes != 0 ? staging_.data() + parts.first.bytes : nullptr;
    out->secondBytes = parts.second.bytes;
    lockSpan_ = span;
    locked_ = true;
    return true;
}

bool ALBuffer::Unlock(const Region& region) {
    std::lock_guard lock(mutex_);
    if (!locked_ || region.first != staging_.data()) return false;
    locked_ = false;
    const RingParts parts = SplitRing(lockSpan_.offset, lockSpan_.bytes, size_);
    std::memcpy(data_.data() + parts.first.offset, staging_.data(), parts.first.bytes);
    if (parts.second.bytes != 0)
        std::memcpy(data_.data(), staging_.data() + parts.first.bytes, parts.second.bytes);
    std::vector<std::uint8_t>().swap(staging_);
    if (kind_ == BufferKind::Stream) return true;
    dirty_ = true;
    ContextScope scope(core_->Context());
    Refresh();
    // A stopped buffer is attached to no source: the samples go up now, not at the first play.
    if (!playing_) return UploadStatic();
    // A playing buffer takes the new samples where it is.
    const std::uint32_t at = PlayCursor();
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    if (!UploadStatic()) {
        Finish();
        return false;
    }
    alSourcei(source_, AL_BUFFER, static_cast<ALint>(static_));
    alSourcei(source_, AL_BYTE_OFFSET, static_cast<ALint>(at));
    alSourcePlay(source_);
    return AlOk();
}

bool ALBuffer::Play(std::uint32_t flags) {
    {
        std::lock_guard lock(mutex_);
        ContextScope scope(core_->Context());
        Refresh();
        const bool looping = (flags & kPlayLooping) != 0;
        if (playing_) {
            looping_ = looping;
            if (kind_ == BufferKind::Static) {
                alSourcei(source_, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
            } else if (looping) {
                uploadDone_ = false;
            }
            return AlOk();
        }
        if (!AcquireSource()) return false;
        looping_ = looping;
        if (kind_ == BufferKind::Static) {
            if (!UploadStatic()) {
                ReleaseSource();
                return false;
            }
            alSourcei(source_, AL_BUFFER, static_cast<ALint>(static_));
            alSourcei(source_, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
            alSourcei(source_, AL_BYTE_OFFSET, static_cast<ALint>(position_));
            alSourcePlay(source_);
        } else {
            StreamStart(position_);
        }
        if (!AlOk()) {
            ReleaseSource();
            return false;
        }
        playing_ = true;
    }
    core_->Activate(shared_from_this());
    return true;
}

bool ALBuffer::Stop() {
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    Refresh();
    if (!playing_) return true;
    position_ = PlayCursor();
    ReleaseSource();
    playing_ = false;
    return true;
}

bool ALBuffer::GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) {
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    Refresh();
    const std::uint32_t p = PlayCursor();
    if (play) *play = p;
    if (write) *write = WriteCursor(p);
    return true;
}

bool ALBuffer::SetCurrentPosition(std::uint32_t position) {
    if (position >= size_) return false;
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    Refresh();
    position = Frame(position);
    if (!playing_) {
        position_ = position;
        return true;
    }
    if (kind_ == BufferKind::Static) {
        alSourcei(source_, AL_BYTE_OFFSET, static_cast<ALint>(position));
    } else {
        StreamStart(position);
    }
    return AlOk();
}

bool ALBuffer::GetStatus(std::uint32_t* status) {
    if (status == nullptr) return false;
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    Refresh();
    *status = playing_ ? (kStatusPlaying | (looping_ ? kStatusLooping : 0)) : 0;
    return true;
}

bool ALBuffer::SetVolume(std::int32_t hundredthsDb) {
    if (hundredthsDb < kVolumeMin || hundredthsDb > kVolumeMax) return false;
    std::lock_guard lock(mutex_);
    volume_ = hundredthsDb;
    if (source_ == 0) return true;
    ContextScope scope(core_->Context());
    alSourcef(source_, AL_GAIN, VolumeToGain(volume_));
    return AlOk();
}

std::int32_t ALBuffer::GetVolume() {
    std::lock_guard lock(mutex_);
    return volume_;
}

void ALBuffer::Service() {
    std::lock_guard lock(mutex_);
    ContextScope scope(core_->Context());
    Refresh();
}

bool ALBuffer::IsPlaying() {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::shared_ptr<Buffer> MakeBuffer(const std::shared_ptr<Core>& core, const WaveFormat& format,
                                   std::uint32_t bytes, BufferKind kind) {
    if (!IsPlayable(format) || bytes == 0 || bytes > kMaxBufferBytes || bytes % format.blockAlign != 0)
        return nullptr;
    auto buffer = std::make_shared<ALBuffer>(core, format, bytes, kind);
    if (!buffer->Init()) return nullptr;
    return buffer;
}

class OutputDevice final : public Device {
public:
    explicit OutputDevice(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Buffer> CreateBuffer(const WaveFormat& format, std::uint32_t bytes,
                                         BufferKind kind) override {
        return MakeBuffer(core_, format, bytes, kind);
    }

private:
    std::shared_ptr<Core> core_;
};

class Loopback final : public LoopbackDevice {
public:
    Loopback(std::shared_ptr<Core> core, std::uint32_t rate) : core_(std::move(core)), rate_(rate) {}
    std::shared_ptr<Buffer> CreateBuffer(const WaveFormat& format, std::uint32_t bytes,
                                         BufferKind kind) override {
        return MakeBuffer(core_, format, bytes, kind);
    }
    void Render(std::int16_t* out, std::uint32_t frames) override {
        const std::uint32_t slice = std::max<std::uint32_t>(1, rate_ * kLoopbackSliceMs / 1000);
        while (frames > 0) {
            const std::uint32_t n = std::min(frames, slice);
            core_->ServiceAll();
            alcRenderSamplesSOFT(core_->Device(), out, static_cast<ALCsizei>(n));
            out += std::size_t{n} * 2;
            frames -= n;
        }
    }
    std::uint32_t Rate() const override { return rate_; }

private:
    std::shared_ptr<Core> core_;
    std::uint32_t rate_;
};

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietLibraryLogs() {
    if (std::getenv("ALSOFT_LOGLEVEL") != nullptr) return;  // the user's choice
    // Read when OpenAL Soft first starts: 0 logs nothing.
    ::setenv("ALSOFT_LOGLEVEL", "0", 0);
    // OpenAL Soft loads libasound by this name when it tries ALSA; the handler set here is the one
    // that library instance then uses. The library stays loaded for the handler's sake.
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) return;  // no ALSA, no ALSA lines
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) set(&SilentAlsaError);
}

std::shared_ptr<Device> OpenDefaultDevice() {
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        platform::log::Write("sound: no output device could be opened");
        return nullptr;
    }
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (context == nullptr) {
        platform::log::Write("sound: the output device refused a context (error 0x%x)",
                             static_cast<unsigned>(alcGetError(device)));
        alcCloseDevice(device);
        return nullptr;
    }
    auto core = std::make_shared<Core>(device, context);
    core->StartPump();
    return std::make_shared<OutputDevice>(std::move(core));
}

std::shared_ptr<LoopbackDevice> OpenLoopbackDevice(std::uint32_t rate) {
    if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") != ALC_TRUE) return nullptr;
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (device == nullptr) return nullptr;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 static_cast<ALCint>(rate),
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT,
                                 ALC_FALSE,
                                 0};
    if (alcIsRenderFormatSupportedSOFT(device, static_cast<ALCsizei>(rate), ALC_STEREO_SOFT,
                                       ALC_SHORT_SOFT) != ALC_TRUE) {
        alcCloseDevice(device);
        return nullptr;
    }
    ALCcontext* context = alcCreateContext(device, attributes);
    if (context == nullptr) {
        alcCloseDevice(device);
        return nullptr;
    }
    return std::make_shared<Loopback>(std::make_shared<Core>(device, context), rate);
}

}  // namespace platform::sound
