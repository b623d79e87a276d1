// ZQ4::NetTest::RecordingCallback: a transport event sink that records every event, for tests
// that wait for what a transport reported.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "net/transport/iudp.h"

namespace ZQ4::NetTest {

struct NetEvent {
    enum class Kind {
        ConnectRequest,
        DisconnectChild,
        ReceiveFromChild,
        ConnectComplete,
        ConnectReject,
        DisconnectParent,
        ReceiveFromParent,
    };
    Kind kind;
    std::uint32_t index = 0;  // child index, where the event has one
    std::uint32_t value = 0;  // value or reject code
    std::vector<std::uint8_t> data;
};

class RecordingCallback final : public IUDPReceiveCallback {
public:
    void OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                          std::uint32_t length) override;
    void OnDisconnectChild(std::uint32_t childIndex) override;
    void OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data, std::uint32_t length) override;
    void OnConnectComplete(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                           std::uint32_t length) override;
    void OnConnectReject(std::uint32_t code, const std::uint8_t* data, std::uint32_t length) override;
    void OnDisconnectParent() override;
    void OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) override;

    std::vector<NetEvent> Events();
    std::size_t Count(NetEvent::Kind kind);
    // Blocks (real time) until `count` events of `kind` were recorded; false on timeout.
    bool WaitFor(NetEvent::Kind kind, std::size_t count = 1, std::uint32_t timeoutMs = 5000);
    void Clear();
    // Called (on the transport's thread, after recording) for every event.
    void SetHook(std::function<void(const NetEvent&)> hook);

private:
    void Record(NetEvent event);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetEvent> events_;
    std::function<void(const NetEvent&)> hook_;
};

}  // namespace ZQ4::NetTest
