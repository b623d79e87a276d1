// Varnok::IControllerCollision: the collision boxes of a 2D controller's current key frame (move,
// world and contact boxes), placed with the controller and added to the 2D collision world. The
// controllers call it at every key frame change and when their owner moves them; the boxes and the
// world come with the 2D world, so the one implementation today does nothing.
//
// Threads: game thread only (update step).
#pragma once

#include <cstdint>

namespace Varnok {

class World2D;
struct KeyFrame2D;

class IControllerCollision {
public:
    virtual ~IControllerCollision() = default;

    // Rebuilds the three box lists from the key frame's boxes (null: no boxes). World transforms
    // are not computed; UpdateTransforms follows.
    virtual void Build(const KeyFrame2D* frame) = 0;
    // Releases every box.
    virtual void Clear() = 0;
    // Re-places every box with the current placement.
    virtual void UpdateTransforms() = 0;
    virtual void AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask) = 0;
    virtual void RemoveFromWorld(World2D* world) = 0;
    // Position (x, y, z, w) and basis rows; boxes are re-placed by the next UpdateTransforms.
    virtual void SetTransform(const float position[4], const float basis[3][4]) = 0;
    // frame: the current key frame, whose boxes take the new scale (null: only stored).
    virtual void SetScaling(float x, float y, float z, const KeyFrame2D* frame) = 0;
    // Radians; re-places the contact and world boxes.
    virtual void SetRotation(float x, float y, float z) = 0;
};

// The collision of controllers without boxes: every operation does nothing. One shared instance.
class NoControllerCollision final : public IControllerCollision {
public:
    static NoControllerCollision& Instance();

    void Build(const KeyFrame2D*) override {}
    void Clear() override {}
    void UpdateTransforms() override {}
    void AddToWorld(World2D*, std::uint16_t, std::uint16_t) override {}
    void RemoveFromWorld(World2D*) override {}
    void SetTransform(const float[4], const float[3][4]) override {}
    void SetScaling(float, float, float, const KeyFrame2D*) override {}
    void SetRotation(float, float, float) override {}
};

}  // namespace Varnok
