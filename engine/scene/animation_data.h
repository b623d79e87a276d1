// The in-memory records of 2D animation data (what a take file holds, what AnimationSet2D keeps
// and what the 2D controllers play), and AnimationData2D, the collection of them that one set
// owns.
//
//   motion table  (id, first take) sorted by id
//   take          next / previous take of the motion, key frames, length, values, loop flag
//   key frame     layers, boxes, points, end time, flags, values, the three box-list ends
//
// Times count hundredths of a frame. Key frames, boxes, points and layer-pointer arrays come
// from the process-wide pools of animation_pool.h; a take returns them when it is destroyed.
// Layers are owned by the collection's layer list; key frames only point at them, and every slot
// of a key frame's layer array holds a layer.
//
// Threads: a collection is built on one thread (the game thread, or a background loader building
// a private one that the game thread then appends) and used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scene/animation_layer.h"

namespace Varnok {

// A collision box of a key frame: a rigid transform (three rotation rows, the fourth float of
// each 0, and an origin (x, y, 0, 0)) and half extents (half width, half height, 1, 0).
struct KeyFrameBox {
    float rotation[3][4];
    float origin[4];
    float halfExtents[4];
};

struct KeyFramePoint {
    std::int16_t x, y;
};

struct KeyFrame2D {
    IAnimationLayer** layers;
    KeyFrameBox* boxes;
    KeyFramePoint* points;
    std::uint32_t time;  // the take's length at the end of this key frame
    std::uint32_t flags[2];
    std::uint16_t values[24];
    // Box list 1 is boxes [0, boxEnd1) (move boxes), list 2 [boxEnd1, boxEnd2) (world boxes),
    // list 3 [boxEnd2, boxCount) (contact boxes); boxEnd1 <= boxEnd2 <= boxCount always holds.
    std::uint8_t boxEnd1;
    std::uint8_t boxEnd2;
    std::uint8_t boxCount;
    std::uint8_t layerCount;
    std::uint8_t pointCount;
};

class Actor2DTakeData final : public IAnimationTake {
public:
    static constexpr int kKind = 1;

    Actor2DTakeData() = default;
    // Returns the key frames with their boxes, points and layer arrays to their pools.
    ~Actor2DTakeData() override;
    Actor2DTakeData(const Actor2DTakeData&) = delete;
    Actor2DTakeData& operator=(const Actor2DTakeData&) = delete;

    int Kind() const override { return kKind; }

    // count key frames from the pool, zeroed (the take's previous ones are freed first).
    void AllocateKeyFrames(std::uint8_t count);
    // A key frame's arrays from the pools, zeroed; each replaces (and frees) what it held.
    static void AllocateLayers(KeyFrame2D& frame, std::uint8_t count);
    static void AllocateBoxes(KeyFrame2D& frame, std::uint8_t count);
    static void AllocatePoints(KeyFrame2D& frame, std::uint8_t count);

    Actor2DTakeData* next = nullptr;  // null at the end of the motion's chain
    Actor2DTakeData* previous = nullptr;
    KeyFrame2D* keyFrames = nullptr;
    std::uint32_t length = 0;  // the sum of the key frames' durations x 100
    std::uint16_t values[2] = {};
    std::uint8_t keyFrameCount = 0;
    std::uint8_t loop = 0;  // nonzero: the take repeats

private:
    static void FreeArrays(KeyFrame2D& frame);
};

struct MotionEntry {
    std::uint32_t id;
    Actor2DTakeData* take;  // the motion's first take
};

// Sorted by id; lookups by binary search.
class MotionTable {
public:
    // Null when the id is absent.
    Actor2DTakeData* Find(std::uint32_t id) const;
    // Inserts, or replaces the take of an id that is present.
    void Insert(std::uint32_t id, Actor2DTakeData* take);
    void Clear() { entries_.clear(); }
    std::size_t Size() const { return entries_.size(); }
    const std::vector<MotionEntry>& Entries() const { return entries_; }

private:
    std::vector<MotionEntry> entries_;
};

// The source list's mark of an absent entry.
constexpr std::uint32_t kNoSource = 0xFFFFFFFF;

class AnimationData2D {
public:
    AnimationData2D() = default;
    ~AnimationData2D();
    // Composite layers point at this collection's source functions: it stays where it is.
    AnimationData2D(const AnimationData2D&) = delete;
    AnimationData2D& operator=(const AnimationData2D&) = delete;

    // Adds everything from other (which is left empty): its takes and layers at the end, its
    // motions into the table (replacing equal ids), its source list in place of this one (the
    // source functions resized to match, new entries doing nothing), then resolves its links
    // against the merged table. Composite layers then refer to this collection's source
    // functions.
    void Append(AnimationData2D& other);
    // Resolves the pending links from the last one to the first: an alias whose target id is in
    // the motion table maps to the target's first take; a missing target adds nothing. So an
    // alias of an alias resolves only when its own link came before the one it points to.
    void ResolveLinks();
    // Releases every layer, empties the motion table, destroys the takes. The source list and the
    // source functions stay.
    void Clear();

    // A new take at the end of the take list.
    Actor2DTakeData* NewTake();
    // Takes ownership of the layer (appended to the layer list) and returns it.
    IAnimationLayer* AdoptLayer(IAnimationLayer* layer);

    MotionTable motions;
    std::vector<std::unique_ptr<Actor2DTakeData>> takes;  // in the order read or created
    std::vector<std::uint32_t> sources;                   // kNoSource for an absent entry
    SourceFunctionList sourceFunctions;                   // one per source entry
    std::vector<LayerPtr> layers;                         // every layer, for release

    struct Link {
        std::uint32_t alias, target;
    };
    std::vector<Link> links;  // read but not yet resolved, in file order
};

}  // namespace Varnok
