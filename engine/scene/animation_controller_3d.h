// Varnok::AnimationController3D: plays the motions of a 3D animation set. A motion is a mesh with
// an optional take; the controller shows the mesh through its own mesh player and animates it with
// its own take player.
//
//   time   a float; "frame" reads time / 100, and an Update adds speed / 100, so at normal speed
//          the frame moves once every 100 updates
//   speed  percent; an Update advances the take player by speed x 16 / 100 frames (truncated)
//
// Every SetMotion with a take adds that take to the take player again (motion ids select takes by
// the order they were added, so earlier ones are never dropped). Colour and filter are stored and
// read back; the mesh draws opaque white with the sampler filters as they are. No collision boxes.
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scene/animation_controller_base.h"
#include "framework/mesh_player.h"
#include "framework/take_player.h"

namespace Varnok {

class AnimationSet3D;

class AnimationController3D : public AnimationControllerBase {
public:
    AnimationController3D();
    // The actor manager's form: owner and set.
    AnimationController3D(Actor2D* owner, std::shared_ptr<AnimationSet3D> set);
    ~AnimationController3D() override;

    // Replaces the held set; the mesh and takes shown stay until the next SetMotion. False, with
    // nothing changed, for no set.
    bool SetAnimationSet(std::shared_ptr<AnimationSet3D> set);
    const std::shared_ptr<AnimationSet3D>& GetAnimationSet() const { return set_; }

    // Into the world matrix, the take player's matrix and the mesh player's placement; the nodes
    // follow at the next Update.
    void SetWorldTransform(const ZQ4::MATRIX& m) override;
    void SetFilter(std::uint8_t filter) override { filter_ = filter; }
    std::uint8_t GetFilter() const override { return filter_; }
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

    // False, with nothing changed, when the set has no entry id. Otherwise the entry's take (when
    // it has one) is added to the take player, which rebuilds its nodes and plays motion id `take`
    // (take index x 65536 + motion index); then the entry's mesh is shown (an entry without a mesh
    // keeps the one shown before).
    bool SetMotion(std::int32_t id, std::int32_t take) override;
    // True, changing nothing, once a motion was set; false before.
    bool SetTake(std::int32_t take) override { return hasMotion_; }
    bool SetKeyFrame(std::int32_t keyFrame) override { return true; }
    void SetFrame(std::int32_t frame) override { time_ = static_cast<float>(frame) * 100.0f; }
    // time / 100, truncated (and held inside the integer range).
    std::int32_t GetFrame() const override;
    void SetSpeed(std::int32_t speed) override { speed_ = speed; }
    std::int32_t GetSpeed() const override { return speed_; }

    void BuildCollision() override {}
    std::int32_t GetTakeValue(std::int32_t) const override { return 0; }
    std::int32_t GetFrameFlag(std::int32_t) const override { return 0; }
    std::int32_t GetFrameValue(std::int32_t) const override { return 0; }
    std::int32_t GetPointX(std::int32_t) const override { return 0; }
    std::int32_t GetPointY(std::int32_t) const override { return 0; }
    void GetPoint(std::int32_t, float& x, float& y) const override { x = y = 0.0f; }

    // Advances time and the take player, then evaluates the take's and the mesh's node matrices.
    void Update() override;
    // The mesh with the identity as parent, opaque white.
    void Draw() override;

    // The mesh moved by (x, y, 0), opaque white.
    virtual void DrawAt(float x, float y);
    // The mesh under parent, opaque white.
    virtual void DrawWithParent(const ZQ4::MATRIX& parent);
    // Does nothing; nothing calls it.
    virtual void EmptyHook2(std::int32_t, std::int32_t) {}

    ZQ4::MeshPlayer& GetMeshPlayer() { return meshPlayer_; }
    ZQ4::TakePlayer& GetTakePlayer() { return takePlayer_; }
    float GetTime() const { return time_; }

private:
    ZQ4::MeshPlayer meshPlayer_;
    ZQ4::TakePlayer takePlayer_;
    std::shared_ptr<AnimationSet3D> set_;
    // The mesh and takes of the current motion live in the players, so a set that replaces or
    // drops the entry leaves nothing dangling.
    bool hasMotion_ = false;
    std::int32_t speed_ = 100;
    float time_ = 0.0f;
    ZQ4::VECTOR4 colour_{1, 1, 1, 1};
    std::uint8_t filter_ = 2;
};

}  // namespace Varnok
