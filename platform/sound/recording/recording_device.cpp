// The recording back end.
#include "platform/sound/recording/recording_device.h"

#include <algorithm>

namespace platform::sound::recording {

// Fills the ring with silence for its sample width: 8-bit PCM is unsigned, so silence is the
// midpoint 0x80, while 16-bit silence is 0. The device pointer keeps the device alive for as long
// as this buffer lives.
RecordingBuffer::RecordingBuffer(std::shared_ptr<RecordingDevice> device, const WaveFormat& format,
                                 std::uint32_t bytes, BufferKind kind)
    : device_(std::move(device)),
      format_(format),
      kind_(kind),
      bytes_(bytes, format.bitsPerSample == 8 ? 0x80 : 0x00) {}

// Takes no lock of its own; every caller already holds mutex_.
void RecordingBuffer::Record(std::string call) {
    calls_.push_back(std::move(call));
}

bool RecordingBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, Region* out) {
    std::lock_guard lock(mutex_);
    // The call is logged before any check, so refused locks also show up in Calls().
    Record("Lock(" + std::to_string(offset) + "," + std::to_string(bytes) + ")");
    Span span;
    // Refuses a null out, a lock while one is still open, a failure forced by FailLocks, or a span
    // ResolveLock rejects; out is left untouched in each case.
    if (out == nullptr || locked_ || failLocks_ || !ResolveLock(offset, bytes, flags, write_, Size(), &span))
        return false;
    // Example: size 100, offset 80, 40 bytes gives first = 20 bytes at 80 and second = 20 bytes at
    // 0.
    const RingParts parts = SplitRing(span.offset, span.bytes, Size());
    out->first = bytes_.data() + parts.first.offset;
    out->firstBytes = parts.first.bytes;
    out->second = parts.second.bytes != 0 ? bytes_.data() : nullptr;
    out->secondBytes = parts.second.bytes;
    locked_ = true;
    return true;
}

// The region is ignored: writes went straight into bytes_, so unlocking only clears locked_. It
// returns false when no lock was open.
bool RecordingBuffer::Unlock(const Region&) {
    std::lock_guard lock(mutex_);
    Record("Unlock()");
    if (!locked_) return false;
    locked_ = false;
    return true;
}

bool RecordingBuffer::Play(std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    Record("Play(" + std::to_string(flags) + ")");
    playing_ = true;
    // Playing again replaces the looping flag. The cursors never move here; only
    // SetCurrentPosition, SetCursors and FinishPlaying move them.
    looping_ = (flags & kPlayLooping) != 0;
    return true;
}

bool RecordingBuffer::Stop() {
    std::lock_guard lock(mutex_);
    Record("Stop()");
    // The cursors and looping_ stay as they were.
    playing_ = false;
    return true;
}

bool RecordingBuffer::GetCurrentPosition(std::uint32_t* play, std::uint32_t* write) {
    std::lock_guard lock(mutex_);
    // Cursor reads are not logged, so polling leaves Calls() unchanged. Either pointer may be
    // null.
    if (failCursors_) return false;
    if (play) *play = play_;
    if (write) *write = write_;
    return true;
}

bool RecordingBuffer::SetCurrentPosition(std::uint32_t position) {
    std::lock_guard lock(mutex_);
    Record("SetCurrentPosition(" + std::to_string(position) + ")");
    // A refused position is still logged. Example: with blockAlign 4, position 1003 sets both
    // cursors to 1000.
    if (position >= Size()) return false;
    play_ = write_ = position - position % format_.blockAlign;
    return true;
}

bool RecordingBuffer::GetStatus(std::uint32_t* status) {
    // A null pointer is refused before locking, and nothing is logged.
    if (status == nullptr) return false;
    std::lock_guard lock(mutex_);
    *status = playing_ ? (kStatusPlaying | (looping_ ? kStatusLooping : 0)) : 0;
    return true;
}

bool RecordingBuffer::SetVolume(std::int32_t hundredthsDb) {
    std::lock_guard lock(mutex_);
    Record("SetVolume(" + std::to_string(hundredthsDb) + ")");
    // An out-of-range value is logged but leaves volume_ unchanged.
    if (hundredthsDb < kVolumeMin || hundredthsDb > kVolumeMax) return false;
    volume_ = hundredthsDb;
    return true;
}

std::int32_t RecordingBuffer::GetVolume() {
    std::lock_guard lock(mutex_);
    return volume_;
}

// Takes the cursors as given, with no range or frame check, and logs nothing.
void RecordingBuffer::SetCursors(std::uint32_t play, std::uint32_t write) {
    std::lock_guard lock(mutex_);
    play_ = play;
    write_ = write;
}

void RecordingBuffer::FinishPlaying() {
    std::lock_guard lock(mutex_);
    // looping_ is kept; GetStatus hides it because playing_ is now false.
    playing_ = false;
    play_ = write_ = 0;
}

void RecordingBuffer::FailCursors(bool fail) {
    std::lock_guard lock(mutex_);
    failCursors_ = fail;
}

void RecordingBuffer::FailLocks(bool fail) {
    std::lock_guard lock(mutex_);
    failLocks_ = fail;
}

// Returns a copy, so a test can inspect it while other threads keep calling.
std::vector<std::string> RecordingBuffer::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingBuffer::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<std::uint8_t> RecordingBuffer::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool RecordingBuffer::Playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool RecordingBuffer::Looping() const {
    std::lock_guard lock(mutex_);
    return looping_;
}

std::shared_ptr<RecordingDevice> RecordingDevice::Create() {
    // The constructor is private so every device is owned by a shared_ptr, which shared_from_this
    // in CreateBuffer requires.
    return std::shared_ptr<RecordingDevice>(new RecordingDevice());
}

std::shared_ptr<Buffer> RecordingDevice::CreateBuffer(const WaveFormat& format, std::uint32_t bytes,
                                                      BufferKind kind) {
    std::lock_guard lock(mutex_);
    // bytes must be a whole number of frames; a forced failure makes every call return null.
    if (failCreate_ || !IsPlayable(format) || bytes == 0 || bytes > kMaxBufferBytes ||
        bytes % format.blockAlign != 0)
        return nullptr;
    // Each buffer holds a strong reference to the device, while the device keeps only weak ones,
    // so the two never keep each other alive.
    auto buffer = std::make_shared<RecordingBuffer>(shared_from_this(), format, bytes, kind);
    // Dead entries are pruned on each creation, so the list grows only with live buffers.
    std::erase_if(buffers_, [](const std::weak_ptr<RecordingBuffer>& w) { return w.expired(); });
    buffers_.push_back(buffer);
    // Counts every successful creation, including buffers since destroyed.
    ++created_;
    return buffer;
}

std::vector<std::shared_ptr<RecordingBuffer>> RecordingDevice::Buffers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RecordingBuffer>> out;
    for (const auto& w : buffers_) {
        if (auto b = w.lock()) out.push_back(std::move(b));
    }
    return out;
}

std::shared_ptr<RecordingBuffer> RecordingDevice::Last() const {
    // Takes no lock itself, because Buffers takes mutex_. Order is creation order, since erase_if
    // keeps the order of the survivors.
    auto all = Buffers();
    return all.empty() ? nullptr : all.back();
}

std::size_t RecordingDevice::CreatedCount() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void RecordingDevice::FailCreate(bool fail) {
    std::lock_guard lock(mutex_);
    failCreate_ = fail;
}

}  // namespace platform::sound::recording
