// Pooled creation and release of the four layer kinds and of layer sources.
#include "engine/scene/layer_kinds.h"

#include "engine/scene/animation_pool.h"

namespace Varnok {

// Defined out of line so that the layer kinds share one destructor definition.
IAnimationLayer::~IAnimationLayer() = default;

// A source comes from its pool and goes back with Release, so it must not be touched after that.
LayerSource* LayerSource::Create() {
    return ObjectPool<LayerSource>::Instance().New();
}

void LayerSource::Release() {
    ObjectPool<LayerSource>::Instance().Delete(this);
}

// Gives each layer kind a Create and Release of its own, backed by that kind's own pool.
#define QV_POOLED_LAYER(Type)                            \
    Type* Type::Create() {                               \
        return ObjectPool<Type>::Instance().New();       \
    }                                                    \
    void Type::Release() {                               \
        ObjectPool<Type>::Instance().Delete(this);       \
    }

QV_POOLED_LAYER(SpriteLayerData)
QV_POOLED_LAYER(CompositeSpriteLayerData)
QV_POOLED_LAYER(RingLayerData)
QV_POOLED_LAYER(CylinderLayerData)

#undef QV_POOLED_LAYER

}  // namespace Varnok
