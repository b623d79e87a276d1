// Varnok::KvActor, the script class "EffectActor": a handle on one started effect that can follow
// an engine animation controller; and Varnok::KvCamera, the effect camera that follows an engine
// camera. Game thread only.
#pragma once

#include <boost/signals2.hpp>

#include <cstdint>
#include <memory>

#include "effects/graphics/camera.h"
#include "framework/camera.h"
#include "framework/maths.h"
#include "script/sqrat/table.h"

namespace Kv {
class cEftGroup;
}

namespace Varnok {

namespace Renderer {
class CommandSlot;
}
class AnimationControllerBase;
struct EffectLink;

class KvActor : public ZQ4::VECTOR3 {
public:
    KvActor();
    virtual ~KvActor() = default;
    KvActor(const KvActor&) = delete;
    KvActor& operator=(const KvActor&) = delete;

    // Kills the group's tasks; nothing without a group.
    void Release();
    // Every task of the group starts fading out; nothing without a group.
    void FadeOut();
    // Follows an "Actor2D"'s controller or an "AnimationController2D" (anything else: nothing, and
    // the actor stops moving), at the offset; with rotation the parent's whole transform.
    void SetParent(const Sqrat::Object& parent, float offsetX, float offsetY, bool followRotation);
    // The group's draws in slot at order, replacing an earlier connection; nothing without a
    // group. A null slot only removes the earlier connection.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);
    // The world matrix from the position (mode 0) or from the parent; in the follow modes x, y and
    // z then report the world matrix's position.
    void UpdateTransform();

    const ZQ4::MATRIX& World() const { return world; }
    Kv::cEftGroup* Group() const { return group; }
    std::uint8_t FollowMode() const { return followMode; }

    ZQ4::MATRIX world = ZQ4::MATRIX::Identity();
    Kv::cEftGroup* group = nullptr;  // not owned; none once it has ended
    std::weak_ptr<AnimationControllerBase> parent;
    float offsetX = 0.0f, offsetY = 0.0f;
    std::uint8_t followMode = 0;  // 0 nothing, 1 the parent's position, 3 its whole transform
};

// The effect camera: moved only by the start-up perspective and by SyncEffectCamera, never run as
// a task.
class KvCamera : public Kv::tCamera {
public:
    void Init() override {}
    void Update() override {}
    void UpdateSerial() override {}
    void UpdateLate() override {}
    void Draw() override {}

    std::weak_ptr<ZQ4::ICamera> engineCamera;
};

// Registers "EffectActor" in the table (shared-pool instances; "Release", "FadeOut", "SetParent",
// "ConnectRenderSlot", properties "x", "y", "z").
void RegisterEffectActor(Sqrat::Table& table);

}  // namespace Varnok
