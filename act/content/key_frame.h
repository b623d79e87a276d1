// Act::KeyFrame: one timed state of a layer. While it is active (beginFrame <= f <
// beginFrame + activeLength) it places the layer, selects the layer's resource and carries the
// layout that draws the layer. Act::TimeLine: a stored record of a begin time, a length, a key
// index and number pairs, read, written and cloned with its layer and otherwise unused.
//
// Stored forms (act files):
//   key frame   property block, u8 has-layout, then (when 1) the layout as a child object
//   time line   property block, u32 count, count pairs of u32
//
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "act/content/layer_layout.h"
#include "act/core/binder.h"

namespace Act {

class KeyFrame : public BaseSerializable {
public:
    static void RegisterProperties(TMemBinder<KeyFrame>& table);

    bool Serialize(IFileIO* writer) override;
    // A stored layout of another kind than a layer layout is dropped; the read still succeeds.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // A new key frame with the values copied and a clone of the layout (not attached). Owned by
    // the caller (Release).
    KeyFrame* Clone() const;
    // -1 for an empty layout; otherwise the key frame keeps it instead of the one it held.
    int SetLayout(std::shared_ptr<LayerLayout> newLayout);
    // beginFrame <= frame < beginFrame + activeLength (never for a length <= 0).
    bool IsActiveAt(int frame) const;
    // The first frame after the key frame.
    std::int64_t EndFrame() const { return std::int64_t{beginFrame} + activeLength; }

    std::shared_ptr<LayerLayout> layout;
    std::string scriptFunction;
    std::int32_t resourceID = -1;
    std::int32_t beginFrame = 0;
    std::int32_t activeLength = 1;
    float layerX = 0.0f;
    float layerY = 0.0f;
    float layerZ = 0.0f;
};

class TimeLine : public BaseSerializable {
public:
    static void RegisterProperties(TMemBinder<TimeLine>& table);

    // The block, the count and the pairs: what Deserialize reads.
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;
    TimeLine* Clone() const;

    std::int32_t beginTime = 0;
    std::int32_t timeLength = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    std::int32_t keyIndex = 0;  // a time line not read from a block starts at 0
};

// Owns an act object of the layer's lists and releases it.
using KeyFramePtr = std::unique_ptr<KeyFrame, SerializableRelease>;

}  // namespace Act
