// ZQ4::InputRecorder: streams of input frame words (one word per device update), recorded from
// or played into logical input devices, saved to and loaded from replay files with a header blob.
//
// Replay file, little-endian:
//
//   "ZQRP" u8 version 0, u32 id, u32 header size h, header[h], u32 stream count k,
//   k x (u32 compressed size c, u32 raw size r, zlib stream[c] of r / 2 u16 words)
//
// An entry of the list may be empty (saved as c = r = 0). Recording and playing install an update
// function in the bound device; Stop, ResetDevice, Clear, Load and destruction give it back its
// own. Devices are held weakly: a device released while bound is simply gone from its stream.
//
// Threads: one mutex guards the stream list and every stream's words, count and position, so the
// frame operations (GetFrames, SetFrames, AppendFrame, Rewind, IsFinished) may run on other
// threads (network play) while the game thread updates devices. Binding, beginning, stopping,
// Load and Save belong to the game thread; device functions are never called under the mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/input_sound/input_device.h"

namespace ZQ4 {

constexpr std::uint8_t kReplayMagic[4] = {'Z', 'Q', 'R', 'P'};
// Largest replay file read (about 3 days of 60 updates a second for a hundred streams).
constexpr std::uint32_t kMaxReplayFileBytes = 256u << 20;
// Largest stream (words) a file or a caller of SetFrames may make.
constexpr std::uint32_t kMaxReplayFrames = 64u << 20;

// What a replay file holds; an empty optional is an empty entry.
struct ReplayContent {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> header;
    std::vector<std::optional<std::vector<std::uint16_t>>> streams;
};

// Reads a whole replay file image. False for another magic, a version other than 0, another id,
// a size or count past the bytes there, an odd raw size, a stream that is not one zlib stream
// inflating to exactly its raw size, or bytes left over. headerOnly stops after the header.
bool ParseReplay(std::span<const std::uint8_t> bytes, std::uint32_t id, bool headerOnly, ReplayContent& out);

class InputRecorder : public std::enable_shared_from_this<InputRecorder> {
public:
    struct Device {
        std::uint32_t count = 0;     // valid words
        std::uint32_t position = 0;  // next word to play
        bool stopped = false;
        bool installed = false;  // this stream's function sits in the device
        std::weak_ptr<IInputDevice> device;
        std::vector<std::uint16_t> words;  // may be longer than count
        std::shared_ptr<std::mutex> mutex;
    };

    InputRecorder();
    virtual ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // Replaces the header and every stream only when the whole file was read; loaded streams have
    // no device. The devices of the streams dropped get their own functions back.
    virtual bool Load(const std::string& path, std::uint32_t id);
    // Load of a file image already in memory.
    bool LoadBytes(std::span<const std::uint8_t> bytes, std::uint32_t id);
    // Writes beside the path and renames; false when anything failed (the file is then untouched).
    virtual bool Save(const std::string& path, std::uint32_t id);
    // Checks magic, version and id and replaces only the header.
    virtual bool LoadHeader(const std::string& path, std::uint32_t id);
    // Grows the list to index + 1, makes the stream when its entry is empty and binds device.
    virtual void SetDevice(unsigned index, const std::shared_ptr<IInputDevice>& device);
    virtual void ResetDevice(unsigned index);
    virtual void Clear();
    virtual void SetHeader(const void* bytes, std::size_t length);
    // Copies min(length, header size) bytes.
    virtual void GetHeader(void* dst, std::size_t length) const;
    // Null when the header is empty.
    virtual const std::uint8_t* GetHeaderData() const;
    virtual void BeginPlay(unsigned index);
    virtual void BeginRecord(unsigned index);
    virtual void Stop(unsigned index);
    virtual void Rewind(unsigned index);
    // Words from .. min(to, count) - 1 into dst; their number, 0 when from is not below count.
    virtual std::uint32_t GetFrames(unsigned index, std::uint16_t* dst, std::uint32_t from, std::uint32_t to);
    // Only when from <= count < to: src holds the words from `from` on; words count .. to - 1 are
    // taken from it and count becomes to.
    virtual void SetFrames(unsigned index, const std::uint16_t* src, std::uint32_t from, std::uint32_t to);
    virtual void AppendFrame(unsigned index, std::uint16_t word);

    std::size_t GetHeaderSize() const { return header_.size(); }
    std::size_t GetStreamCount() const;
    // Whether the entry holds a stream.
    bool HasStream(unsigned index) const;
    // Position >= count; true for an index out of range or an empty entry.
    bool IsFinished(unsigned index) const;
    // The stream's valid words (empty for no stream).
    std::vector<std::uint16_t> GetWords(unsigned index) const;
    // A stream's count, read position and stopped flag, read together; nothing for no stream.
    struct StreamStatus {
        std::uint32_t count = 0;
        std::uint32_t position = 0;
        bool stopped = false;
    };
    std::optional<StreamStatus> GetStatus(unsigned index) const;

private:
    struct Claimed {
        std::shared_ptr<Device> stream;
        std::shared_ptr<IInputDevice> device;
    };
    std::shared_ptr<Device> Find(unsigned index) const;  // under the mutex
    // A stream whose device is alive, now holding the device's function: its position (play) or
    // count (record) back to 0, not stopped. Empty when there is none.
    Claimed Claim(unsigned index, bool record);
    // Gives the devices of streams back their own update functions.
    static void GiveBack(const std::vector<std::shared_ptr<Device>>& streams);

    std::vector<std::uint8_t> header_;
    std::vector<std::shared_ptr<Device>> streams_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

}  // namespace ZQ4
