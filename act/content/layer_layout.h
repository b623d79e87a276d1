// Act::LayerLayout: what a key frame carries to decide how its layer looks while it is active (a
// sprite, a reserved slot for game code, text, a map, a nested act, a mesh). Layouts are act
// objects: read and written with their key frame, cloned with it, attached to the layer that owns
// the key frame, updated and drawn by the player each frame, and published to the layer's script
// environment as "layout".
//
// A layout holds its owner layer weakly, so the layer tree and its layouts never keep each other
// alive. Layouts are shared as std::shared_ptr<LayerLayout> (the key frame owns one); script
// instances of a layout only watch it (a dead one answers null).
//
// Threads: the game thread.
#pragma once

#include <memory>

#include "act/core/result.h"
#include "act/core/serializable.h"

namespace Act {

class Layer;

class LayerLayout : public BaseSerializable, public std::enable_shared_from_this<LayerLayout> {
public:
    // QueryType answers only for the concrete class, never for LayerLayout.
    // A new layout of the same class (what it copies is the class's own choice); empty on failure.
    virtual std::shared_ptr<LayerLayout> Clone() = 0;
    // Keeps owner weakly; E_FAIL for an empty owner.
    virtual HRESULT Attach(std::shared_ptr<Layer> owner) = 0;
    // Per frame, before Draw.
    virtual HRESULT Update() = 0;
    // (x, y): the act's origin on the render target.
    virtual HRESULT Draw(float x, float y) = 0;
    // Registers the layout's script class in the owner's VM and publishes it as "layout".
    virtual HRESULT BindScript() = 0;
};

// Shares a layout read as a raw act object: the last owner releases it.
std::shared_ptr<LayerLayout> ShareLayout(LayerLayout* layout);

}  // namespace Act
