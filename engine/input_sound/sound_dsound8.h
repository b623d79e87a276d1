// The sound device layer: ZQ4::DSound8 opens the device and turns sound files into buffers;
// ZQ4::ComResourceRefDevice is the buffer handed out (it keeps its device alive by itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sound/sound.h"

namespace ZQ4 {

class PackageSet;

class ComResourceRefDevice {
public:
    explicit ComResourceRefDevice(std::shared_ptr<platform::sound::Buffer> buffer)
        : buffer_(std::move(buffer)) {}
    platform::sound::Buffer* Get() const { return buffer_.get(); }
    platform::sound::Buffer* operator->() const { return buffer_.get(); }

private:
    std::shared_ptr<platform::sound::Buffer> buffer_;
};

// Opens the sound device; the program's is the default OpenAL output, tests give their own.
using SoundDeviceOpener = std::function<std::shared_ptr<platform::sound::Device>()>;

class IDSound8 {
public:
    virtual ~IDSound8() = default;
    virtual bool Init(void* window, std::uint32_t flags) = 0;
    virtual void Release() = 0;
    virtual std::shared_ptr<ComResourceRefDevice> CreateBufferFromFile(const std::string& path,
                                                                       const PackageSet* set) = 0;
    virtual std::shared_ptr<ComResourceRefDevice> CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                                     std::uint32_t channels) = 0;
};

class DSound8 final : public IDSound8 {
public:
    explicit DSound8(SoundDeviceOpener open = nullptr) : open_(std::move(open)) {}
    ~DSound8() override { Release(); }

    // The window is not needed here: sounds stay audible whatever has the focus.
    bool Init(void* window, std::uint32_t flags) override;
    void Release() override { device_.reset(); }
    // A wave file ("ZQWA" or RIFF) or else an Ogg Vorbis file, decoded whole.
    std::shared_ptr<ComResourceRefDevice> CreateBufferFromFile(const std::string& path,
                                                               const PackageSet* set) override;
    std::shared_ptr<ComResourceRefDevice> CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                             std::uint32_t channels) override;

    std::shared_ptr<platform::sound::Buffer> CreateBuffer(std::uint32_t bytes,
                                                          const platform::sound::WaveFormat& format,
                                                          platform::sound::BufferKind kind);

private:
    SoundDeviceOpener open_;
    std::shared_ptr<platform::sound::Device> device_;
};

}  // namespace ZQ4
