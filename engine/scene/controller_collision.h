// Varnok::IControllerCollision: the collision boxes of a 2D controller's current key frame, placed
// with the controller and added to the 2D collision world. The controllers call it at every key
// frame change and when their owner moves them.
//
// ControllerCollision is the real one (2D, stencil and dynamic controllers); NoControllerCollision
// does nothing (trail controller, and any controller without boxes).
//
// Threads: game thread only (update step).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/maths.h"

namespace Varnok {

class Actor2D;
class ActorCollisionData;
class World2D;
struct KeyFrame2D;

// The three box lists of a key frame: boxes [0, e1) move, [e1, e2) world, [e2, e3) contact.
enum class CollisionBoxList { Move, World, Contact };

using CollisionBoxes = std::span<const std::shared_ptr<ActorCollisionData>>;

class IControllerCollision {
public:
    virtual ~IControllerCollision() = default;

    // Rebuilds the three box lists from the key frame's boxes (null: nothing changes). World
    // transforms are not computed; UpdateTransforms follows.
    virtual void Build(const KeyFrame2D* frame) = 0;
    // Releases every box.
    virtual void Clear() = 0;
    // Re-places every box with the current placement.
    virtual void UpdateTransforms() = 0;
    // Adds / removes the counted world boxes (null world: nothing).
    virtual void AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask) = 0;
    virtual void RemoveFromWorld(World2D* world) = 0;
    // Position (x, y, z, w) and basis rows; boxes are re-placed by the next UpdateTransforms.
    virtual void SetTransform(const float position[4], const float basis[3][4]) = 0;
    // frame: the current key frame, whose boxes take the new scale (null: only stored).
    virtual void SetScaling(float x, float y, float z, const KeyFrame2D* frame) = 0;
    // Radians; re-places the contact and world boxes.
    virtual void SetRotation(float x, float y, float z) = 0;
    // The counted boxes of one list, in key frame order (index i is the box's index).
    virtual CollisionBoxes Boxes(CollisionBoxList list) const = 0;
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
    CollisionBoxes Boxes(CollisionBoxList) const override { return {}; }
};

// The boxes of a 2D controller, with its placement:
//
//   M0     rows 0-2 the last SetTransform basis, row 3 the position      (move boxes follow it)
//   M1     rows 0-2 = M0's 3x3 x R (fourth column 0), row 3 the position (world and contact boxes)
//   R      the collision rotation, Rz(z) Ry(y) Rx(x) row by row
//   scale  multiplies each box's centre and half size; a component never gets closer to 0 than
//          kMinScale (the sign stays)
//
// Box records are made on first need and kept: a key frame with no more boxes than before
// allocates nothing, and only Clear (or destruction) releases them.
class ControllerCollision final : public IControllerCollision {
public:
    static constexpr float kMinScale = 1.0e-3f;

    // owner: copied into every box (the actor; null for controllers that scripts made).
    explicit ControllerCollision(Actor2D* owner);
    ~ControllerCollision() override;
    ControllerCollision(const ControllerCollision&) = delete;
    ControllerCollision& operator=(const ControllerCollision&) = delete;

    void Build(const KeyFrame2D* frame) override;
    void Clear() override;
    void UpdateTransforms() override;
    void AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask) override;
    void RemoveFromWorld(World2D* world) override;
    void SetTransform(const float position[4], const float basis[3][4]) override;
    void SetScaling(float x, float y, float z, const KeyFrame2D* frame) override;
    void SetRotation(float x, float y, float z) override;
    CollisionBoxes Boxes(CollisionBoxList list) const override;

    const ZQ4::MATRIX& M0() const { return m0_; }
    const ZQ4::MATRIX& M1() const { return m1_; }
    const ZQ4::VECTOR4& Scale() const { return scale_; }
    // Records held by a list, counted or not.
    std::size_t Capacity(CollisionBoxList list) const { return lists_[Index(list)].records.size(); }

private:
    struct List {
        std::vector<std::shared_ptr<ActorCollisionData>> records;
        std::uint32_t count = 0;
    };
    static std::size_t Index(CollisionBoxList list) { return static_cast<std::size_t>(list); }
    const ZQ4::MATRIX* TransformOf(CollisionBoxList list) const;
    // Fills list from the key frame's boxes [first, first + n), growing it as needed.
    void Fill(CollisionBoxList list, const KeyFrame2D& frame, std::size_t first, std::size_t n);
    // Centre and half size of the list's counted boxes from boxes [first, ...), with the scale.
    void Rescale(CollisionBoxList list, const KeyFrame2D& frame, std::size_t first, std::size_t end);
    void PlaceList(CollisionBoxList list);

    Actor2D* owner_;
    List lists_[3];
    ZQ4::MATRIX m0_;
    ZQ4::MATRIX m1_;
    float r_[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    ZQ4::VECTOR4 scale_{1, 1, 1, 0};
};

}  // namespace Varnok
