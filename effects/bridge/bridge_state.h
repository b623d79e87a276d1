// What the effect module's script functions, its actor class and its frame share: the link of a
// group started through the bridge, the link pool, and the recorded draw list. Game thread only.
#pragma once

#include <boost/signals2.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "effects/core/attachment.h"

namespace Kv {
class cEftGroup;
class cEftResChain;
}  // namespace Kv

namespace Varnok {

namespace Renderer {
class CommandSlot;
}
class KvActor;

// One per group started through the bridge, in the group's user pointer. The link keeps the
// group's actor alive while the group runs.
struct EffectLink {
    std::uint16_t start = 0;  // the group's draw entries of the last Update: [start, end)
    std::uint16_t end = 0;
    std::shared_ptr<KvActor> actor;
    boost::signals2::connection slot;
    EffectLink* nextFree = nullptr;
};

// Starts resource with the attachment and gives the group a link with actor and the bridge's
// frame and end callbacks. Null when the request made no group.
Kv::cEftGroup* StartLinkedGroup(const std::shared_ptr<const Kv::cEftResChain>& resource,
                                const Kv::cAttachmentRot& attachment, std::shared_ptr<KvActor> actor);
// The group's link (null for a group without one).
EffectLink* LinkOf(const Kv::cEftGroup* group);
// Connects the group's draw range to slot at order, replacing the link's earlier connection; a null
// slot only disconnects.
void ConnectDrawRange(EffectLink* link, Renderer::CommandSlot* slot, std::int32_t order);

}  // namespace Varnok
