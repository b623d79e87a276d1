// Takes, the motion table and the collection of one animation set.
#include "engine/scene/animation_data.h"

#include <algorithm>

#include "engine/scene/animation_pool.h"
#include "engine/scene/layer_kinds.h"

namespace Varnok {

Actor2DTakeData::~Actor2DTakeData() {
    // Allocating zero frees every key frame's arrays and the run itself, leaving keyFrames null
    // and the count 0.
    AllocateKeyFrames(0);
}

// Null pointers and zero counts make a second free do nothing, and zero box ends keep boxEnd1 <=
// boxEnd2 <= boxCount.
void Actor2DTakeData::FreeArrays(KeyFrame2D& frame) {
    ArrayPool<IAnimationLayer*>::Instance().Free(frame.layers, frame.layerCount);
    ArrayPool<KeyFrameBox>::Instance().Free(frame.boxes, frame.boxCount);
    ArrayPool<KeyFramePoint>::Instance().Free(frame.points, frame.pointCount);
    frame.layers = nullptr;
    frame.boxes = nullptr;
    frame.points = nullptr;
    frame.layerCount = frame.boxCount = frame.pointCount = 0;
    frame.boxEnd1 = frame.boxEnd2 = 0;
}

void Actor2DTakeData::AllocateKeyFrames(std::uint8_t count) {
    // Each frame's arrays must go back before its run does, because they are reached through that
    // run's memory.
    for (std::uint8_t i = 0; i < keyFrameCount; ++i) FreeArrays(keyFrames[i]);
    ArrayPool<KeyFrame2D>::Instance().Free(keyFrames, keyFrameCount);
    keyFrames = ArrayPool<KeyFrame2D>::Instance().Allocate(count);
    keyFrameCount = count;
}

void Actor2DTakeData::AllocateLayers(KeyFrame2D& frame, std::uint8_t count) {
    // Only the pointer array is returned; the layers it pointed at stay owned by the collection's
    // layer list.
    ArrayPool<IAnimationLayer*>::Instance().Free(frame.layers, frame.layerCount);
    frame.layers = ArrayPool<IAnimationLayer*>::Instance().Allocate(count);
    frame.layerCount = count;
}

void Actor2DTakeData::AllocateBoxes(KeyFrame2D& frame, std::uint8_t count) {
    ArrayPool<KeyFrameBox>::Instance().Free(frame.boxes, frame.boxCount);
    frame.boxes = ArrayPool<KeyFrameBox>::Instance().Allocate(count);
    frame.boxCount = count;
    // Clamps the list ends to the new count, so ends of 5 and 8 with a count of 6 become 5 and 6;
    // the new boxes are zeroed.
    frame.boxEnd1 = std::min(frame.boxEnd1, count);
    frame.boxEnd2 = std::min(frame.boxEnd2, count);
}

void Actor2DTakeData::AllocatePoints(KeyFrame2D& frame, std::uint8_t count) {
    ArrayPool<KeyFramePoint>::Instance().Free(frame.points, frame.pointCount);
    frame.points = ArrayPool<KeyFramePoint>::Instance().Allocate(count);
    frame.pointCount = count;
}

Actor2DTakeData* MotionTable::Find(std::uint32_t id) const {
    // lower_bound finds the first entry whose id is not below the key, so an equal id confirms a
    // hit.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const MotionEntry& e, std::uint32_t key) { return e.id < key; });
    return it != entries_.end() && it->id == id ? it->take : nullptr;
}

void MotionTable::Insert(std::uint32_t id, Actor2DTakeData* take) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const MotionEntry& e, std::uint32_t key) { return e.id < key; });
    if (it != entries_.end() && it->id == id) {
        it->take = take;
        return;
    }
    // Inserting at the lower bound keeps the order: ids 3 and 7 with a new 5 become 3, 5, 7.
    entries_.insert(it, MotionEntry{id, take});
}

AnimationData2D::~AnimationData2D() {
    Clear();
}

void AnimationData2D::Clear() {
    links.clear();
    layers.clear();
    motions.Clear();
    takes.clear();
}

// The take lives on the heap, so its pointer survives growth of the vector until Clear.
Actor2DTakeData* AnimationData2D::NewTake() {
    takes.push_back(std::make_unique<Actor2DTakeData>());
    return takes.back().get();
}

IAnimationLayer* AnimationData2D::AdoptLayer(IAnimationLayer* layer) {
    // The layer is owned before reserve or push_back can throw, so a failure releases it.
    LayerPtr owned(layer);
    if (layers.size() == layers.capacity()) layers.reserve(layers.size() * 2 + 8);
    layers.push_back(std::move(owned));
    return layer;
}

void AnimationData2D::Append(AnimationData2D& other) {
    if (&other == this) return;
    for (LayerPtr& layer : other.layers) {
        // A composite layer still pointing at other's functions is moved to this list at the same
        // index before other's list is emptied.
        if (layer->Kind() == kCompositeSpriteLayer) {
            CompositeSprite& sprite = static_cast<CompositeSpriteLayerData&>(*layer).Get();
            if (sprite.GetSourceList() == &other.sourceFunctions)
                sprite.SetSourceFunction(&sourceFunctions, sprite.GetSourceIndex());
        }
    }
    layers.reserve(layers.size() + other.layers.size());
    for (LayerPtr& layer : other.layers) layers.push_back(std::move(layer));
    other.layers.clear();
    layers.shrink_to_fit();

    for (const MotionEntry& entry : other.motions.Entries()) motions.Insert(entry.id, entry.take);
    other.motions.Clear();
    for (auto& take : other.takes) takes.push_back(std::move(take));
    other.takes.clear();

    // Sources are replaced, not merged; resizing keeps existing functions and adds default ones
    // with an empty fill.
    sources = std::move(other.sources);
    other.sources.clear();
    sourceFunctions.resize(sources.size());
    other.sourceFunctions.clear();

    links.insert(links.end(), other.links.begin(), other.links.end());
    other.links.clear();
    ResolveLinks();
}

void AnimationData2D::ResolveLinks() {
    // With links A→B then B→C, C present and B absent, the reverse pass maps B to C's take first,
    // so A then resolves through B.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (Actor2DTakeData* target = motions.Find(it->target)) motions.Insert(it->alias, target);
    }
    links.clear();
}

}  // namespace Varnok
