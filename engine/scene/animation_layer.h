// The two small interfaces through which 2D animation takes and their layers are handled, the
// source record a layer may carry, and the source functions composite layers call.
//
// A take draws each key frame as a list of layers; a layer is one framework primitive (sprite,
// ring, cylinder) or a composite sprite plus its colour (the kinds are in layer_kinds.h).
//
// Threads: layers are made and released on any thread (their pools lock); drawing and the source
// functions run on the game thread inside the render step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/d3d9_texture.h"
#include "framework/maths.h"

namespace ZQ4 {
class Primitive;
}

namespace Varnok {

class IAnimationTake {
public:
    virtual int Kind() const = 0;
    virtual ~IAnimationTake() = default;
};

// The values of IAnimationLayer::Kind. There is no kind 2.
enum LayerKind : int {
    kSpriteLayer = 0,
    kCompositeSpriteLayer = 1,
    kRingLayer = 3,
    kCylinderLayer = 4,
};

// The source parameters of one layer, kept for the dynamic controllers and the set's source
// functions. Pooled: made by Create, returned by Release.
struct LayerSource {
    float u = 0, v = 0, width = 0, height = 0;  // source rectangle in texture pixels
    // Ring: inner and outer radius. Cylinder: bottom radius, top radius, height. Else unused.
    float params[3] = {};
    std::shared_ptr<ZQ4::D3D9Texture> texture;  // may be empty

    static LayerSource* Create();
    // Drops the texture reference and returns the record to its pool.
    void Release();
};

struct LayerSourceRelease {
    void operator()(LayerSource* source) const {
        if (source) source->Release();
    }
};
using LayerSourcePtr = std::unique_ptr<LayerSource, LayerSourceRelease>;

class IAnimationLayer {
public:
    virtual ~IAnimationLayer();
    virtual int Kind() const = 0;
    // Red, green, blue, alpha.
    virtual ZQ4::VECTOR4* Colour() = 0;
    // The embedded primitive's Draw with the same arguments.
    virtual void Draw(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour) = 0;
    // Destroys the layer and returns its memory to the pool of its kind.
    virtual void Release() = 0;

    virtual ZQ4::Primitive* GetPrimitive() = 0;
    // Null when the layer has none.
    LayerSource* GetSource() const { return source_.get(); }
    void SetSource(LayerSourcePtr source) { source_ = std::move(source); }

private:
    LayerSourcePtr source_;
};

struct LayerRelease {
    void operator()(IAnimationLayer* layer) const {
        if (layer) layer->Release();
    }
};
// The owner of a layer (an animation set's layer list); key frames point at layers without owning.
using LayerPtr = std::unique_ptr<IAnimationLayer, LayerRelease>;

// A source function of an animation set: called by a composite sprite before each composition
// with its source vectors. It binds mask textures (stage 1, and stage 2 for two masks) and writes
// each mask's rectangle (x, y, width, height) in target pixels.
struct SourceFunction {
    std::function<void(ZQ4::VECTOR4* vectors)> fill;  // empty: does nothing
    // 1: one mask, vectors[0]. 2: two masks, vectors[0] and vectors[1]; the composition then uses
    // the two-mask shaders, whose colour register comes after both rectangles.
    int masks = 1;
};
using SourceFunctionList = std::vector<SourceFunction>;

}  // namespace Varnok
