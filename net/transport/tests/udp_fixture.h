// A transport opened on a loopback port under a fake clock, a datagram harness playing its peers,
// and a recording sink. The ping thread moves only when the test steps the clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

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
