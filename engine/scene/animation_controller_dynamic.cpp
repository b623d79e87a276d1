// Dynamic (trim) controllers: the shape built from the first layer and its draw.
#include "engine/scene/animation_controller_dynamic.h"

#include "engine/scene/layer_kinds.h"
#include "framework/ring.h"
#include "framework/sprite.h"

namespace Varnok {

AnimationControllerDynamic::~AnimationControllerDynamic() = default;

float AnimationControllerDynamic::ColourByteToFloat(std::uint8_t byte) {
    // The factor is about 1/255, so byte 255 reads as 1.0 and byte 0 as 0.0.
    return static_cast<float>(byte) * 0.003921569f;
}

std::uint8_t AnimationControllerDynamic::FloatToColourByte(float value) {
    // For example, 1.2 scales to 306, whose low byte is 50; -0.1 scales to -25.5, which truncates
    // to -25, whose low byte is 231.
    const float scaled = value * 255.0f;
    // Out-of-range values keep their low byte, as a 32-bit conversion would; NaN stores 0.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled) & 0xFF);
}

bool AnimationControllerDynamic::SetTake(std::int32_t take) {
    // A take that cannot be selected leaves key frame and shape unchanged. Once selected, SetTake
    // returns true even when key frame 0 yields no shape.
    if (!SelectTake(take)) return false;
    ApplyKeyFrame(0, true);
    return true;
}

bool AnimationControllerDynamic::SetKeyFrame(std::int32_t k) {
    // Without reload, the script's rectangle and shape values are kept for the new shape.
    return ApplyKeyFrame(k, false);
}

bool AnimationControllerDynamic::ApplyKeyFrame(std::int32_t k, bool reload) {
    // The key frame change runs the owner's rebuild function, which may drop the last reference.
    const std::shared_ptr<AnimationControllerBase> keep = weak_from_this().lock();
    if (!AnimationController2D::SetKeyFrame(k)) return false;
    // current_ is the key frame just selected by the base SetKeyFrame.
    if (current_->layerCount == 0 || current_->layers[0] == nullptr) {
        // All four shape fields are reset together, so Draw draws nothing for this key frame.
        shapeKind_ = -1;
        shape_.reset();
        shapeLayer_ = nullptr;
        shapeSet_.reset();
        return false;
    }
    IAnimationLayer* layer = current_->layers[0];
    // A composite sprite keeps the previous shape and the script's values.
    if (layer->Kind() != kSpriteLayer && layer->Kind() != kRingLayer && layer->Kind() != kCylinderLayer)
        return true;
    const LayerSource* source = layer->GetSource();
    // With reload but no source record, the script's current values are used.
    const bool fromSource = reload && source != nullptr;
    if (fromSource) {
        left = source->u;
        top = source->v;
        width = source->width;
        height = source->height;
    }
    std::unique_ptr<ZQ4::Primitive> shape;
    switch (layer->Kind()) {
        case kSpriteLayer: {
            // The static casts rely on Kind() matching the layer's data class; the copy takes the
            // layer's texture with the current rectangle.
            ZQ4::Sprite& from = static_cast<SpriteLayerData*>(layer)->Get();
            auto sprite = std::make_unique<ZQ4::Sprite>();
            sprite->SetTexture(*from.GetTexture(), left, top, width, height);
            shape = std::move(sprite);
            break;
        }
        case kRingLayer: {
            ZQ4::Ring& from = static_cast<RingLayerData*>(layer)->Get();
            if (fromSource) {
                shape0 = source->params[0];
                shape1 = source->params[1];
            }
            auto ring = std::make_unique<ZQ4::Ring>();
            // The segment count comes from the layer's own ring, and the radii and rectangle from
            // this controller.
            ring->Setup(from.GetTexture(), left, top, width, height, shape0, shape1,
                        static_cast<std::int32_t>(from.GetSegments()));
            shape = std::move(ring);
            break;
        }
        case kCylinderLayer: {
            ZQ4::Cylinder& from = static_cast<CylinderLayerData*>(layer)->Get();
            if (fromSource) {
                shape0 = source->params[0];
                shape1 = source->params[1];
                length = source->params[2];
            }
            auto cylinder = std::make_unique<ZQ4::Cylinder>();
            cylinder->Setup(from.GetTexture(), left, top, width, height, shape0, shape1, length,
                            static_cast<std::int32_t>(from.GetSegments()));
            shape = std::move(cylinder);
            break;
        }
        default:
            return true;
    }
    // Blend mode and transform are copied once, when the shape is built; later changes to the
    // layer's primitive do not reach the copy.
    ZQ4::Primitive& from = *layer->GetPrimitive();
    shape->SetBlendMode(from.GetBlendMode());
    shape->SetTransform(*from.GetTransform());
    shapeKind_ = layer->Kind();
    shape_ = std::move(shape);
    shapeLayer_ = layer;
    // shapeSet_ keeps the set that owns shapeLayer_ alive, even if set_ later changes.
    shapeSet_ = set_;
    return true;
}

void AnimationControllerDynamic::Draw() {
    // Nothing is drawn until a key frame with a sprite, ring or cylinder first layer has been
    // applied.
    if (shape_) DrawShape();
}

void AnimationControllerDynamic::DrawShape() {
    if (current_ == nullptr) return;
    ApplyShaderIndex();
    ApplyFilter();
    // The layer's colour is read at every draw, while shape and transform are fixed at build time.
    const ZQ4::VECTOR4 colour = LayerColour(*shapeLayer_->Colour());
    switch (shapeKind_) {
        case kSpriteLayer: {
            auto& sprite = static_cast<ZQ4::Sprite&>(*shape_);
            // The rectangle is set again at every draw, so script changes to left, top, width and
            // height show without a rebuild.
            sprite.SetUV(left, top, width, height);
            sprite.Draw(world_, colour);
            break;
        }
        case kRingLayer: {
            auto& ring = static_cast<ZQ4::Ring&>(*shape_);
            // Vertices and pair colours are rebuilt at every draw from the current script fields,
            // for rings here and cylinders below.
            ring.BuildVertices(left, top, width, height, shape0, shape1);
            ring.SetPairColours(colour0, colour1);
            ring.Draw(world_, colour);
            break;
        }
        case kCylinderLayer: {
            auto& cylinder = static_cast<ZQ4::Cylinder&>(*shape_);
            cylinder.BuildVertices(left, top, width, height, shape0, shape1, length);
            cylinder.SetPairColours(colour0, colour1);
            cylinder.Draw(world_, colour);
            break;
        }
        default:
            break;
    }
}

}  // namespace Varnok
