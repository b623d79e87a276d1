// Act::SpriteLayout: the everyday layout. It draws the layer's image (or a nested act's render
// buffer) as one textured quad, scaled about a scaling centre, rotated about a rotation centre,
// placed at the layer's world position, tinted and blended with one of the act blend modes.
//
// The centres start at the texture's middle the first time a texture is seen, unless they came
// from a file. Script values take effect at the next Update; Draw refuses a texture that Update
// has not caught up with yet.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <memory>

#include "act/content/graphics.h"
#include "act/content/layer_layout.h"
#include "act/content/sprite.h"
#include "act/core/binder.h"

namespace Act {

class ImageResource;

class SpriteLayout : public LayerLayout {
public:
    SpriteLayout() = default;
    // Unhooks the owner's layout-property table when it points here.
    ~SpriteLayout() override;
    SpriteLayout(const SpriteLayout&) = delete;
    SpriteLayout& operator=(const SpriteLayout&) = delete;

    static void RegisterProperties(TMemBinder<SpriteLayout>& table);

    bool Serialize(IFileIO* writer) override;
    // Version 1 only; the centres read count as set.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Every value, the sprite, the owner and the shared texture copied.
    std::shared_ptr<LayerLayout> Clone() override;
    HRESULT Attach(std::shared_ptr<Layer> owner) override;
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;

    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
    // The packed tint: alpha x 255 truncated and clamped to 0..255, then the low bytes of the
    // three colours.
    std::uint32_t PackedColor() const;

    Sprite sprite;
    float roll_x = 0.0f, roll_y = 0.0f, roll_z = 0.0f;  // stored as "roll.x" ...
    float cor_x = 0.0f, cor_y = 0.0f, cor_z = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f, scale_z = 1.0f;  // stored as "scale.x" ...
    float cos_x = 0.0f, cos_y = 0.0f, cos_z = 0.0f;
    float alpha = 1.0f;
    std::int32_t blend = 1;
    std::int32_t textureFilter = 0;
    std::int32_t colorR = 255, colorG = 255, colorB = 255;
    std::weak_ptr<Layer> owner;
    TexturePtr texture;
    bool centreInitialised = false;

private:
    // The owner's image resource (or nested act), or null.
    ImageResource* OwnerImage(const std::shared_ptr<Layer>& layer) const;
    HRESULT ResolveTexture();
};

}  // namespace Act
