// ZQ4::_Take: the key-frame animation of a node tree: named motions with their lengths, and named
// nodes (root 0, then depth-first pre-order) of which those with a channel flag carry, per motion,
// a translation, a rotation and a scale track. Immutable once loaded; shared by take players.
//
// Threads: loaded on any thread; then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/maths.h"

namespace ZQ4 {

class BinaryReader;
class ByteSource;

// k keys: frames[0..k-1] (frames[0] is 0) and the end marker frames[k] = 0xFFFFFFFF; values[k]
// repeats values[k - 1]. Loaded tracks always have at least one key.
template <typename V>
struct TKeyTrack {
    std::uint32_t keyCount = 0;
    std::vector<std::uint32_t> frames;
    std::vector<V> values;
};
using VectorTrack = TKeyTrack<VECTOR3>;
using RotationTrack = TKeyTrack<QUATERNION>;

constexpr std::uint32_t kTrackEndFrame = 0xFFFFFFFFu;

class TakeNode {
public:
    virtual ~TakeNode();

    // name, u8 channel flag; when the flag is set, per motion the translation, rotation and scale
    // tracks. False on a short read or a track the player could not play (no keys, or a second key
    // count that differs from the first).
    bool Load(BinaryReader& reader, std::uint32_t motionCount);

    std::uint32_t index = 0;
    TakeNode* parent = nullptr;
    // Empty unless the channel flag is set; else one track per motion.
    std::vector<VectorTrack> translation;
    std::vector<RotationTrack> rotation;
    std::vector<VectorTrack> scale;
    std::string name;
    std::uint8_t channel = 0;
};

class _Take {
public:
    _Take() = default;
    virtual ~_Take();
    _Take(const _Take&) = delete;
    _Take& operator=(const _Take&) = delete;

    // Through a package reader on the global set. False when the file cannot be opened, begins
    // with "ZQTK", or is short or malformed; the take is then empty.
    bool Load(const char* path);
    bool Load(ByteSource& source);

    std::uint32_t GetNodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
    const TakeNode* GetNode(std::uint32_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }
    std::uint32_t GetMotionCount() const { return static_cast<std::uint32_t>(motionLengths_.size()); }
    // 0 out of range.
    std::uint32_t GetMotionLength(std::uint32_t motion) const {
        return motion < motionLengths_.size() ? motionLengths_[motion] : 0;
    }
    // Motion name -> the value stored with it (a repeated name keeps the later value).
    const std::unordered_map<std::string, std::uint32_t>& MotionTable() const { return motionTable_; }
    // Node name -> index, every node but the root (a repeated name keeps the later node).
    const std::unordered_map<std::string, std::uint32_t>& NodeTable() const { return nodeTable_; }

    // Same node count, and every node's parent at the same index.
    bool HasSameTree(const _Take& other) const;

private:
    void Clear();

    std::vector<std::unique_ptr<TakeNode>> nodes_;
    std::vector<std::uint32_t> motionLengths_;
    std::unordered_map<std::string, std::uint32_t> motionTable_;
    std::unordered_map<std::string, std::uint32_t> nodeTable_;
};

// A new take loaded from path; empty when the load fails.
std::shared_ptr<_Take> LoadTake(const char* path);

}  // namespace ZQ4
