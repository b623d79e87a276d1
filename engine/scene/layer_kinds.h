// The four layer kinds of a 2D key frame, each embedding its primitive, a colour and an optional
// LayerSource, and each living in a pool of its own (see animation_pool.h).
//
//   kind 0 SpriteLayerData          ZQ4::Sprite
//   kind 1 CompositeSpriteLayerData Varnok::CompositeSprite
//   kind 3 RingLayerData            ZQ4::Ring
//   kind 4 CylinderLayerData        ZQ4::Cylinder
#pragma once

#include "engine/scene/animation_layer.h"
#include "engine/scene/composite_sprite.h"
#include "framework/ring.h"
#include "framework/sprite.h"

namespace Varnok {

template <typename Shape, int KindValue>
class LayerData : public IAnimationLayer {
public:
    int Kind() const override { return KindValue; }
    ZQ4::VECTOR4* Colour() override { return &colour_; }
    void Draw(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour) override { shape_.Draw(parent, colour); }
    ZQ4::Primitive* GetPrimitive() override { return &shape_; }
    Shape& Get() { return shape_; }

private:
    Shape shape_;
    ZQ4::VECTOR4 colour_{1, 1, 1, 1};
};

class SpriteLayerData final : public LayerData<ZQ4::Sprite, kSpriteLayer> {
public:
    static SpriteLayerData* Create();
    void Release() override;
};

class CompositeSpriteLayerData final : public LayerData<CompositeSprite, kCompositeSpriteLayer> {
public:
    static CompositeSpriteLayerData* Create();
    void Release() override;
};

class RingLayerData final : public LayerData<ZQ4::Ring, kRingLayer> {
public:
    static RingLayerData* Create();
    void Release() override;
};

class CylinderLayerData final : public LayerData<ZQ4::Cylinder, kCylinderLayer> {
public:
    static CylinderLayerData* Create();
    void Release() override;
};

}  // namespace Varnok
