// Varnok::Aura, the script class "Aura": a pulsing halo around a 2D controller (an actor's or a
// free one). It draws copies of the controller's current key frame, each scaled about the
// controller's origin and faded, and moves them through a cycle over time.
//
//   cycle  count positions; the copies sit at phase, phase + step, ... below count
//   copy i alpha i x alpha / count; scale s = scale - (scale - 1) x i / count, so the copy at 0 is
//          transparent at `scale` and the copies grow opaque towards scale 1
//   phase  decreases by speed at every Update, always kept in 0 .. step - 1
//
// The copies draw with the layers' own primitives: neither the layers' colours nor the
// controller's colour, filter or shader apply. The aura follows the controller without owning it;
// it holds the controller's animation set so the layers it draws stay alive.
//
// Threads: game thread only (Init and Update in the update step, Draw in the render step).
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

#include "script/sqrat/table.h"

namespace Varnok {

class AnimationController2D;
class AnimationSet2D;

namespace Renderer {
class CommandSlot;
}

class Aura : public std::enable_shared_from_this<Aura> {
public:
    Aura() = default;
    virtual ~Aura();
    Aura(const Aura&) = delete;
    Aura& operator=(const Aura&) = delete;

    // Follows controller (null changes nothing). A step below 1 is taken as 1; the phase stays.
    void Init(const std::shared_ptr<AnimationController2D>& controller, std::int32_t count, std::int32_t step,
              std::int32_t speed);
    // phase := (phase - speed) modulo step.
    void Update();
    // One connection: a new call replaces the previous one; a null slot only drops it.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);
    // Nothing while count <= 0, once the controller is gone, or while it has no key frame.
    void Draw();

    std::int32_t GetCount() const { return count_; }
    std::int32_t GetStep() const { return step_; }
    std::int32_t GetSpeed() const { return speed_; }
    std::int32_t GetPhase() const { return phase_; }
    bool IsConnected() const { return connection_.connected(); }

    // Script properties.
    std::int32_t blend = 2;  // device-context blend mode set before the copies
    float red = 1.0f, green = 1.0f, blue = 1.0f, alpha = 1.0f;
    float scale = 1.0f;  // of the copy at cycle position 0

private:
    std::shared_ptr<AnimationSet2D> set_;
    boost::signals2::connection connection_;
    std::weak_ptr<AnimationController2D> controller_;
    std::int32_t step_ = 1;
    std::int32_t count_ = 0;
    std::int32_t speed_ = 0;
    std::int32_t phase_ = 0;
};

// The script class "Aura" in table: "Init" (target: an "AnimationController2D" instance or an
// actor; anything else, or an actor with another kind of controller, changes nothing), "Update",
// "ConnectRenderSlot", then "red", "green", "blue", "alpha", "scale" and "blend".
void RegisterAura(Sqrat::Table& table);

}  // namespace Varnok
