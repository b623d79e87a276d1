// Varnok::AnimationControllerDynamic (script classes "AnimationControllerTrim" and
// "AnimationControllerDynamic"): a 2D controller that draws, instead of its key frame's layers, a
// copy of the first layer's shape (sprite, ring or cylinder) built by itself, whose texture
// rectangle, radii, length and vertex colours scripts change at run time; they take effect at the
// next draw.
//
// The shape is rebuilt only when a take or key frame is selected (SetMotion, SetTake,
// SetKeyFrame, a take end moving on), not when playback passes a key frame. Selecting a take
// reloads the rectangle and shape values from the layer's source record when it has one.
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scene/animation_controller_2d.h"

namespace ZQ4 {
class Primitive;
}

namespace Varnok {

class AnimationControllerDynamic : public AnimationController2D {
public:
    using AnimationController2D::AnimationController2D;
    ~AnimationControllerDynamic() override;

    bool SetTake(std::int32_t take) override;
    bool SetKeyFrame(std::int32_t keyFrame) override;
    void Draw() override;

    // Selects key frame k and rebuilds the shape from its first layer (reload: take the rectangle
    // and shape values from the layer's source record). False when k cannot be selected (shape
    // unchanged) or the key frame has no layer (nothing drawn); a composite first layer keeps the
    // previous shape.
    virtual bool ApplyKeyFrame(std::int32_t k, bool reload);

    // A vertex colour byte as the script sees it: byte / 255 to read, (int)(value x 255) kept to
    // its low 8 bits to write.
    static float ColourByteToFloat(std::uint8_t byte);
    static std::uint8_t FloatToColourByte(float value);

    // Bytes red, green, blue, alpha of the first and second vertex of each ring or cylinder pair.
    std::uint8_t colour0[4] = {255, 255, 255, 255};
    std::uint8_t colour1[4] = {255, 255, 255, 255};
    // Texture rectangle in pixels.
    float left = 0, top = 0, width = 0, height = 0;
    // Ring radii (inner, outer) or cylinder radii (bottom, top); scripts also call them centre x, y.
    float shape0 = 0, shape1 = 0;
    float length = 0;  // cylinder height

    // The kind of the shape drawn (a layer kind; -1: none).
    int GetShapeKind() const { return shapeKind_; }

private:
    void DrawShape();

    int shapeKind_ = -1;
    std::unique_ptr<ZQ4::Primitive> shape_;
    IAnimationLayer* shapeLayer_ = nullptr;  // the colour source, kept alive by shapeSet_
    std::shared_ptr<AnimationSet2D> shapeSet_;
};

}  // namespace Varnok
