// The recording back end: plays nothing. Buffers keep their bytes, record every call, and move
// their cursors only when a test sets them, so ring refills can be checked step by step.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/sound.h"

namespace platform::sound::recording {

class RecordingDevice;

class RecordingBuffer final : public Buffer {
public:
    RecordingBuffer(std::shared_ptr<RecordingDevice> device, const WaveFormat& format, std::uint32_t bytes,
                    BufferKind kind);

    bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, Region* out) override;
    bool Unlock(const Region& region) override;
    bool Play(std::uint32_t flags) override;
    bool Stop() override;
    bool GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) override;
    // Moves both cursors there.
    bool SetCurrentPosition(std::uint32_t position) override;
    bool GetStatus(std::uint32_t* status) override;
    bool SetVolume(std::int32_t hundredthsDb) override;
    std::int32_t GetVolume() override;
    std::uint32_t Size() const override { return static_cast<std::uint32_t>(bytes_.size()); }
    const WaveFormat& Format() const override { return format_; }

    // Test controls.
    void SetCursors(std::uint32_t play, std::uint32_t write);
    // As if a one-shot play reached the end: stopped at position 0.
    void FinishPlaying();
    void FailCursors(bool fail);
    void FailLocks(bool fail);

    // "Play(1)", "Stop()", "SetCurrentPosition(32768)", "SetVolume(-1000)", "Lock(0,32768)", "Unlock()".
    std::vector<std::string> Calls() const;
    void ClearCalls();
    std::vector<std::uint8_t> Bytes() const;
    BufferKind Kind() const { return kind_; }
    bool Playing() const;
    bool Looping() const;

private:
    void Record(std::string call);

    std::shared_ptr<RecordingDevice> device_;
    const WaveFormat format_;
    const BufferKind kind_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::string> calls_;
    std::uint32_t play_ = 0, write_ = 0;
    bool playing_ = false, looping_ = false;
    bool locked_ = false;
    bool failCursors_ = false, failLocks_ = false;
    std::int32_t volume_ = 0;
};

class RecordingDevice final : public Device, public std::enable_shared_from_this<RecordingDevice> {
public:
    static std::shared_ptr<RecordingDevice> Create();

    std::shared_ptr<Buffer> CreateBuffer(const WaveFormat& format, std::uint32_t bytes,
                                         BufferKind kind) override;

    // Buffers still alive, oldest first.
    std::vector<std::shared_ptr<RecordingBuffer>> Buffers() const;
    // The newest buffer still alive; null when none is.
    std::shared_ptr<RecordingBuffer> Last() const;
    std::size_t CreatedCount() const;
    // Every CreateBuffer fails while set.
    void FailCreate(bool fail);

private:
    RecordingDevice() = default;

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<RecordingBuffer>> buffers_;
    std::size_t created_ = 0;
    bool failCreate_ = false;
};

}  // namespace platform::sound::recording
