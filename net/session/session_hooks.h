// Where replicated tables and lockstep input plug into the network node. Each is one small
// interface installed once at start-up (before the first node is made); a node takes the hooks
// installed when it is made. Without a hook the node ignores the messages it would get.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "script/sqrat/object.h"

namespace Varnok {

class NetworkNode;
class NetworkTableSrc;
class NetworkTableDst;

// A link of a node: the parent, or a child slot.
constexpr int kParentLink = -1;

// Replicated tables: TableAck and TableDelta, and the table objects "Init" makes.
class INetworkTables {
public:
    virtual ~INetworkTables() = default;
    // Game thread ("Init"): the node's table source, with its change function set to start
    // replication, as a script instance and the native object.
    virtual std::pair<Sqrat::Object, std::shared_ptr<NetworkTableSrc>> CreateSource(NetworkNode& node) = 0;
    // Game thread ("Init"): a mirror for one link.
    virtual std::pair<Sqrat::Object, std::shared_ptr<NetworkTableDst>> CreateMirror(NetworkNode& node) = 0;
    // Receive thread: the delta of a TableDelta for the link's mirror (the node checked the
    // header). True when the node is to acknowledge it: a delta that could not be read is not
    // acknowledged, so its sender offers it again.
    virtual bool ApplyDelta(NetworkNode& node, int link, std::uint32_t version,
                            std::span<const std::uint8_t> delta) = 0;
    // Game thread: a child was accepted; the table source starts replicating toward it.
    virtual void SourceChanged(NetworkNode& node) = 0;
};

// Lockstep input and spectator streams: InputJoin, InputFrames, StreamRequest, StreamStart,
// StreamFrames and StreamDone.
class INetworkSync {
public:
    virtual ~INetworkSync() = default;
    // Receive thread: a message of one of those kinds that its reader accepted, from a link that
    // takes the kind. Player counts are the session's to check.
    virtual void OnMessage(NetworkNode& node, int link, std::span<const std::uint8_t> message) = 0;
};

// Any thread, before nodes are made; null removes the hook.
void SetNetworkTables(std::shared_ptr<INetworkTables> tables);
void SetNetworkSync(std::shared_ptr<INetworkSync> sync);
std::shared_ptr<INetworkTables> GetNetworkTables();
std::shared_ptr<INetworkSync> GetNetworkSync();

}  // namespace Varnok
