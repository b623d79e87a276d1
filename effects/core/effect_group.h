// Kv::cEftGroup: one started effect. It carries what its tasks share (the resource's header values,
// the attachment that places the effect, a speed factor, the flags through which the group's owner
// steers its tasks, four callbacks, collision shapes) and the links between groups that share one
// emitter task. The group holds the loaded resource, so the records its tasks read live as long as
// the group, whatever happens to the resource table meanwhile.
//
// Threads: created, killed and destroyed on the game thread. Jobs of the task passes read a group
// (header, attachment, flags, callbacks) but never change its lists; task destructors remove
// themselves from the task list under the group's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/core/attachment.h"
#include "effects/core/effect_resource.h"
#include "effects/values/collision.h"

namespace Kv {

class tEftBase;

// Requests of a group (or of one frame of a task) to its tasks.
enum EffectFlag : std::uint32_t { kEffectFreeze = 1, kEffectHide = 2, kEffectFadeOut = 4, kEffectEndNow = 8 };

// A group or task callback. When its turn comes the target's flags word is cleared unless
// keepFlags is set, whether or not a function is set; then, with both context and function set,
// call type 0 (a member function, through MemberCallback) and call type 1 (a plain function) call
// function(context, target), and any other call type calls nothing.
template <class Target>
struct cEftCallback {
    using Function = void (*)(void* context, Target* target);

    void Call(Target* target, std::uint32_t& targetFlags) const {
        if (keepFlags == 0) targetFlags = 0;
        if (context == nullptr || function == nullptr) return;
        if (callType == 0 || callType == 1) function(context, target);
    }

    std::uint8_t keepFlags = 0;
    std::uint8_t callType = 1;
    void* context = nullptr;
    Function function = nullptr;
};

// The Function of call type 0: runs a member function of the context object with the target.
template <auto Method>
struct MemberCallback;
template <class C, class T, void (C::*Method)(T*)>
struct MemberCallback<Method> {
    static void Call(void* context, T* target) { (static_cast<C*>(context)->*Method)(target); }
};

class cEftGroup {
public:
    // header null: the default header (size 32, no entries, hue 0, mask 0, the four floats 1.0).
    cEftGroup(std::uint32_t id, const std::array<std::uint8_t, kEffectHeaderSize>* header);
    // Per task: its end callback and detachment; the group's end callback; unlinks parent and
    // sharing groups; Kill.
    virtual ~cEftGroup();
    cEftGroup(const cEftGroup&) = delete;
    cEftGroup& operator=(const cEftGroup&) = delete;

    // Every task starts ending (they go over the next two sweeps); the shapes are deleted.
    // Sharing groups are not killed.
    void Kill();
    // Removes every occurrence of the task from the task list, under the group's mutex.
    void RemoveTask(tEftBase* task);
    // The tasks of the group and of its sharing groups: the group ends when this is 0.
    std::size_t SweepCount() const;

    std::uint8_t HueShift() const { return header[2]; }
    std::uint32_t CameraMask() const;
    float SizeScale() const;
    float ColourMultiplier(int channel) const;  // 0 red, 1 green, 2 blue

    std::uint32_t id;
    std::array<std::uint8_t, kEffectHeaderSize> header;
    float speedFactor = 1.0f;
    cAttachmentRot attachment;
    cEftCallback<cEftGroup> frameCallback{0, 1};
    std::uint32_t flags = 0;  // EffectFlag bits, ORed into each task's flags at its update
    cEftCallback<cEftGroup> endCallback{1, 1};
    cEftCallback<tEftBase> taskFrameCallback{0, 1};
    cEftCallback<tEftBase> taskEndCallback{1, 1};
    void* user = nullptr;
    std::vector<tEftBase*> tasks;  // not owned: the task manager owns tasks
    std::vector<std::unique_ptr<iCollision>> collisionShapes;
    cEftGroup* parent = nullptr;            // the group whose emitter this group shares
    std::vector<cEftGroup*> sharingGroups;  // groups sharing an emitter of this group
    // The resource whose records the tasks read; empty for a group made without one.
    std::shared_ptr<const cEftResChain> resource;

private:
    std::mutex mutex_;
};

}  // namespace Kv
