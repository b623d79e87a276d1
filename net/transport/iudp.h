// ZQ4::IUDP, the datagram transport of network play, and ZQ4::IUDPReceiveCallback, its event
// sink. These two interfaces are all the network nodes see of the network.
//
// Threads: every operation of IUDP may be called from any thread between Open and Close, also
// from inside a callback (except Close). Callbacks come from the transport's receive thread, the
// ping thread (timeouts) or a connect thread (a failed attempt), never while the transport holds
// one of its locks. Data pointers handed to a callback are valid only during the call.
// Connect, Reconnect and Disconnect start and stop the connect thread: call them from one thread
// at a time (a callback may call them).
// A send that fails inside Disconnect, AcceptChild, RejectChild, DisconnectChild or a raw send
// throws std::system_error whose text begins with "send_to".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ZQ4 {

class IUDPReceiveCallback {
public:
    // A connect request was completely reassembled in slot childIndex; value is the request's
    // value word.
    virtual void OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                  std::uint32_t length) = 0;
    // A connected child left or missed 10 pings.
    virtual void OnDisconnectChild(std::uint32_t childIndex) = 0;
    // A raw message from a connected child.
    virtual void OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data, std::uint32_t length) = 0;
    // The accept answer arrived; childIndex is the index the parent gave this node.
    virtual void OnConnectComplete(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                   std::uint32_t length) = 0;
    // The reject answer arrived, or the attempt ran out (code 1, no data).
    virtual void OnConnectReject(std::uint32_t code, const std::uint8_t* data, std::uint32_t length) = 0;
    // The parent dropped this node or missed 10 pings.
    virtual void OnDisconnectParent() = 0;
    // A raw message from the parent.
    virtual void OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual ~IUDPReceiveCallback() = default;
};

// Made by ZQ4::UDP::Create and held in a shared pointer, which destroys it: the interface itself
// has no public destructor.
class IUDP {
public:
    // Binds the socket (port 0: a port the system picks), forms the packet tag from the name
    // (may be null), makes maxChildren free child slots and starts the receive and ping threads.
    // False when the socket cannot be made or bound.
    virtual bool Open(std::uint32_t maxChildren, std::uint16_t port, const char* name) = 0;
    // Leaves the parent, drops every child and stops the threads; only the first call does anything.
    // Never call it from a callback.
    virtual void Close() = 0;
    // Starts a connection attempt to host:port with this request (length 0xFFFF keeps the stored
    // one; host null keeps the target). False when the host does not resolve, resolves to this
    // node's own endpoint, or is null before any Connect named a target.
    virtual bool Connect(const char* host, std::uint16_t port, const void* request, std::uint16_t length) = 0;
    // The same with a request of any size: false for more than kMaxConnectRequest bytes, since
    // a length of 0xFFFF means "keep the stored request".
    static constexpr std::size_t kMaxConnectRequest = 65534;
    bool Connect(const char* host, std::uint16_t port, std::span<const std::uint8_t> request) {
        if (request.size() > kMaxConnectRequest) return false;
        return Connect(host, port, request.data(), static_cast<std::uint16_t>(request.size()));
    }
    // A new attempt to the same target with the stored request; nothing before a Connect named one.
    virtual void Reconnect() = 0;
    // Leaves the parent when connected.
    virtual void Disconnect() = 0;
    virtual std::uint32_t GetConnectState() = 0;
    // A raw message (under 1280 bytes) to a connected parent.
    virtual void SendToParent(const void* data, std::uint32_t length) = 0;
    // Answers the request in slot index; length -1 sends the stored answer again.
    virtual void AcceptChild(std::uint32_t index, std::uint32_t value, const void* reply, std::int32_t length) = 0;
    virtual void RejectChild(std::uint32_t index, std::uint32_t code, const void* reply, std::int32_t length) = 0;
    // Drops a connected child and tells it.
    virtual void DisconnectChild(std::uint32_t index, bool notify) = 0;
    // Raw messages (under 1280 bytes) to one or every connected child.
    virtual void SendToChild(std::uint32_t index, const void* data, std::uint32_t length) = 0;
    virtual void SendToAllChildren(const void* data, std::uint32_t length) = 0;
    // Slot state; Free (1) past the last slot.
    virtual std::uint32_t GetChildState(std::uint32_t index) = 0;
    // Averaged round trips in milliseconds; 0x0FFFFFFF before the first answer.
    virtual std::uint32_t GetParentDelay() = 0;
    // 0 past the last slot.
    virtual std::uint32_t GetChildDelay(std::uint32_t index) = 0;
    // The event sink; not owned, may be null.
    virtual void SetReceiveCallback(IUDPReceiveCallback* callback) = 0;

protected:
    ~IUDP() = default;
};

}  // namespace ZQ4
