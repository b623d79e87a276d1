// The input recorder and replay files.
#include "engine/input_sound/input_recorder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/binary_reader.h"
#include "framework/byte_source.h"
#include "framework/file_reader.h"
#include "framework/file_writer.h"
#include "framework/zlib_buffer.h"

namespace ZQ4 {

namespace {

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Writes least significant byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One zlib stream that inflates to exactly dst.size() bytes (zero included).
bool InflateExactly(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    // When dst is empty, none gives zlib a non-null buffer for the zero-byte output.
    std::uint8_t none = 0;
    uLongf produced = static_cast<uLongf>(dst.size());
    uLong consumed = static_cast<uLong>(src.size());
    const int rc = uncompress2(dst.empty() ? &none : dst.data(), &produced, src.data(), &consumed);
    // The stream must complete (Z_OK), fill dst exactly and consume every input byte. A short
    // output or trailing input fails.
    return rc == Z_OK && produced == dst.size() && consumed == src.size();
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    FileReader reader;
    if (!reader.Open(path)) return false;
    const unsigned size = reader.GetSize();
    // The size is capped before the buffer is allocated. An empty file succeeds with no bytes, and
    // parsing then rejects it at the magic.
    if (size > kMaxReplayFileBytes) return false;
    bytes.resize(size);
    return size == 0 || reader.Read(bytes.data(), size);
}

}  // namespace

bool ParseReplay(std::span<const std::uint8_t> bytes, std::uint32_t id, bool headerOnly, ReplayContent& out) {
    MemorySource source(bytes);
    BinaryReader in(source);
    std::uint8_t magic[4] = {};
    // This is the layout Save writes: magic, a zero byte, id, then a header length and the header
    // bytes, a stream count, and for each stream its compressed size, raw size and compressed
    // bytes.
    if (!in.Bytes(magic, 4) || std::memcmp(magic, kReplayMagic, 4) != 0) return false;
    if (in.U8() != 0 || !in.Ok()) return false;
    ReplayContent content;
    content.id = in.U32();
    // A file written for a different id is rejected.
    if (!in.Ok() || content.id != id) return false;
    const std::uint32_t headerSize = in.U32();
    if (!in.Fits(headerSize, 1)) return false;
    content.header.resize(headerSize);
    if (!in.Bytes(content.header.data(), headerSize)) return false;
    if (headerOnly) {
        // A header-only parse stops here and does not check for trailing bytes.
        out = std::move(content);
        return true;
    }
    const std::uint32_t count = in.U32();
    // Each stream needs at least its two 4-byte sizes, so the count is checked at 8 bytes per
    // stream before reserving.
    if (!in.Fits(count, 8)) return false;
    content.streams.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t compressed = in.U32();
        const std::uint32_t raw = in.U32();
        // raw must be a whole number of 16-bit words, and at most kMaxReplayFrames of them.
        if (!in.Ok() || raw % 2 != 0 || raw / 2 > kMaxReplayFrames) return false;
        // A compressed size of 0 marks an absent stream. It must claim zero raw bytes and is kept
        // as an empty entry, which LoadBytes turns into a null slot.
        if (compressed == 0) {
            if (raw != 0) return false;
            content.streams.emplace_back();
            continue;
        }
        if (!in.Fits(compressed, 1)) return false;
        // Deflate packs at most about 1032 bytes into one; a larger claim is a lie.
        if (raw / 1032 > compressed) return false;
        std::vector<std::uint8_t> packed(compressed);
        if (!in.Bytes(packed.data(), compressed)) return false;
        std::vector<std::uint8_t> unpacked(raw);
        if (!InflateExactly(packed, unpacked)) return false;
        std::vector<std::uint16_t> words(raw / 2);
        // Byte pairs become words low byte first, matching Save.
        for (std::size_t w = 0; w < words.size(); ++w)
            words[w] = static_cast<std::uint16_t>(unpacked[2 * w] | (unpacked[2 * w + 1] << 8));
        content.streams.emplace_back(std::move(words));
    }
    // Any bytes after the last stream reject the whole file.
    if (source.Remaining() != 0) return false;
    // out is written only on full success, so a failed parse leaves it untouched.
    out = std::move(content);
    return true;
}

InputRecorder::InputRecorder() = default;

InputRecorder::~InputRecorder() {
    // Devices still alive get their update functions removed.
    GiveBack(streams_);
}

// The installed flag is read and cleared under the shared mutex. ResetUpdateFunction runs after
// the lock is released, so the device call never runs while that mutex is held.
void InputRecorder::GiveBack(const std::vector<std::shared_ptr<Device>>& streams) {
    for (const auto& s : streams) {
        if (!s) continue;
        std::shared_ptr<IInputDevice> device;
        {
            std::lock_guard lock(*s->mutex);
            if (!s->installed) continue;
            s->installed = false;
            device = s->device.lock();
        }
        if (device) device->ResetUpdateFunction();
    }
}

std::shared_ptr<InputRecorder::Device> InputRecorder::Find(unsigned index) const {
    // The caller holds the mutex. Out-of-range indices and absent slots both give null.
    return index < streams_.size() ? streams_[index] : nullptr;
}

std::size_t InputRecorder::GetStreamCount() const {
    std::lock_guard lock(*mutex_);
    return streams_.size();
}

bool InputRecorder::HasStream(unsigned index) const {
    std::lock_guard lock(*mutex_);
    return Find(index) != nullptr;
}

bool InputRecorder::IsFinished(unsigned index) const {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    // A missing stream counts as finished.
    return !s || s->position >= s->count;
}

std::vector<std::uint16_t> InputRecorder::GetWords(unsigned index) const {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    if (!s) return {};
    // Only the first count words are returned. words can be larger because it grows ahead of
    // count.
    return std::vector<std::uint16_t>(s->words.begin(), s->words.begin() + s->count);
}

std::optional<InputRecorder::StreamStatus> InputRecorder::GetStatus(unsigned index) const {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    if (!s) return std::nullopt;
    return StreamStatus{s->count, s->position, s->stopped};
}

bool InputRecorder::Load(const std::string& path, std::uint32_t id) {
    std::vector<std::uint8_t> bytes;
    return ReadWholeFile(path, bytes) && LoadBytes(bytes, id);
}

bool InputRecorder::LoadBytes(std::span<const std::uint8_t> bytes, std::uint32_t id) {
    ReplayContent content;
    if (!ParseReplay(bytes, id, false, content)) return false;
    std::vector<std::shared_ptr<Device>> streams;
    for (auto& words : content.streams) {
        // An absent stream stays a null slot.
        if (!words) {
            streams.emplace_back();
            continue;
        }
        // Each loaded stream starts with position 0 and no device, and it shares the recorder's
        // mutex. Claim fails on it until SetDevice attaches a device again.
        auto s = std::make_shared<Device>();
        s->count = static_cast<std::uint32_t>(words->size());
        s->words = std::move(*words);
        s->mutex = mutex_;
        streams.push_back(std::move(s));
    }
    {
        std::lock_guard lock(*mutex_);
        // After the swap the old streams sit in streams and are given back once the lock is
        // released.
        streams_.swap(streams);
    }
    header_ = std::move(content.header);
    GiveBack(streams);
    return true;
}

bool InputRecorder::LoadHeader(const std::string& path, std::uint32_t id) {
    std::vector<std::uint8_t> bytes;
    ReplayContent content;
    if (!ReadWholeFile(path, bytes) || !ParseReplay(bytes, id, true, content)) return false;
    // Only the header changes. The loaded streams stay as they were.
    header_ = std::move(content.header);
    return true;
}

bool InputRecorder::Save(const std::string& path, std::uint32_t id) {
    std::vector<std::uint8_t> out(kReplayMagic, kReplayMagic + 4);
    out.push_back(0);
    AppendU32(out, id);
    AppendU32(out, static_cast<std::uint32_t>(header_.size()));
    out.insert(out.end(), header_.begin(), header_.end());
    std::vector<std::vector<std::uint16_t>> words;
    std::vector<bool> present;
    {
        // Words are snapshotted under the lock. Compression and writing happen afterwards without
        // it.
        std::lock_guard lock(*mutex_);
        for (const auto& s : streams_) {
            present.push_back(s != nullptr);
            words.emplace_back(s ? std::vector<std::uint16_t>(s->words.begin(), s->words.begin() + s->count)
                                 : std::vector<std::uint16_t>());
        }
    }
    AppendU32(out, static_cast<std::uint32_t>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        // An absent stream is written as sizes 0 and 0, which ParseReplay turns back into a null
        // slot.
        if (!present[i]) {
            AppendU32(out, 0);
            AppendU32(out, 0);
            continue;
        }
        std::vector<std::uint8_t> raw;
        raw.reserve(words[i].size() * 2);
        for (std::uint16_t w : words[i]) {
            raw.push_back(static_cast<std::uint8_t>(w));
            raw.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        std::vector<std::uint8_t> packed(ZlibCompressBound(raw.size()));
        const std::size_t n = ZlibCompress(raw.data(), raw.size(), packed.data(), packed.size());
        // A compression failure returns false before any file is opened.
        if (n == 0) return false;
        AppendU32(out, static_cast<std::uint32_t>(n));
        AppendU32(out, static_cast<std::uint32_t>(raw.size()));
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    }
    AtomicFileWriter writer;
    return writer.Open(path) && writer.Write(out.data(), static_cast<unsigned>(out.size())) &&
           writer.Commit();
}

void InputRecorder::SetDevice(unsigned index, const std::shared_ptr<IInputDevice>& device) {
    // This bound also keeps index + 1 from overflowing in the resize.
    if (index >= kMaxReplayFrames) return;  // no list that long is meant
    std::lock_guard lock(*mutex_);
    // Gaps become null slots. For example, SetDevice(3) on an empty list leaves slots 0..2 null.
    if (streams_.size() <= index) streams_.resize(index + 1);
    auto& s = streams_[index];
    if (!s) {
        s = std::make_shared<Device>();
        s->mutex = mutex_;
    }
    // The device is held weakly, and the stream's words and count are left as they were.
    s->device = device;
}

void InputRecorder::ResetDevice(unsigned index) {
    std::shared_ptr<IInputDevice> device;
    {
        std::lock_guard lock(*mutex_);
        auto s = Find(index);
        if (!s) return;
        // Unlike Stop, this leaves stopped unchanged.
        s->installed = false;
        device = s->device.lock();
    }
    if (device) device->ResetUpdateFunction();
}

void InputRecorder::Clear() {
    std::vector<std::shared_ptr<Device>> dropped;
    {
        std::lock_guard lock(*mutex_);
        // Streams are swapped out under the lock and given back after it, the same order as
        // LoadBytes.
        dropped.swap(streams_);
    }
    GiveBack(dropped);
}

void InputRecorder::SetHeader(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // A null pointer gives an empty header whatever length is passed.
    header_.assign(p, p + (p != nullptr ? length : 0));
}

void InputRecorder::GetHeader(void* dst, std::size_t length) const {
    // At most the header's size is copied. Bytes of dst beyond it are left untouched.
    const std::size_t n = std::min(length, header_.size());
    if (n != 0) std::memcpy(dst, header_.data(), n);
}

const std::uint8_t* InputRecorder::GetHeaderData() const {
    return header_.empty() ? nullptr : header_.data();
}

InputRecorder::Claimed InputRecorder::Claim(unsigned index, bool record) {
    std::lock_guard lock(*mutex_);
    Claimed c{Find(index), nullptr};
    // The stream must exist and its device must still be alive. Otherwise an empty Claimed is
    // returned and nothing changes.
    if (!c.stream || !(c.device = c.stream->device.lock())) return {};
    (record ? c.stream->count : c.stream->position) = 0;
    c.stream->stopped = false;
    c.stream->installed = true;
    return c;
}

void InputRecorder::BeginPlay(unsigned index) {
    auto [s, device] = Claim(index, false);
    if (!device) return;
    // The function holds its stream, never the recorder: it stays safe if the recorder goes.
    device->SetUpdateFunction([s = s](INPUTDEVICESTATE* state) {
        std::uint16_t word;
        {
            std::lock_guard lock(*s->mutex);
            if (s->position >= s->count) return;
            word = s->words[s->position++];
        }
        ApplyInputFrame(*state, word);
    });
    // The device is cleared only after the function is installed.
    device->Clear();
}

void InputRecorder::BeginRecord(unsigned index) {
    auto [s, device] = Claim(index, true);
    if (!device) return;
    IInputDevice* raw = device.get();  // the device owns the function
    device->SetUpdateFunction([s = s, raw](INPUTDEVICESTATE* state) {
        // The live state is read first and then packed into one word per update.
        raw->ReadState();
        const std::uint16_t word = PackInputFrame(*state);
        std::lock_guard lock(*s->mutex);
        // The buffer grows to 2 * count + 1, so sizes go 1, 3, 7, 15 and so on as recording
        // continues.
        if (s->words.size() <= s->count) s->words.resize(2 * static_cast<std::size_t>(s->count) + 1);
        s->words[s->count++] = word;
    });
    device->Clear();
}

void InputRecorder::Stop(unsigned index) {
    std::shared_ptr<IInputDevice> device;
    {
        std::lock_guard lock(*mutex_);
        auto s = Find(index);
        // A second Stop does nothing. stopped stays set until the next Claim clears it.
        if (!s || s->stopped) return;
        device = s->device.lock();
        s->stopped = true;
        s->installed = false;
    }
    if (device) device->ResetUpdateFunction();
}

void InputRecorder::Rewind(unsigned index) {
    std::lock_guard lock(*mutex_);
    // Both counters are set to 0, so the recorded words are dropped while the buffer is kept.
    if (auto s = Find(index)) s->position = s->count = 0;
}

std::uint32_t InputRecorder::GetFrames(unsigned index, std::uint16_t* dst, std::uint32_t from,
                                       std::uint32_t to) {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    if (!s || from >= s->count) return 0;
    // The copy range is [from, min(to, count)). For example, count 100, from 90 and to 200 copy 10
    // words, so dst must hold that many.
    const std::uint32_t end = std::min(to, s->count);
    if (end <= from || s->words.size() < end) return 0;
    std::copy(s->words.begin() + from, s->words.begin() + end, dst);
    return end - from;
}

void InputRecorder::SetFrames(unsigned index, const std::uint16_t* src, std::uint32_t from,
                              std::uint32_t to) {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    // Only words past the current end are added: from must not pass count, and to must go beyond
    // it.
    if (!s || from > s->count || s->count >= to || to > kMaxReplayFrames) return;
    if (s->words.size() < static_cast<std::size_t>(to) + 1)
        s->words.resize(2 * static_cast<std::size_t>(to) + 1);
    // src is indexed from 'from'. For example, with count 50, from 40 and to 60, src[10..20) goes
    // into words[50..60).
    std::copy(src + (s->count - from), src + (to - from), s->words.begin() + s->count);
    s->count = to;
}

void InputRecorder::AppendFrame(unsigned index, std::uint16_t word) {
    std::lock_guard lock(*mutex_);
    auto s = Find(index);
    // Unlike recording, appending is capped at kMaxReplayFrames words.
    if (!s || s->count >= kMaxReplayFrames) return;
    if (s->words.size() <= s->count) s->words.resize(2 * static_cast<std::size_t>(s->count) + 1);
    s->words[s->count++] = word;
}

}  // namespace ZQ4
