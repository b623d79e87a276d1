// Effect groups; see effect_group.h.
#include "effects/core/effect_group.h"

#include <algorithm>

#include "effects/kinds/effect_task.h"

namespace Kv {

cEftGroup::cEftGroup(std::uint32_t groupId, const std::array<std::uint8_t, kEffectHeaderSize>* given)
    : id(groupId), header(given ? *given : DefaultEffectHeader()) {}

cEftGroup::~cEftGroup() {
    for (tEftBase* task : tasks) {
        taskEndCallback.Call(task, task->flags);
        task->DetachGroup(this);
    }
    endCallback.Call(this, flags);
    // Unlinking both ways keeps the parent and the sharing groups from reaching this destroyed
    // group.
    if (parent) {
        auto& list = parent->sharingGroups;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    for (cEftGroup* sharing : sharingGroups) sharing->parent = nullptr;
    // Runs last, after every end callback has fired.
    Kill();
}

void cEftGroup::Kill() {
    for (tEftBase* task : tasks) task->Kill();
    collisionShapes.clear();
}

void cEftGroup::RemoveTask(tEftBase* task) {
    std::lock_guard lock(mutex_);
    // Erase-remove drops every copy of the pointer, so duplicates are cleared in one call.
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
}

std::size_t cEftGroup::SweepCount() const {
    std::size_t count = tasks.size();
    // Only one level is counted, not the sharing groups' own sharing groups; for example, 3 own
    // tasks plus sharing groups holding 2 and 0 give 5.
    for (const cEftGroup* sharing : sharingGroups) count += sharing->tasks.size();
    return count;
}

std::uint32_t cEftGroup::CameraMask() const {
    return EffectHeaderCameraMask(header);
}

float cEftGroup::SizeScale() const {
    return EffectHeaderSizeScale(header);
}

float cEftGroup::ColourMultiplier(int channel) const {
    return EffectHeaderColour(header, channel);
}

}  // namespace Kv
