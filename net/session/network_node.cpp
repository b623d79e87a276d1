// The network node: transport events, dispatch, user messages and their acknowledgements.
#include "net/session/network_node.h"

#include <array>
#include <system_error>

#include "app/core/packed_table.h"
#include "app/core/script_callback.h"
#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "net/session/network_table.h"
#include "net/session/node_sync.h"
#include "net/transport/udp.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "script/sqrat/function.h"

namespace Varnok {

namespace {

// Read by MakeTransport and written by SetTransportFactory, possibly from different threads, so
// both take this mutex.
std::mutex g_factoryMutex;
TransportFactory g_factory;

// Returns the installed factory's transport when one is set, else a UDP transport. A factory that
// returns null makes InitNode fail. The factory is called while the mutex is held.
std::shared_ptr<ZQ4::IUDP> MakeTransport() {
    {
        std::lock_guard lock(g_factoryMutex);
        if (g_factory) return g_factory();
    }
    return ZQ4::UDP::Create();
}

// Null when there is no system, so callers must check before building script tables.
HSQUIRRELVM GameVM() {
    auto system = GetSystem();
    return system ? system->GetVM() : nullptr;
}

}  // namespace

// Installing an empty function brings back the UDP transport for later Init calls.
void SetTransportFactory(TransportFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

// A reply-carrying send: the resend task's state. Released on the game thread only.
struct NetworkNode::ReplySend {
    // Weak so that a pending resend task does not keep the node alive. The task stops itself once
    // the node is gone.
    std::weak_ptr<NetworkNode> node;
    int link = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> message;
    Sqrat::Object closure;
    // Shared with the function stored in pending_, so the receive thread can set the flag while
    // the update-step task reads it. Neither side owns the other.
    std::shared_ptr<std::atomic<bool>> acknowledged = std::make_shared<std::atomic<bool>>(false);
    // Update steps the resend task has run. A copy goes out when runs is a multiple of
    // kReplyEvery, and the send gives up once runs passes kReplySteps.
    std::uint32_t runs = 0;
};

// Both hooks are fetched once here. Either may be null, and each use checks for that.
NetworkNode::NetworkNode()
    : tables_(GetNetworkTables()), sync_(GetNetworkSync()), syncState_(std::make_unique<NodeSync>()) {}

NetworkNode::~NetworkNode() {
    CloseTransport();
}

// The receive callback is cleared before Close so no transport thread calls into the node during
// or after it. Because transport_ is reset, a second call returns at once. Exceptions are logged,
// since the function is noexcept.
void NetworkNode::CloseTransport() noexcept {
    if (!transport_) return;
    transport_->SetReceiveCallback(nullptr);
    try {
        transport_->Close();
    } catch (const std::exception& e) {
        platform::log::Write("network: closing the transport failed: %s", e.what());
    }
    transport_.reset();
}

// kParentLink maps to the parent link and 0..size-1 to child slots; anything else is null. For
// example, with 4 children Link(4) is null.
NetworkNode::PeerLink* NetworkNode::Link(int link) {
    if (link == kParentLink) return &parentLink_;
    if (link < 0 || static_cast<std::size_t>(link) >= childLinks_.size()) return nullptr;
    return childLinks_[static_cast<std::size_t>(link)].get();
}

// The mirror and its script instance are kept; only the duplicate filter, the acknowledged version
// and the mirror's applied version start over.
void NetworkNode::ResetLink(PeerLink& link) {
    link.duplicateFilter.Clear();
    link.acknowledgedVersion.store(0);
    if (link.mirror) link.mirror->Restart();
}

std::size_t NetworkNode::PendingCount() {
    std::lock_guard lock(lock_);
    return pending_.size();
}

// --- game thread: tasks and script calls ---

void NetworkNode::Post(std::function<void(NetworkNode&)> task) {
    // Without a system the task is dropped and never runs.
    auto system = GetSystem();
    if (!system) return;
    // The weak capture means a node destroyed before the update step simply skips the task.
    ConnectTask(system->GetUpdateSignal(), [weak = weakSelf_, task = std::move(task)] {
        if (auto node = weak.lock()) task(*node);
    });
}

template <class... A>
void NetworkNode::CallSlot(const char* name, const Sqrat::Object& slot, const A&... args) {
    // Null, native closures and any other non-closure value are ignored silently.
    if (slot.GetType() != OT_CLOSURE) return;
    auto system = GetSystem();
    if (!system) return;
    const Sqrat::Function function(system->GetRootTable(), slot);
    RunGuarded(name, slot.GetVM(), [&] { ScriptCallback::InvokeArgs(function, args...); });
}

// Rejects ports outside 0..65535 and more than 255 children. For example, port 70000 or childCount
// 256 returns false before anything is touched.
bool NetworkNode::InitNode(SQInteger port, SQInteger childCount, bool withParentMirror) {
    if (port < 0 || port > 65535 || childCount < 0 || childCount > 255) return false;
    // The old transport's threads end before anything they use changes.
    CloseTransport();
    // GetSharedThis needs the node to be owned by a shared_ptr already. Tasks and resend tasks
    // capture this weak pointer.
    weakSelf_ = GetSharedThis();
    transport_ = MakeTransport();
    if (!transport_) return false;
    // Set before Open so that no event from the new transport arrives without a sink.
    transport_->SetReceiveCallback(this);

    HSQUIRRELVM v = GameVM();
    // The old parent state is reset and dropped before the new tables exist, so nothing from an
    // earlier session reaches the new mirrors.
    ResetLink(parentLink_);
    parentLink_.mirror.reset();
    parentLink_.mirrorInstance = Sqrat::Object();
    tableSource_.reset();
    table_this = Sqrat::Object();
    table_parent = Sqrat::Object();
    if (tables_) {
        std::tie(table_this, tableSource_) = tables_->CreateSource(*this);
        // Only the client passes true. A server's table_parent stays a null object.
        if (withParentMirror) {
            std::tie(parentLink_.mirrorInstance, parentLink_.mirror) = tables_->CreateMirror(*this);
            table_parent = parentLink_.mirrorInstance;
        }
    }

    childLinks_.resize(static_cast<std::size_t>(childCount));
    Sqrat::Array mirrors;
    // Without a VM no array is built and table_child stays a null object.
    if (v != nullptr) mirrors = Sqrat::Array(v);
    for (auto& link : childLinks_) {
        if (!link) link = std::make_unique<PeerLink>();
        ResetLink(*link);
        link->mirror.reset();
        link->mirrorInstance = Sqrat::Object();
        if (tables_) std::tie(link->mirrorInstance, link->mirror) = tables_->CreateMirror(*this);
        if (v != nullptr) mirrors.Append(link->mirrorInstance);
    }
    table_child = mirrors;

    // BuildUserMessage refuses to build while this buffer is smaller than kSendBufferSize, so no
    // user message can be sent before Init.
    sendBuffer_.assign(kSendBufferSize, 0);
    // The result of Open is the result of Init. The tables and links above have already been
    // replaced even when Open fails.
    return transport_->Open(static_cast<std::uint32_t>(childCount), static_cast<std::uint16_t>(port),
                            nullptr);
}

std::uint32_t NetworkNode::GetConnectState() {
    // Returns 1 before Init.
    return transport_ ? transport_->GetConnectState() : 1;
}

std::uint32_t NetworkNode::GetParentDelay() {
    return transport_ ? transport_->GetParentDelay() : 0;
}

std::uint32_t NetworkNode::GetChildDelay(SQInteger index) {
    // Out-of-range script indices become 65535 through ChildLinkOf, a slot no transport has.
    return transport_ ? transport_->GetChildDelay(static_cast<std::uint32_t>(ChildLinkOf(index))) : 0;
}

bool NetworkNode::Connect(const std::string& host, SQInteger port, const Sqrat::Object& request) {
    if (!transport_ || port < 0 || port > 65535) return false;
    std::vector<std::uint8_t> packed;
    // A request table that cannot be packed is refused rather than sent empty.
    if (PackTableToVector(request, packed) == 0 && request.GetType() == OT_TABLE) return false;
    try {
        // A throwing transport is logged and reported as a failed connect.
        return transport_->Connect(host.c_str(), static_cast<std::uint16_t>(port),
                                   std::span<const std::uint8_t>(packed));
    } catch (const std::exception& e) {
        platform::log::Write("network: connect failed: %s", e.what());
        return false;
    }
}

void NetworkNode::Reconnect() {
    if (transport_) transport_->Reconnect();
}

// --- transport events ---

void NetworkNode::OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                   std::uint32_t length) {
    // A new link is being made in this slot: nothing of the slot's previous peer carries over.
    if (PeerLink* link = Link(static_cast<int>(childIndex))) ResetLink(*link);
    // Copied because the task reads the bytes on the game thread after this callback has returned.
    std::vector<std::uint8_t> request(data, data + length);
    // The task answers only if the transport is still the same one. A request from a transport
    // replaced by a later Init is dropped rather than answered on the new one.
    std::weak_ptr<ZQ4::IUDP> origin = transport_;
    Post([childIndex, value, request = std::move(request), origin](NetworkNode& node) {
        if (origin.lock() == node.transport_) node.AnswerRequest(childIndex, value, request);
    });
}

void NetworkNode::AnswerRequest(std::uint32_t childIndex, std::uint32_t value,
                                const std::vector<std::uint8_t>& request) {
    if (!transport_) return;
    // With no closure in the slot, every request is accepted with an empty reply.
    bool accept = true;
    std::vector<std::uint8_t> reply;
    HSQUIRRELVM v = connectRequest.GetVM();
    // Decided before the call: the closure may clear or replace its own slot while it answers.
    const bool scripted = connectRequest.GetType() == OT_CLOSURE && v != nullptr;
    if (scripted) {
        auto system = GetSystem();
        // Without a system the request is left unanswered.
        if (!system) return;
        Sqrat::Table requestTable(v), replyTable(v);
        UnpackTableFromVector(requestTable, request);
        const Sqrat::Function function(system->GetRootTable(), connectRequest);
        // A failing closure rejects: the requester learns at once instead of timing out.
        accept = false;
        RunGuarded("the network callback \"ConnectRequest\"", v, [&] {
            accept = ScriptCallback::InvokeForTruth(function, static_cast<SQInteger>(childIndex),
                                                    static_cast<SQInteger>(value), requestTable, replyTable);
        });
        // Packed whether or not the script accepted, so a rejection also carries the reply table.
        PackTableToVector(replyTable, reply);
    }
    try {
        // An empty reply is passed as a null pointer with length 0.
        const auto length = static_cast<std::int32_t>(reply.size());
        if (accept) {
            transport_->AcceptChild(childIndex, value, reply.empty() ? nullptr : reply.data(), length);
        } else {
            transport_->RejectChild(childIndex, value, reply.empty() ? nullptr : reply.data(), length);
        }
    } catch (const std::exception& e) {
        platform::log::Write("network: answering a connect request failed: %s", e.what());
    }
    // Only a script's acceptance starts replication toward the new child.
    if (accept && scripted && tables_) tables_->SourceChanged(*this);
}

void NetworkNode::OnDisconnectChild(std::uint32_t childIndex) {
    Post([childIndex](NetworkNode& node) {
        node.CallSlot("the network callback \"DisconnectChild\"", node.disconnectChild,
                      static_cast<SQInteger>(childIndex));
    });
}

void NetworkNode::OnConnectComplete(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                    std::uint32_t length) {
    // Done on the receive thread before posting, so the parent's deltas and acknowledgements start
    // from zero as soon as the link exists.
    ResetLink(parentLink_);
    std::vector<std::uint8_t> answer(data, data + length);
    Post([childIndex, value, answer = std::move(answer)](NetworkNode& node) {
        // The new parent has nothing of the table yet.
        if (node.tables_) node.tables_->SourceChanged(node);
        // Checked first because the table is built in the slot's VM.
        if (node.connectComplete.GetType() != OT_CLOSURE) return;
        Sqrat::Table table(node.connectComplete.GetVM());
        UnpackTableFromVector(table, answer);
        node.CallSlot("the network callback \"ConnectComplete\"", node.connectComplete,
                      static_cast<SQInteger>(childIndex), static_cast<SQInteger>(value), table);
    });
}

void NetworkNode::OnConnectReject(std::uint32_t code, const std::uint8_t* data, std::uint32_t length) {
    std::vector<std::uint8_t> answer(data, data + length);
    Post([code, answer = std::move(answer)](NetworkNode& node) {
        if (node.connectReject.GetType() != OT_CLOSURE) return;
        Sqrat::Table table(node.connectReject.GetVM());
        UnpackTableFromVector(table, answer);
        node.CallSlot("the network callback \"ConnectReject\"", node.connectReject,
                      static_cast<SQInteger>(code), table);
    });
}

void NetworkNode::OnDisconnectParent() {
    Post([](NetworkNode& node) {
        node.CallSlot("the network callback \"DisconnectParent\"", node.disconnectParent);
    });
}

// The server has no parent.
void NetworkNode::OnReceiveFromParent(const std::uint8_t*, std::uint32_t) {}

// --- receive thread: dispatch ---

void NetworkNode::Dispatch(int link, std::span<const std::uint8_t> message, std::uint32_t accepted) {
    // The first byte is the kind. Kinds above 15 are refused, as is any kind whose bit is clear in
    // `accepted`. For example, kind 4 from a child on a server is dropped, because bit 4 is clear
    // in kServerFromChild.
    if (message.empty()) return;
    const std::uint8_t kind = message[0];
    if (kind > 15 || (accepted & (1u << kind)) == 0) return;
    PeerLink* peer = Link(link);
    // A child index past the last slot is dropped here, so the cases below can rely on a valid
    // link.
    if (peer == nullptr) return;
    switch (static_cast<MessageKind>(kind)) {
        case MessageKind::TableAck:
            // Version of the neighbour's acknowledgement; the table code compares it with the
            // source's version to decide what is still pending.
            if (auto m = ReadTableAck(message)) peer->acknowledgedVersion.store(m->version);
            return;
        case MessageKind::TableDelta:
            if (!tables_) return;
            // Acknowledged only once applied: an unread delta is offered again.
            if (auto m = ReadTableDelta(message); m && tables_->ApplyDelta(*this, link, m->version, m->delta)) {
                std::array<std::uint8_t, kMessageHeader> ack;
                WriteHeader(MessageKind::TableAck, m->version, ack.data());
                // The acknowledgement echoes the applied version so the sender can stop offering
                // that delta.
                SendTo(link, ack.data(), ack.size());
            }
            return;
        case MessageKind::InputJoin:
        case MessageKind::InputFrames:
        case MessageKind::StreamRequest:
        case MessageKind::StreamStart:
        case MessageKind::StreamFrames:
        case MessageKind::StreamDone:
            // Lockstep and streaming kinds are passed on only when the message is well formed.
            if (sync_ && IsWellFormed(message)) sync_->OnMessage(*this, link, message);
            return;
        case MessageKind::PlayerDropped:  // no node sends it
            return;
        case MessageKind::UserMessage:
            ReceiveUserMessage(link, message);
            return;
        case MessageKind::UserAck:
            if (auto m = ReadUserAck(message)) ReceiveUserAck(link, m->sequence);
            return;
    }
}

void NetworkNode::ReceiveUserMessage(int link, std::span<const std::uint8_t> message) {
    const auto m = ReadUserMessage(message);
    if (!m) return;
    // Sequence 0 marks an unreliable message: no acknowledgement and no duplicate check.
    if (m->sequence != 0) {
        std::array<std::uint8_t, kMessageHeader> ack;
        WriteHeader(MessageKind::UserAck, m->sequence, ack.data());
        // Acknowledged before the duplicate check, so a repeat whose first acknowledgement was
        // lost is acknowledged again and the sender stops resending.
        SendTo(link, ack.data(), ack.size());
        // Dispatch already checked the link, so Link is non-null here. A repeated sequence is
        // delivered only once.
        if (Link(link)->duplicateFilter.Seen(m->sequence, platform::ProcessMs())) return;
    }
    std::vector<std::uint8_t> table(m->table.begin(), m->table.end());
    Post([link, table = std::move(table)](NetworkNode& node) {
        const bool fromParent = link == kParentLink;
        // The slot is read when the task runs, so a callback replaced in the meantime gets the
        // message.
        const Sqrat::Object& slot = fromParent ? node.receiveFromParent : node.receiveFromChild;
        if (slot.GetType() != OT_CLOSURE) return;
        Sqrat::Table received(slot.GetVM());
        UnpackTableFromVector(received, table);
        if (fromParent) {
            node.CallSlot("the network callback \"ReceiveFromParent\"", slot, received);
        } else {
            node.CallSlot("the network callback \"ReceiveFromChild\"", slot, static_cast<SQInteger>(link),
                          received);
        }
    });
}

void NetworkNode::ReceiveUserAck(int link, std::uint32_t sequence) {
    // The function runs under lock_, so SendReliable cannot erase its entry and leave its stack
    // flag while the function stores to it.
    std::lock_guard lock(lock_);
    // Only the link the message went to can acknowledge it.
    const auto it = pending_.find({link, sequence});
    // An acknowledgement with no pending entry is ignored: a repeat, or one for a send that
    // already gave up.
    if (it != pending_.end() && it->second) it->second();
}

// --- sending ---

void NetworkNode::SendTo(int link, const std::uint8_t* data, std::size_t length) {
    const std::shared_ptr<ZQ4::IUDP>& transport = transport_;
    if (!transport) return;
    try {
        // Any link other than kParentLink is sent to the child with that index.
        if (link == kParentLink) {
            transport->SendToParent(data, static_cast<std::uint32_t>(length));
        } else {
            transport->SendToChild(static_cast<std::uint32_t>(link), data,
                                   static_cast<std::uint32_t>(length));
        }
    } catch (const std::exception& e) {
        platform::log::Write("network: sending a message failed: %s", e.what());
    }
}

std::uint32_t NetworkNode::NextSequence() {
    // Skips 0 when the counter wraps from 0xFFFFFFFF, because sequence 0 means unreliable.
    if (++sequence_ == 0) sequence_ = 1;
    return sequence_;
}

std::size_t NetworkNode::BuildUserMessage(std::uint32_t sequence, const Sqrat::Object& table) {
    if (sendBuffer_.size() < kSendBufferSize) return 0;
    // The table is packed after the header space, and the header is written only once packing
    // succeeded.
    const int packed = PackTable(table, sendBuffer_.data() + kMessageHeader,
                                 static_cast<int>(kSendBufferSize - kMessageHeader));
    if (packed <= 0) return 0;
    WriteHeader(MessageKind::UserMessage, sequence, sendBuffer_.data());
    return kMessageHeader + static_cast<std::size_t>(packed);
}

void NetworkNode::SendUnreliable(int link, const Sqrat::Object& table) {
    if (!transport_) return;
    // A child whose state is not 0 gets nothing.
    if (link != kParentLink && transport_->GetChildState(static_cast<std::uint32_t>(link)) != 0) return;
    const std::size_t length = BuildUserMessage(0, table);
    if (length == 0 || length >= kMessageLimit) return;
    SendTo(link, sendBuffer_.data(), length);
}

bool NetworkNode::SendReliable(int link, const Sqrat::Object& table) {
    if (!transport_) return false;
    const std::uint32_t sequence = NextSequence();
    const std::size_t length = BuildUserMessage(sequence, table);
    // What cannot be packed or sent fails at once instead of after every attempt.
    if (length == 0 || length >= kMessageLimit) return false;

    // Lives on this stack frame. The pending entry points at it and is erased under lock_ before
    // the function returns.
    std::atomic<bool> acknowledged{false};
    {
        std::lock_guard lock(lock_);
        pending_[{link, sequence}] = [&acknowledged] { acknowledged.store(true); };
    }
    platform::IClock& clock = platform::Clock();
    // The first copy goes out only after more than 128 ms. Copies then follow about every 129 ms,
    // so the 17th and last is at roughly 2.2 s.
    std::uint32_t last = platform::ProcessMs();
    int sends = 0;
    while (!acknowledged.load()) {
        const std::uint32_t now = platform::ProcessMs();
        // The signed difference stays correct when ProcessMs wraps around.
        if (static_cast<std::int32_t>(now - last) > kReliableIntervalMs) {
            last = now;
            SendTo(link, sendBuffer_.data(), length);
            if (++sends == kReliableSends) break;
        }
        clock.SleepForMs(1);
    }
    std::lock_guard lock(lock_);
    pending_.erase({link, sequence});
    // Read after the entry is gone, so an acknowledgement that arrived before the erase still
    // counts.
    return acknowledged.load();
}

void NetworkNode::SendWithReply(int link, const Sqrat::Object& table, const Sqrat::Object& closure) {
    if (!transport_) return;
    auto system = GetSystem();
    if (!system) return;
    const std::uint32_t sequence = NextSequence();
    const std::size_t length = BuildUserMessage(sequence, table);
    if (length == 0 || length >= kMessageLimit) {
        // A value that is not a table never calls back; a table that cannot be sent fails in the
        // next step.
        if (table.GetType() == OT_TABLE) {
            // The closure gets false in a later update step, never during this call.
            Post([closure](NetworkNode& node) {
                node.CallSlot("the reply closure of a network message", closure, false);
            });
        }
        return;
    }
    auto send = std::make_shared<ReplySend>();
    send->node = weakSelf_;
    send->link = link;
    send->sequence = sequence;
    // Copied out because later sends reuse sendBuffer_.
    send->message.assign(sendBuffer_.begin(), sendBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
    send->closure = closure;
    {
        std::lock_guard lock(lock_);
        pending_[{link, sequence}] = [acknowledged = send->acknowledged] { acknowledged->store(true); };
    }
    // The resend task decides the outcome in an update step, so the closure runs once, on the
    // game thread, and everything the task holds is released there.
    system->GetUpdateSignal().connect_extended(
        [send](const boost::signals2::connection& self) mutable {
            // The pointer is empty once the outcome was decided, so a late invocation only
            // disconnects.
            if (!send) {
                self.disconnect();
                return;
            }
            auto node = send->node.lock();
            if (!node) {
                self.disconnect();
                send.reset();
                return;
            }
            if (send->acknowledged->load()) {
                self.disconnect();
                // std::exchange empties the captured pointer, so ResolveReply's call is the last
                // use of the ReplySend.
                node->ResolveReply(std::exchange(send, nullptr), true);
                return;
            }
            // A copy goes out at runs 0, 8, …, 256, which is 33 copies. At runs 256 the count
            // becomes 257, which passes kReplySteps, and the send gives up with false.
            if (send->runs % kReplyEvery == 0)
                node->SendTo(send->link, send->message.data(), send->message.size());
            if (++send->runs > kReplySteps) {
                self.disconnect();
                node->ResolveReply(std::exchange(send, nullptr), false);
            }
        },
        boost::signals2::at_back);
}

void NetworkNode::ResolveReply(const std::shared_ptr<ReplySend>& send, bool result) {
    {
        std::lock_guard lock(lock_);
        // Erased first so no later acknowledgement can reach a function whose send is resolved.
        pending_.erase({send->link, send->sequence});
        // An acknowledgement that beat the give-up still counts: it was delivered.
        result = result || send->acknowledged->load();
    }
    // Called outside lock_, so the closure may send again, including another reply-carrying send.
    CallSlot("the reply closure of a network message", send->closure, result);
}

// --- the two roles ---

NetworkClient::~NetworkClient() {
    // Closing here, in the role's destructor, stops transport threads before the overrides they
    // call are destroyed.
    CloseTransport();
}

void NetworkClient::OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) {
    Dispatch(kParentLink, {data, length}, kClientFromParent);
}

void NetworkClient::OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data,
                                       std::uint32_t length) {
    // Indices of 65535 and above are dropped, matching ChildLinkOf's slot that never exists.
    if (childIndex >= 65535) return;
    Dispatch(static_cast<int>(childIndex), {data, length}, kClientFromChild);
}

bool NetworkClient::Init(SQInteger port, SQInteger childCount) {
    return InitNode(port, childCount, true);
}

std::uint32_t NetworkClient::GetInputDelay(SQInteger player) {
    return player == 0 ? GetParentDelay() : 0;
}

NetworkServer::~NetworkServer() {
    CloseTransport();
}

void NetworkServer::OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data,
                                       std::uint32_t length) {
    if (childIndex >= 65535) return;
    Dispatch(static_cast<int>(childIndex), {data, length}, kServerFromChild);
}

bool NetworkServer::Init(SQInteger port, SQInteger childCount) {
    return InitNode(port, childCount, false);
}

std::uint32_t NetworkServer::GetInputDelay(SQInteger player) {
    // Player p maps to child slot p - 1; for example, player 1 reads slot 0. A negative player
    // becomes -1, which ChildLinkOf turns into 65535.
    return player == 0 ? 0 : GetChildDelay(player > 0 ? player - 1 : -1);
}

}  // namespace Varnok
