// Varnok::Afterimage, the script class "Afterimage": a fading trace of a 2D controller's recent
// poses. Every Update records the controller's world matrix and current key frame in a ring of
// fixed capacity (oldest first); the draw shows every step-th pose, the newest most opaque.
//
//   n poses stored, first = n mod step: poses first, first + step, ... below n are drawn, pose c
//   with alpha x c / n (the oldest is transparent). Nothing while fewer than step poses are
//   stored, and nothing at all for a step of 0.
//
// Layers draw as they are (their own blend, no filter or shader changes). Once the followed
// controller is gone the trace shrinks by one pose per Update. Each pose holds the animation set
// its key frame belongs to, so a controller that changes sets or dies leaves no pose dangling.
//
// Threads: game thread only (Init and Update in the update step, Draw in the render step).
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

#include "framework/maths.h"
#include "script/sqrat/table.h"

namespace Varnok {

class AnimationController2D;
class AnimationSet2D;
struct KeyFrame2D;

namespace Renderer {
class CommandSlot;
}

class Afterimage : public std::enable_shared_from_this<Afterimage> {
public:
    // The largest ring: the count is taken as unsigned, so negative counts are refused too.
    static constexpr std::uint32_t kMaxCount = 63'161'283;

    struct Pose {
        ZQ4::MATRIX world;
        const KeyFrame2D* keyFrame;  // null when the controller had none: drawn as nothing
        std::shared_ptr<AnimationSet2D> set;
        std::uint64_t generation;  // of the set when taken: a cleared set's key frames are gone
    };

    Afterimage() = default;
    virtual ~Afterimage();
    Afterimage(const Afterimage&) = delete;
    Afterimage& operator=(const Afterimage&) = delete;

    // Follows controller (null changes nothing) with a ring of count poses: a smaller capacity
    // keeps the oldest poses, an equal one leaves the ring as it is. A count above kMaxCount
    // throws std::length_error("circular_buffer") and changes nothing.
    void Init(const std::shared_ptr<AnimationController2D>& controller, std::int32_t count,
              std::int32_t step);
    // Appends the controller's pose (overwriting the oldest when full), or drops the oldest pose
    // once the controller is gone.
    void Update();
    // One connection: a new call replaces the previous one; a null slot only drops it.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);
    void Draw();

    const boost::circular_buffer<Pose>& Poses() const { return poses_; }
    std::uint32_t GetStep() const { return step_; }
    std::int32_t GetCount() const { return count_; }
    bool IsConnected() const { return connection_.connected(); }

    // Script properties.
    float red = 1.0f, green = 1.0f, blue = 1.0f, alpha = 1.0f;

private:
    std::shared_ptr<AnimationSet2D> set_;
    boost::signals2::connection connection_;
    std::weak_ptr<AnimationController2D> controller_;
    boost::circular_buffer<Pose> poses_;
    std::uint32_t step_ = 0;
    std::int32_t count_ = 0;
};

// The script class "Afterimage" in table: "Init" (target: an "AnimationController2D" instance or
// an actor; anything else, or an actor with another kind of controller, changes nothing; count,
// step), "Update", "ConnectRenderSlot", then "red", "green", "blue" and "alpha".
void RegisterAfterimage(Sqrat::Table& table);

}  // namespace Varnok
