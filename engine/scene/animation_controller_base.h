// Varnok::AnimationControllerBase: what every animation controller shares. A controller plays an
// animation set and draws it: it holds the playing position (motion, take, key frame, time), a
// world matrix, colour, filter and shader choice, the collision boxes of the current key frame and
// its one connection to a command slot. The 2D actor, the actor group, the aura and the afterimage
// drive controllers only through the operations declared here.
//
// Units: a frame is one update step at normal speed; times count hundredths of a frame, speeds are
// percent (100 = one frame per update).
//
// Threads: game thread only (scripts call in the update step; Draw runs from the command slot in
// the render step). Nothing is locked.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/scene/controller_collision.h"
#include "framework/maths.h"

namespace Varnok {

class Actor2D;
class World2D;

namespace Renderer {
class CommandSlot;
}

class AnimationControllerBase : public std::enable_shared_from_this<AnimationControllerBase> {
public:
    using Callback = std::function<void()>;

    // owner: the actor that carries the controller, not owned (null when a script made it).
    explicit AnimationControllerBase(Actor2D* owner = nullptr);
    virtual ~AnimationControllerBase();
    AnimationControllerBase(const AnimationControllerBase&) = delete;
    AnimationControllerBase& operator=(const AnimationControllerBase&) = delete;

    virtual void SetWorldTransform(const ZQ4::MATRIX& m);
    virtual const ZQ4::MATRIX* GetWorldTransform() const { return &world_; }
    virtual void SetFilter(std::uint8_t filter) {}
    virtual std::uint8_t GetFilter() const { return 1; }
    virtual void SetShader(std::uint8_t shader) {}
    virtual std::uint8_t GetShader() const { return 0; }
    virtual void SetColor(float alpha, float red, float green, float blue) {}
    // Red, green, blue, alpha.
    virtual const ZQ4::VECTOR4* GetColor() const = 0;
    virtual void SetRed(float) {}
    virtual void SetGreen(float) {}
    virtual void SetBlue(float) {}
    virtual void SetAlpha(float) {}
    virtual float GetRed() const { return 1.0f; }
    virtual float GetGreen() const { return 1.0f; }
    virtual float GetBlue() const { return 1.0f; }
    virtual float GetAlpha() const { return 1.0f; }
    virtual bool SetMotion(std::int32_t id, std::int32_t take) = 0;
    virtual bool SetTake(std::int32_t take) { return false; }
    virtual bool SetKeyFrame(std::int32_t keyFrame) { return false; }
    virtual void SetFrame(std::int32_t frame) {}
    virtual std::int32_t GetFrame() const { return 0; }
    virtual void SetSpeed(std::int32_t speed) {}
    virtual std::int32_t GetSpeed() const { return 100; }

    // Collision boxes of the current key frame (controller_collision.h).
    virtual void BuildCollision() = 0;
    virtual void ClearCollision();
    virtual void UpdateCollisionTransforms();
    virtual void AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask);
    virtual void RemoveFromWorld(World2D* world);
    virtual void SetCollisionTransform(const float position[4], const float basis[3][4]) {}
    virtual void SetCollisionScaling(float x, float y, float z) {}
    virtual void SetCollisionRotation(float x, float y, float z) {}

    // Values of the current take and key frame; 0 for an index outside their arrays.
    virtual std::int32_t GetTakeValue(std::int32_t index) const = 0;
    virtual std::int32_t GetFrameFlag(std::int32_t index) const = 0;
    virtual std::int32_t GetFrameValue(std::int32_t index) const = 0;
    // Points of the current key frame; 0 for an index past the points.
    virtual std::int32_t GetPointX(std::int32_t index) const = 0;
    virtual std::int32_t GetPointY(std::int32_t index) const = 0;
    virtual void GetPoint(std::int32_t index, float& x, float& y) const = 0;

    // Advances the animation by one update step.
    virtual void Update() = 0;
    // Draws the current picture with the world matrix.
    virtual void Draw() = 0;
    // One connection: a new call first leaves the slot it was in. The connected entry does not
    // own the controller; destroying the controller disconnects it. A null slot only disconnects.
    virtual void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);
    virtual void DisconnectRenderSlot();
    // The same with another drawing callable (an actor's, which draws only while the actor is
    // active and visible); it becomes this controller's one connection.
    void ConnectRenderCallable(Renderer::CommandSlot* slot, std::int32_t order, std::function<void()> draw);
    bool IsConnected() const { return renderConnection_.connected(); }

    // Called when a take ends, and when the last take of the motion ends (installed by the actor).
    void SetEndTakeFunction(Callback f) { endTake_ = std::move(f); }
    void SetEndMotionFunction(Callback f) { endMotion_ = std::move(f); }
    // Called after every rebuild of the collision boxes.
    void SetCollisionRebuiltFunction(Callback f) { collisionRebuilt_ = std::move(f); }
    Actor2D* GetOwner() const { return owner_; }
    // Replaces the collision boxes' implementation (the no-op one by default).
    void SetCollision(std::unique_ptr<IControllerCollision> collision);
    IControllerCollision& Collision() { return *collision_; }

    // Script variables: writing them changes the numbers only.
    std::int32_t motion = 0;
    std::int32_t keyTake = 0;
    std::int32_t keyFrame = 0;
    // The mask value the stencil controller drew with last (1-250), 0 before.
    std::int32_t stencilReference = 0;

protected:
    Callback endTake_;
    Callback endMotion_;
    Callback collisionRebuilt_;
    Actor2D* owner_;
    ZQ4::MATRIX world_ = ZQ4::MATRIX::Identity();

private:
    IControllerCollision* collision_;
    std::unique_ptr<IControllerCollision> ownedCollision_;
    boost::signals2::connection renderConnection_;
};

}  // namespace Varnok
