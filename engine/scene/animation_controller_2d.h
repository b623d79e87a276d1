// Varnok::AnimationController2D: plays the takes of a 2D animation set and draws the layers of the
// current key frame with its world matrix and colour.
//
//   time       hundredths of a frame since the last SetKeyFrame / SetFrame; "frame" reads it;
//              never wrapped by loops
//   take time  position inside the current take; wraps when the take loops
//   speed      percent, added to both at every Update
//
// A take that ends moves on to the next take of its motion, or reports the end through the
// end-take and end-motion functions; while nothing moves the controller on, both are called at
// every later Update. Several key frames can be passed in one Update; only the last one is
// announced (OnKeyFrameChanged rebuilds the collision boxes).
//
// It also stands in for a mesh material: its first texture is the texture of the current key
// frame's first layer when that is a sprite layer.
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scene/animation_controller_base.h"
#include "engine/scene/animation_data.h"
#include "framework/material.h"

namespace Varnok {

class AnimationSet2D;

class AnimationController2D : public AnimationControllerBase, public ZQ4::IMaterial {
public:
    // Both carry collision boxes (ControllerCollision).
    AnimationController2D();
    // The actor manager's form: owner and set.
    AnimationController2D(Actor2D* owner, std::shared_ptr<AnimationSet2D> set);
    ~AnimationController2D() override;

    // A non-null set replaces the held one; then the current motion is looked up again in the
    // set, keeping the key frame index where the take has it (key take and times stay).
    void Init(std::shared_ptr<AnimationSet2D> set);
    const std::shared_ptr<AnimationSet2D>& GetAnimationSet() const { return set_; }

    void SetFilter(std::uint8_t filter) override { filter_ = filter; }
    std::uint8_t GetFilter() const override { return filter_; }
    void SetShader(std::uint8_t shader) override { shader_ = shader; }
    std::uint8_t GetShader() const override { return shader_; }
    void SetColor(float alpha, float red, float green, float blue) override;
    const ZQ4::VECTOR4* GetColor() const override { return &colour_; }
    void SetRed(float v) override { colour_.x = v; }
    void SetGreen(float v) override { colour_.y = v; }
    void SetBlue(float v) override { colour_.z = v; }
    void SetAlpha(float v) override { colour_.w = v; }
    float GetRed() const override { return colour_.x; }
    float GetGreen() const override { return colour_.y; }
    float GetBlue() const override { return colour_.z; }
    float GetAlpha() const override { return colour_.w; }

    // False, with nothing changed, for an unknown motion, a take index outside the motion, or a
    // take without key frames.
    bool SetMotion(std::int32_t id, std::int32_t take) override;
    bool SetTake(std::int32_t take) override;
    // False without a current take or for an index outside the take.
    bool SetKeyFrame(std::int32_t keyFrame) override;
    // time := frame x 100; the take time follows (wrapped by the take's length), stepping back one
    // key frame at a time or forward through NextKeyFrame.
    void SetFrame(std::int32_t frame) override;
    std::int32_t GetFrame() const override { return static_cast<std::int32_t>(time_ / 100); }
    void SetSpeed(std::int32_t speed) override { speed_ = speed; }
    std::int32_t GetSpeed() const override { return speed_; }

    void BuildCollision() override;
    void SetCollisionTransform(const float position[4], const float basis[3][4]) override;
    void SetCollisionScaling(float x, float y, float z) override;
    void SetCollisionRotation(float x, float y, float z) override;

    std::int32_t GetTakeValue(std::int32_t index) const override;
    std::int32_t GetFrameFlag(std::int32_t index) const override;
    std::int32_t GetFrameValue(std::int32_t index) const override;
    std::int32_t GetPointX(std::int32_t index) const override;
    std::int32_t GetPointY(std::int32_t index) const override;
    void GetPoint(std::int32_t index, float& x, float& y) const override;

    void Update() override;
    void Draw() override;

    // Null while nothing is selected; nothing is drawn then.
    virtual const KeyFrame2D* GetKeyFrame() const { return current_; }
    // BuildCollision, then UpdateCollisionTransforms.
    virtual void OnKeyFrameChanged();
    // Length of the current take in hundredths of a frame; 0 without one.
    virtual std::uint32_t GetFrameTotal() const { return take_ != nullptr ? take_->length : 0; }
    // The end-take function (which may choose another take), else the next take of the motion,
    // else the end-motion function.
    virtual void OnTakeEnd();
    // Moves past every key frame the take time has reached, looping or ending the take.
    virtual void NextKeyFrame();

    // The first layer's texture when it is a sprite layer; the others have none.
    std::shared_ptr<ZQ4::D3D9Texture> GetTexture() override;
    std::shared_ptr<ZQ4::D3D9Texture> GetTexture2() override { return {}; }
    std::shared_ptr<ZQ4::D3D9Texture> GetTexture3() override { return {}; }
    std::shared_ptr<ZQ4::D3D9Texture> GetTexture4() override { return {}; }

    const Actor2DTakeData* GetCurrentTake() const { return take_; }
    // The set is being cleared: take and key frame go (motion, key take and times stay).
    void DropKeyFrames() {
        take_ = nullptr;
        current_ = nullptr;
    }
    std::uint32_t GetTime() const { return time_; }
    std::uint32_t GetTakeTime() const { return takeTime_; }

protected:
    // A controller without collision boxes.
    struct WithoutBoxes {};
    AnimationController2D(Actor2D* owner, std::shared_ptr<AnimationSet2D> set, WithoutBoxes);

    // The take n steps down the chain of the motion that take belongs to; null when the chain is
    // shorter or n is negative.
    static Actor2DTakeData* TakeOfMotion(Actor2DTakeData* take, std::int32_t n);
    // Walks to take n of the current motion (keyTake := n, no key frame yet). False, with nothing
    // changed, when there is no such take or it has no key frames.
    bool SelectTake(std::int32_t n);
    // CurrentShaderIndex and sampler 0's filters, as every 2D draw sets them.
    void ApplyShaderIndex() const;
    void ApplyFilter() const;
    // The layers of the current key frame.
    void DrawLayers();
    // The controller's colour, times the layer's unless the shader is 1.
    ZQ4::VECTOR4 LayerColour(const ZQ4::VECTOR4& layer) const;

    std::shared_ptr<AnimationSet2D> set_;
    Actor2DTakeData* take_ = nullptr;
    KeyFrame2D* current_ = nullptr;
    std::uint32_t time_ = 0;
    std::uint32_t takeTime_ = 0;
    std::int32_t speed_ = 100;
    ZQ4::VECTOR4 colour_{1, 1, 1, 1};
    std::uint8_t filter_ = 1;
    std::uint8_t shader_ = 0;

private:
    friend class AnimationSet2D;
    // set_ := set, registered with it as a player.
    void Play(std::shared_ptr<AnimationSet2D> set);
    std::size_t playerIndex_ = 0;

    // keyFrame as an index into the current take (scripts may have written anything into it).
    std::int32_t KeyFrameIndex() const;
};

}  // namespace Varnok
