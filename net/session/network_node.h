// Varnok::NetworkNode: the engine object behind the script classes "NetworkClient" and
// "NetworkServer". It owns one transport, is the transport's event sink, dispatches received
// network messages by kind and link, sends user messages (plain, reliable, with a reply) and hands
// every script-visible event to the game thread as a task on the engine's update signal.
//
// Threads:
//   game thread     the script methods, "Init", every task and every script callback
//   receive thread  OnReceiveFromParent / OnReceiveFromChild (dispatch, duplicate filters,
//                   acknowledgements), OnConnectRequest, OnConnectComplete, OnConnectReject
//   ping thread     OnDisconnectChild, OnDisconnectParent
//   connect thread  OnConnectReject after a failed attempt
// The node's lock guards the pending sends only. The transport is closed, and its threads joined,
// before anything else of the node goes.
#pragma once

#include <squirrel.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/session/duplicate_filter.h"
#include "net/session/network_message.h"
#include "net/session/session_hooks.h"
#include "net/transport/iudp.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class NetworkInputSession;
class NetworkStreamingSession;
class NodeSync;

// The transport every "Init" makes (the real UDP transport unless a test installed another).
using TransportFactory = std::function<std::shared_ptr<ZQ4::IUDP>()>;
void SetTransportFactory(TransportFactory factory);

class NetworkNode : public ZQ4::IUDPReceiveCallback {
public:
    // One link: the parent link, or a child slot.
    struct PeerLink {
        // The last table version the peer acknowledged (written by the receive thread).
        std::atomic<std::uint32_t> acknowledgedVersion{0};
        std::shared_ptr<NetworkTableDst> mirror;
        Sqrat::Object mirrorInstance;
        // Reliable sequence numbers received on this link. The receive thread's, reset only
        // while no receive thread can use it.
        DuplicateFilter duplicateFilter;
    };

    // Receive tables: which kinds a node takes on which link (bit k for kind k).
    static constexpr std::uint32_t kClientFromParent = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 7) |
                                                       (1u << 9) | (1u << 11) | (1u << 12) | (1u << 13) |
                                                       (1u << 14) | (1u << 15);
    static constexpr std::uint32_t kClientFromChild =
        (1u << 0) | (1u << 1) | (1u << 10) | (1u << 14) | (1u << 15);
    static constexpr std::uint32_t kServerFromChild =
        (1u << 0) | (1u << 1) | (1u << 7) | (1u << 9) | (1u << 10) | (1u << 14) | (1u << 15);

    // Reliable sends: at most this many transmissions, more than this many ms apart.
    static constexpr int kReliableSends = 17;
    static constexpr std::int32_t kReliableIntervalMs = 128;
    // Reply-carrying sends: every kReplyEvery update steps, given up after kReplySteps steps.
    static constexpr std::uint32_t kReplyEvery = 8;
    static constexpr std::uint32_t kReplySteps = 256;

    NetworkNode();
    ~NetworkNode() override;
    NetworkNode(const NetworkNode&) = delete;
    NetworkNode& operator=(const NetworkNode&) = delete;

    // ZQ4::IUDPReceiveCallback (transport threads).
    void OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                          std::uint32_t length) override;
    void OnDisconnectChild(std::uint32_t childIndex) override;
    void OnConnectComplete(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                           std::uint32_t length) override;
    void OnConnectReject(std::uint32_t code, const std::uint8_t* data, std::uint32_t length) override;
    void OnDisconnectParent() override;
    void OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) override;

    virtual std::shared_ptr<NetworkNode> GetSharedThis() = 0;

    // --- game thread ---

    // Unreliable user message (sequence 0) to the parent (kParentLink) or a child.
    void SendUnreliable(int link, const Sqrat::Object& table);
    // Sends until the peer acknowledges (true) or 17 transmissions went unanswered (false); blocks
    // the calling thread up to about 2.2 s. False at once when nothing can be sent.
    bool SendReliable(int link, const Sqrat::Object& table);
    // Sends every 8 update steps until acknowledged; calls `closure` with true after the
    // acknowledgement or false after 256 steps, once, in an update step.
    void SendWithReply(int link, const Sqrat::Object& table, const Sqrat::Object& closure);

    // The link of a script's child index; indices no transport has map to a slot that never exists.
    static int ChildLinkOf(SQInteger index) {
        return index >= 0 && index < 65535 ? static_cast<int>(index) : 65535;
    }

    std::uint32_t GetConnectState();
    std::uint32_t GetParentDelay();
    std::uint32_t GetChildDelay(SQInteger index);
    bool Connect(const std::string& host, SQInteger port, const Sqrat::Object& request);
    void Reconnect();

    // Script variables: what scripts read there; the node keeps its own references.
    Sqrat::Object table_parent, table_this, table_child, device, recorder;
    // Callback slots, called only when they hold a closure.
    Sqrat::Object connectRequest, disconnectChild, receiveFromChild, connectComplete, connectReject,
        disconnectParent, receiveFromParent;

    // For the table and session code.
    const std::shared_ptr<ZQ4::IUDP>& Transport() const { return transport_; }
    PeerLink& ParentLink() { return parentLink_; }
    // Null past the last child slot.
    PeerLink* Link(int link);
    std::size_t ChildLinkCount() const { return childLinks_.size(); }
    const std::shared_ptr<NetworkTableSrc>& TableSource() const { return tableSource_; }
    // Sends a message to a link; transport errors are logged, never thrown. Any thread.
    void SendTo(int link, const std::uint8_t* data, std::size_t length);

    // Runs task(node) in the next update step on the game thread, while the node exists. Any thread.
    void Post(std::function<void(NetworkNode&)> task);
    // Empty before "Init". Any thread after it.
    std::weak_ptr<NetworkNode> WeakSelf() const { return weakSelf_; }
    // The lockstep and streaming state (node_sync.h).
    NodeSync& Sync() { return *syncState_; }

    // Replicated tables (table_replication.cpp), game thread. Sends each neighbour that has not
    // acknowledged the table source's version its pending delta; true when none was behind.
    bool SendTableUpdate();
    // Connects the repeating table task, which calls SendTableUpdate in every update step until it
    // returns true, unless it is connected already.
    void StartTableTask();

    // Tests: the last sequence number used and the number of pending sends.
    std::uint32_t& SequenceCounter() { return sequence_; }
    std::size_t PendingCount();

protected:
    // "Init" of both roles: a new transport, tables and mirrors, the send buffer, Open.
    bool InitNode(SQInteger port, SQInteger childCount, bool withParentMirror);
    // Dispatch of one received message by kind, for the kinds `accepted` holds (receive thread).
    void Dispatch(int link, std::span<const std::uint8_t> message, std::uint32_t accepted);
    // Closes the transport and joins its threads; every destructor of a role calls it first.
    void CloseTransport() noexcept;

private:
    struct ReplySend;
    using PendingKey = std::pair<int, std::uint32_t>;

    std::uint32_t NextSequence();
    // Kind 14 with `sequence` and the packed table in the send buffer; its length, or 0 when the
    // value does not pack.
    std::size_t BuildUserMessage(std::uint32_t sequence, const Sqrat::Object& table);
    void ReceiveUserMessage(int link, std::span<const std::uint8_t> message);
    void ReceiveUserAck(int link, std::uint32_t sequence);
    void AnswerRequest(std::uint32_t childIndex, std::uint32_t value,
                       const std::vector<std::uint8_t>& request);
    // A callback slot called with the root table as this, when it holds a closure; a script error
    // is logged and the step goes on.
    template <class... A>
    void CallSlot(const char* name, const Sqrat::Object& slot, const A&... args);
    // A fresh link in this slot: no duplicates remembered, nothing acknowledged.
    static void ResetLink(PeerLink& link);
    void ResolveReply(const std::shared_ptr<ReplySend>& send, bool result);

    std::shared_ptr<ZQ4::IUDP> transport_;
    std::shared_ptr<INetworkTables> tables_;
    std::shared_ptr<INetworkSync> sync_;
    std::weak_ptr<NetworkNode> weakSelf_;
    PeerLink parentLink_;
    std::vector<std::unique_ptr<PeerLink>> childLinks_;
    std::shared_ptr<NetworkTableSrc> tableSource_;
    std::vector<std::uint8_t> sendBuffer_;
    std::mutex lock_;
    std::uint32_t sequence_ = 0;
    std::map<PendingKey, std::function<void()>> pending_;
    std::unique_ptr<NodeSync> syncState_;
    boost::signals2::connection tableTask_;
};

class NetworkClient final : public NetworkNode, public std::enable_shared_from_this<NetworkClient> {
public:
    ~NetworkClient() override;
    std::shared_ptr<NetworkNode> GetSharedThis() override { return shared_from_this(); }
    void OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data,
                            std::uint32_t length) override;
    void OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) override;

    bool Init(SQInteger port, SQInteger childCount);
    // The parent's delay for player 0, 0 for any other player.
    std::uint32_t GetInputDelay(SQInteger player);
    std::int32_t framesLeft = 0;
};

class NetworkServer final : public NetworkNode, public std::enable_shared_from_this<NetworkServer> {
public:
    ~NetworkServer() override;
    std::shared_ptr<NetworkNode> GetSharedThis() override { return shared_from_this(); }
    void OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data,
                            std::uint32_t length) override;

    bool Init(SQInteger port, SQInteger childCount);
    // 0 for player 0 (the server), child slot player - 1's delay for the others.
    std::uint32_t GetInputDelay(SQInteger player);
    std::int32_t framesLeft = 0;
    std::uint32_t sessionCounter = 0;
};

// The script classes, registered into the engine table.
void RegisterNetworkServer(Sqrat::Table& table);
void RegisterNetworkClient(Sqrat::Table& table);
// Installs both at their class registration steps.
void InstallNetworkClasses();

}  // namespace Varnok
