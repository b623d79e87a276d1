/*
 * Draws a layer's image resource as one sprite quad and exposes its transform and tint to files
 * and script. Attach records the owning layer and takes its texture. On each Update while the
 * layer is visible, it takes the texture again if the image's handle has changed, then rebuilds
 * the sprite in a fixed order: texture, scale, rotation, world translation, colour, vertices. Draw
 * sets the device states and sends the built quad. BindScript publishes the layout to script and
 * points the layer's alias slots at its fields, and the destructor removes them again.
 */
#include "act/content/sprite_layout.h"

#include <algorithm>

#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/layer.h"
#include "act/content/layout_draw_states.h"
#include "act/core/exact_io.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

SpriteLayout::~SpriteLayout() {
    // floats[0] holds &roll_x only while this layout's aliases are installed, so a layer that has
    // since bound another layout keeps that layout's aliases.
    if (std::shared_ptr<Layer> layer = owner.lock(); layer && layer->floats[0] == &roll_x) layer->ClearAliases();
}

// These names are the keys of the serialised block; rotation and scale use dotted names here but
// underscores in script.
void SpriteLayout::RegisterProperties(TMemBinder<SpriteLayout>& table) {
    table.AddProperty("roll.x", &SpriteLayout::roll_x);
    table.AddProperty("roll.y", &SpriteLayout::roll_y);
    table.AddProperty("roll.z", &SpriteLayout::roll_z);
    table.AddProperty("cor_x", &SpriteLayout::cor_x);
    table.AddProperty("cor_y", &SpriteLayout::cor_y);
    table.AddProperty("cor_z", &SpriteLayout::cor_z);
    table.AddProperty("scale.x", &SpriteLayout::scale_x);
    table.AddProperty("scale.y", &SpriteLayout::scale_y);
    table.AddProperty("scale.z", &SpriteLayout::scale_z);
    table.AddProperty("cos_x", &SpriteLayout::cos_x);
    table.AddProperty("cos_y", &SpriteLayout::cos_y);
    table.AddProperty("cos_z", &SpriteLayout::cos_z);
    table.AddProperty("alpha", &SpriteLayout::alpha);
    table.AddProperty("blend", &SpriteLayout::blend);
    table.AddProperty("textureFilter", &SpriteLayout::textureFilter);
    table.AddProperty("colorR", &SpriteLayout::colorR);
    table.AddProperty("colorG", &SpriteLayout::colorG);
    table.AddProperty("colorB", &SpriteLayout::colorB);
}

bool SpriteLayout::Serialize(IFileIO* writer) {
    Binder<SpriteLayout>* binder = Binder<SpriteLayout>::Current();
    // Fails without a writer or a current binder; otherwise the block holds every property
    // registered above.
    if (writer == nullptr || binder == nullptr) return false;
    return binder->Table().WriteBlock(this, writer);
}

bool SpriteLayout::Deserialize(IFileIO* reader, int version) {
    Binder<SpriteLayout>* binder = Binder<SpriteLayout>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    // Centres read from the file count as set, so ResolveTexture does not overwrite them with the
    // texture's middle.
    centreInitialised = true;
    return true;
}

bool SpriteLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* SpriteLayout::GetBinder() { return Binder<SpriteLayout>::Current(); }

std::shared_ptr<LayerLayout> SpriteLayout::Clone() {
    try {
        auto clone = std::make_shared<SpriteLayout>();
        // The sprite is copied together with its transform stack. Any exception, such as a failed
        // allocation, gives a null result instead of escaping.
        clone->sprite = sprite;
        clone->roll_x = roll_x, clone->roll_y = roll_y, clone->roll_z = roll_z;
        clone->cor_x = cor_x, clone->cor_y = cor_y, clone->cor_z = cor_z;
        clone->scale_x = scale_x, clone->scale_y = scale_y, clone->scale_z = scale_z;
        clone->cos_x = cos_x, clone->cos_y = cos_y, clone->cos_z = cos_z;
        clone->alpha = alpha;
        clone->blend = blend;
        clone->textureFilter = textureFilter;
        clone->colorR = colorR, clone->colorG = colorG, clone->colorB = colorB;
        clone->owner = owner;
        clone->texture = texture;
        clone->centreInitialised = centreInitialised;
        return clone;
    } catch (...) {
        return {};
    }
}

HRESULT SpriteLayout::Attach(std::shared_ptr<Layer> newOwner) {
    if (!newOwner) return E_FAIL;
    owner = newOwner;
    // An existing texture is kept. A failure to resolve one is not reported here, since Update
    // tries again.
    if (!texture) ResolveTexture();
    return S_OK;
}

ImageResource* SpriteLayout::OwnerImage(const std::shared_ptr<Layer>& layer) const {
    if (!layer || !layer->resource) return nullptr;
    // Nested acts and render targets answer as images too.
    void* image = nullptr;
    if (!layer->resource->QueryType(typeid(ImageResource), &image)) return nullptr;
    return static_cast<ImageResource*>(image);
}

HRESULT SpriteLayout::ResolveTexture() {
    ImageResource* image = OwnerImage(owner.lock());
    if (image == nullptr || !image->handle) return E_FAIL;
    // Both centres start at the middle of the source rectangle: a 200 x 100 image gives (100, 50)
    // for scaling and for rotation. The z centres are left as they are.
    if (!centreInitialised) {
        cor_x = cos_x = 0.5f * image->src_width;
        cor_y = cos_y = 0.5f * image->src_height;
        centreInitialised = true;
    }
    texture = image->handle;
    return S_OK;
}

std::uint32_t SpriteLayout::PackedColor() const {
    const float scaled = alpha * 255.0f;
    // Truncation towards zero, clamped; a NaN counts as transparent.
    const int a = scaled >= 255.0f ? 255 : (scaled > 0.0f ? static_cast<int>(scaled) : 0);
    // Example: alpha 0.5 gives 127 (0x7F) in the top byte, and a colorR of 300 read from a file
    // contributes its low byte, 44.
    return static_cast<std::uint32_t>(a) << 24 | (static_cast<std::uint32_t>(colorR) & 255u) << 16 |
           (static_cast<std::uint32_t>(colorG) & 255u) << 8 | (static_cast<std::uint32_t>(colorB) & 255u);
}

HRESULT SpriteLayout::Update() {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    ImageResource* image = OwnerImage(layer);
    if (image == nullptr) return E_FAIL;
    // SharesCellWith detects an image whose handle now points elsewhere. The texture is then taken
    // again, or it is dropped with E_FAIL when the image has no handle, so that Draw refuses it.
    if (!texture || !texture.SharesCellWith(image->handle)) {
        if (!image->handle) {
            texture.Reset();
            return E_FAIL;
        }
        ResolveTexture();
        if (!texture) return E_FAIL;
    }
    // SetTexture clears the transform stack, so matrices do not pile up across frames. Pushed in
    // this order, scaling acts first, then rotation, then the move to the world position, which is
    // why BuildVertices gets zero.
    sprite.SetTexture(texture, image->src_x, image->src_y, image->src_width, image->src_height, 0.0f, 0.0f);
    sprite.Scale(scale_x, scale_y, scale_z, cos_x, cos_y, cos_z);
    sprite.Rotate(roll_x, roll_y, roll_z, cor_x, cor_y, cor_z);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    layer->GetWorldPosition(&x, &y, &z);
    sprite.Translate(x, y, z);
    sprite.SetColor(PackedColor());
    sprite.BuildVertices(0.0f, 0.0f, 0.0f);
    return S_OK;
}

HRESULT SpriteLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    ImageResource* image = OwnerImage(layer);
    // Draw only uses what Update prepared; a texture that no longer matches the image fails here
    // until Update catches up.
    if (image == nullptr || !texture || !texture.SharesCellWith(image->handle)) return E_FAIL;
    IGraphics* g = g_ActGraphics;
    if (g == nullptr) return E_FAIL;
    // Depth state is switched off, and the layer's sampling_filter decides the LayoutDrawStates
    // flag; the states object lives until the function returns.
    g->SetDepthState(false, false);
    const LayoutDrawStates states(*g, layer->sampling_filter == 1, false);
    g->SetAlphaState(true, false);
    g->SetBlendMode(static_cast<std::uint32_t>(blend));
    g->SetTexture(texture, 0);
    sprite.Draw(x, y, 0.0f);
    // The texture stage is cleared again after the draw.
    g->SetTexture(TexturePtr(), 0);
    return S_OK;
}

namespace {

// Script writes to colour channels are clamped to 0..255, so 300 becomes 255; reads return the
// stored value.
int ClampColour(int value) { return std::clamp(value, 0, 255); }

template <std::int32_t SpriteLayout::*member>
void SetColour(SpriteLayout* layout, int value) {
    layout->*member = ClampColour(value);
}
template <std::int32_t SpriteLayout::*member>
int GetColour(SpriteLayout* layout) {
    return layout->*member;
}

}  // namespace

HRESULT SpriteLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<SpriteLayout> cls(vm, "Act::SpriteLayout");
        // Plain Var members are read and written raw; only the colour channels go through the
        // clamping setters. Any exception during registration gives E_FAIL.
        cls.Var("roll_x", &SpriteLayout::roll_x)
            .Var("roll_y", &SpriteLayout::roll_y)
            .Var("roll_z", &SpriteLayout::roll_z)
            .Var("cor_x", &SpriteLayout::cor_x)
            .Var("cor_y", &SpriteLayout::cor_y)
            .Var("cor_z", &SpriteLayout::cor_z)
            .Var("scale_x", &SpriteLayout::scale_x)
            .Var("scale_y", &SpriteLayout::scale_y)
            .Var("scale_z", &SpriteLayout::scale_z)
            .Var("cos_x", &SpriteLayout::cos_x)
            .Var("cos_y", &SpriteLayout::cos_y)
            .Var("cos_z", &SpriteLayout::cos_z)
            .Var("alpha", &SpriteLayout::alpha)
            .Var("blend", &SpriteLayout::blend)
            .Var("textureFilter", &SpriteLayout::textureFilter)
            .Prop("colorR", &GetColour<&SpriteLayout::colorR>, &SetColour<&SpriteLayout::colorR>)
            .Prop("colorG", &GetColour<&SpriteLayout::colorG>, &SetColour<&SpriteLayout::colorG>)
            .Prop("colorB", &GetColour<&SpriteLayout::colorB>, &SetColour<&SpriteLayout::colorB>);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT SpriteLayout::BindScript() {
    std::shared_ptr<Layer> layer = owner.lock();
    // The script receives a weak reference, so it cannot keep the layout alive after its owner
    // drops it.
    const HRESULT hr = PublishLayout(owner, &SpriteLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<SpriteLayout>(), this, weak_from_this());
    });
    if (hr != S_OK) return hr;
    // The order of these arrays fixes each slot's meaning. roll_x must stay in float slot 0 for
    // the destructor's check, and alpha lands in slot 12, the same slot StringLayout uses for its
    // alpha.
    float* floats[AliasPtr::kFloatCount] = {&roll_x, &roll_y, &roll_z, &cor_x,   &cor_y,   &cor_z, &scale_x,
                                            &scale_y, &scale_z, &cos_x, &cos_y, &cos_z, &alpha};
    std::int32_t* ints[AliasPtr::kIntCount] = {&blend, &colorR, &colorG, &colorB};
    std::copy(std::begin(floats), std::end(floats), layer->floats);
    std::copy(std::begin(ints), std::end(ints), layer->ints);
    return S_OK;
}

}  // namespace Act
