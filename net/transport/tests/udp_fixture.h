// A transport opened on a loopback port under a fake clock, a datagram harness playing its peers,
// and a recording sink (the ping thread moves only when the test steps the clock); and transports
// on the system clock that answer requests, for tests between real nodes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/datagram_harness.h"
#include "net/testing/recording_callback.h"
#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"
#include "platform/clock/clock.h"

namespace ZQ4 {

// Polls a condition a transport thread makes true (real time, up to 5 s).
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// n bytes that differ from their neighbours and between seeds.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return out;
}

// One transport on the system clock with its recording sink.
struct Node {
    explicit Node(std::uint32_t maxChildren, const char* name = nullptr) : udp(UDP::Create()) {
        udp->SetReceiveCallback(&events);
        EXPECT_TRUE(udp->Open(maxChildren, 0, name));
    }
    ~Node() { udp->Close(); }
    // Answers every request with this decision.
    void Answer(bool accept, std::uint32_t valueOrCode, std::vector<std::uint8_t> reply) {
        events.SetHook([this, accept, valueOrCode, reply](const NetTest::NetEvent& e) {
            if (e.kind != NetTest::NetEvent::Kind::ConnectRequest) return;
            if (accept)
                udp->AcceptChild(e.index, valueOrCode, reply.data(), static_cast<std::int32_t>(reply.size()));
            else
                udp->RejectChild(e.index, valueOrCode, reply.data(), static_cast<std::int32_t>(reply.size()));
        });
    }
    bool ConnectTo(const Node& parent, const std::vector<std::uint8_t>& request) {
        return udp->Connect("127.0.0.1", parent.udp->LocalEndpoint().port, request);
    }
    // The same for a parent on another host.
    bool ConnectTo(const std::string& host, const Node& parent, const std::vector<std::uint8_t>& request) {
        return udp->Connect(host.c_str(), parent.udp->LocalEndpoint().port, request);
    }
    NetTest::RecordingCallback events;
    std::shared_ptr<UDP> udp;
};

class UdpFixture : public ::testing::Test {
protected:
    using Kind = NetTest::NetEvent::Kind;

    void SetUp() override {
        clock_ = std::make_shared<platform::FakeClock>(1'000'000'000);
        platform::SetClock(clock_);
    }
    void TearDown() override {
        if (udp_) udp_->Close();
        udp_.reset();
        platform::SetClock(nullptr);
    }

    // Opens the transport and waits for its ping thread's first (idle) wait.
    void Open(std::uint32_t maxChildren, std::size_t harnessSockets) {
        harness_ = std::make_unique<NetTest::DatagramHarness>(harnessSockets);
        udp_ = UDP::Create();
        udp_->SetReceiveCallback(&events_);
        ASSERT_TRUE(udp_->Open(maxChildren, 0, nullptr));
        ASSERT_TRUE(clock_->WaitForPendingWait());
    }
    Endpoint Peer(std::size_t socket) const { return harness_->EndpointOf(socket); }
    Endpoint Local() const { return udp_->LocalEndpoint(); }
    // Lets the ping thread run to its next wait; returns the milliseconds the clock moved.
    std::uint64_t Step() {
        const std::uint64_t before = clock_->NowNs();
        const std::uint64_t deadline = clock_->AdvanceToNextWait();
        EXPECT_NE(deadline, 0u) << "the ping thread stopped waiting";
        EXPECT_TRUE(clock_->WaitForPendingWait());
        return (deadline - before) / 1'000'000u;
    }
    // Sends from a harness socket to the transport.
    template <class D>
    void SendFrom(std::size_t socket, const D& datagram) {
        ASSERT_TRUE(harness_->Send(socket, Local(), Encode(datagram)));
    }

    std::shared_ptr<platform::FakeClock> clock_;
    std::unique_ptr<NetTest::DatagramHarness> harness_;
    NetTest::RecordingCallback events_;
    std::shared_ptr<UDP> udp_;
};

}  // namespace ZQ4
