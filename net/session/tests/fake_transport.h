// A transport without a network for the node's tests and fuzz target: it records what the node
// sends, plays received messages into the node, and can acknowledge reliable user messages the
// moment they are sent (as a peer that answers at once).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "net/session/network_message.h"
#include "net/session/session_hooks.h"
#include "net/transport/iudp.h"

namespace NetTest {

class FakeTransport final : public ZQ4::IUDP {
public:
    struct Sent {
        int link;  // Varnok::kParentLink or a child index
        std::vector<std::uint8_t> bytes;
    };

    bool Open(std::uint32_t maxChildren, std::uint16_t, const char*) override {
        children_ = maxChildren;
        return true;
    }
    void Close() override { closed_ = true; }
    bool Connect(const char*, std::uint16_t, const void*, std::uint16_t) override { return true; }
    void Reconnect() override {}
    void Disconnect() override {}
    std::uint32_t GetConnectState() override { return connectState_; }
    // The parent link's state: 1 (not connecting) unless a test connects it (0).
    void SetConnectState(std::uint32_t state) { connectState_ = state; }
    void SendToParent(const void* data, std::uint32_t length) override {
        Record(Varnok::kParentLink, data, length);
    }
    void AcceptChild(std::uint32_t, std::uint32_t, const void*, std::int32_t) override {}
    void RejectChild(std::uint32_t, std::uint32_t, const void*, std::int32_t) override {}
    void DisconnectChild(std::uint32_t, bool) override {}
    void SendToChild(std::uint32_t index, const void* data, std::uint32_t length) override {
        if (index < children_) Record(static_cast<int>(index), data, length);
    }
    void SendToAllChildren(const void* data, std::uint32_t length) override {
        for (std::uint32_t i = 0; i < children_; ++i) Record(static_cast<int>(i), data, length);
    }
    std::uint32_t GetChildState(std::uint32_t index) override { return index < children_ ? 0 : 1; }
    std::uint32_t GetParentDelay() override { return 21; }
    std::uint32_t GetChildDelay(std::uint32_t index) override { return index < children_ ? 30 + index : 0; }
    void SetReceiveCallback(ZQ4::IUDPReceiveCallback* callback) override { callback_ = callback; }

    // A connect request arriving for child slot `index`, as the receive thread would hand it over.
    void RequestConnect(std::uint32_t index, std::uint32_t value) {
        if (callback_ != nullptr) callback_->OnConnectRequest(index, value, nullptr, 0);
    }
    // A message arriving from a link, as the receive thread would hand it over.
    void Deliver(int link, std::span<const std::uint8_t> bytes) {
        if (callback_ == nullptr) return;
        const auto length = static_cast<std::uint32_t>(bytes.size());
        if (link == Varnok::kParentLink) {
            callback_->OnReceiveFromParent(bytes.data(), length);
        } else {
            callback_->OnReceiveFromChild(static_cast<std::uint32_t>(link), bytes.data(), length);
        }
    }
    // Every reliable user message sent is acknowledged at once from the link it went to.
    void AcknowledgeAtOnce(bool on) { acknowledge_ = on; }

    std::vector<Sent> Sends() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<Sent> SendsOfKind(Varnok::MessageKind kind) {
        std::vector<Sent> out;
        for (Sent& s : Sends())
            if (!s.bytes.empty() && s.bytes[0] == static_cast<std::uint8_t>(kind))
                out.push_back(std::move(s));
        return out;
    }
    void ClearSends() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    bool Closed() const { return closed_; }
    ZQ4::IUDPReceiveCallback* Callback() const { return callback_; }

private:
    void Record(int link, const void* data, std::uint32_t length) {
        if (length >= Varnok::kMessageLimit) return;  // the real transport sends nothing this long
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({link, std::vector<std::uint8_t>(bytes, bytes + length)});
        }
        if (!acknowledge_) return;
        const auto m = Varnok::ReadUserMessage({bytes, length});
        if (!m || m->sequence == 0) return;
        std::vector<std::uint8_t> ack;
        Varnok::Write(Varnok::UserAck{m->sequence}, ack);
        Deliver(link, ack);
    }

    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::uint32_t children_ = 0;
    bool closed_ = false;
    bool acknowledge_ = false;
    std::atomic<std::uint32_t> connectState_{1};
    ZQ4::IUDPReceiveCallback* callback_ = nullptr;
};

// Table hooks without table objects: "Init" gets no source and no mirrors. Tests and fuzz
// targets derive from it to see what reaches ApplyDelta and SourceChanged.
struct TablesWithoutObjects : Varnok::INetworkTables {
    std::pair<Sqrat::Object, std::shared_ptr<Varnok::NetworkTableSrc>> CreateSource(
        Varnok::NetworkNode&) override {
        return {};
    }
    std::pair<Sqrat::Object, std::shared_ptr<Varnok::NetworkTableDst>> CreateMirror(
        Varnok::NetworkNode&) override {
        return {};
    }
    void SourceChanged(Varnok::NetworkNode&) override {}
};

// Splits a fuzz input into messages, each as (route byte, length byte, bytes): the length is the
// length byte times 8 plus the route's top three bits, cut to what is left.
template <class F>
void ForEachRoutedMessage(const std::uint8_t* data, std::size_t size, F&& f) {
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::uint8_t route = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] * 8u + (route >> 5), size - at - 2);
        f(route, std::span<const std::uint8_t>(data + at + 2, length));
        at += 2 + length;
    }
}

}  // namespace NetTest
