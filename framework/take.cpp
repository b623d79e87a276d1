// Take files; see take.h.
//
//   u32 n motions; n x {name, u32 value}; n x u32 length
//   root: name, u8 flag (never tracks); children of a node: i32 count, then per child its record
//   and its children
//   node record: name, u8 flag; when set, per motion: translation, rotation, scale track
//   track: u32 k, k x u32 frame, u32 k again, k values (12 bytes, or 16 for rotations)
//
// Keys closer than 20 frames become a one-frame cut into the later key, and the first key moves
// to frame 0.
#include "framework/take.h"

#include <cstring>

#include "framework/binary_reader.h"
#include "framework/package_reader.h"
#include "framework/package_reader_source.h"

namespace ZQ4 {

namespace {

constexpr std::uint32_t kCutDistance = 20;
// A track is at least its two counts, one frame and one value.
constexpr std::uint32_t kMinTrackSize = 4 + 4 + 4 + 12;

VECTOR3 ReadValue(BinaryReader& r, VECTOR3*) {
    return r.Vector3();
}
QUATERNION ReadValue(BinaryReader& r, QUATERNION*) {
    return r.Vector4();
}

template <typename V>
bool ReadTrack(BinaryReader& r, TKeyTrack<V>& track) {
    const std::uint32_t k = r.U32();
    if (k == 0 || !r.Fits(k, 4)) return false;
    track.keyCount = k;
    track.frames.resize(std::size_t{k} + 1);
    for (std::uint32_t i = 0; i < k; ++i) track.frames[i] = r.U32();
    for (std::uint32_t i = 1; i < k; ++i)
        if (track.frames[i] - track.frames[i - 1] < kCutDistance) track.frames[i - 1] = track.frames[i] - 1;
    track.frames[0] = 0;
    track.frames[k] = kTrackEndFrame;
    // Values for another count than the frames would be read past by the player.
    if (r.U32() != k || !r.Fits(k, sizeof(V))) {
        r.Fail();
        return false;
    }
    track.values.resize(std::size_t{k} + 1);
    for (std::uint32_t i = 0; i < k; ++i) track.values[i] = ReadValue(r, static_cast<V*>(nullptr));
    track.values[k] = track.values[k - 1];
    return r.Ok();
}

}  // namespace

TakeNode::~TakeNode() = default;

bool TakeNode::Load(BinaryReader& r, std::uint32_t motionCount) {
    name = r.String();
    channel = r.U8();
    if (!r.Ok()) return false;
    if (channel == 0) return true;
    if (!r.Fits(motionCount, 3 * kMinTrackSize)) return false;
    translation.resize(motionCount);
    rotation.resize(motionCount);
    scale.resize(motionCount);
    for (std::uint32_t i = 0; i < motionCount; ++i) {
        if (!ReadTrack(r, translation[i]) || !ReadTrack(r, rotation[i]) || !ReadTrack(r, scale[i])) {
            r.Fail();
            return false;
        }
    }
    return true;
}

_Take::~_Take() = default;

std::shared_ptr<_Take> LoadTake(const char* path) {
    auto take = std::make_shared<_Take>();
    if (!take->Load(path)) return nullptr;
    return take;
}

void _Take::Clear() {
    nodes_.clear();
    motionLengths_.clear();
    motionTable_.clear();
    nodeTable_.clear();
}

bool _Take::Load(const char* path) {
    Clear();
    return LoadPackagedFile(path, "take", [&](ByteSource& source) { return Load(source); });
}

bool _Take::Load(ByteSource& source) {
    Clear();
    BinaryReader r(source);
    std::uint8_t first[4];
    if (!r.Bytes(first, 4) || std::memcmp(first, "ZQTK", 4) == 0) return false;
    const std::uint32_t n = LoadU32(first);
    // Each motion is at least a name length, a value and a length.
    if (!r.Fits(n, 12)) return false;
    for (std::uint32_t i = 0; i < n && r.Ok(); ++i) {
        std::string name = r.String();
        const std::uint32_t value = r.U32();
        if (r.Ok()) motionTable_[std::move(name)] = value;
    }
    motionLengths_.resize(n);
    for (std::uint32_t& length : motionLengths_) length = r.U32();

    auto root = std::make_unique<TakeNode>();
    root->name = r.String();
    root->channel = r.U8();
    nodes_.push_back(std::move(root));

    ReadNodeTree(r, [&](std::uint32_t parent) -> std::optional<std::uint32_t> {
        auto node = std::make_unique<TakeNode>();
        if (!node->Load(r, n)) return std::nullopt;
        node->index = static_cast<std::uint32_t>(nodes_.size());
        node->parent = nodes_[parent].get();
        nodeTable_[node->name] = node->index;
        nodes_.push_back(std::move(node));
        return nodes_.back()->index;
    });
    if (!r.Ok()) {
        Clear();
        return false;
    }
    return true;
}

bool _Take::HasSameTree(const _Take& other) const {
    if (nodes_.size() != other.nodes_.size()) return false;
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i]->parent->index != other.nodes_[i]->parent->index) return false;
    return true;
}

}  // namespace ZQ4
