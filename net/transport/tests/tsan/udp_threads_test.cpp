// Two linked transports under a racing clock: pings, raw messages both ways, getters and Close
// from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/testing/recording_callback.h"
#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"
#include "platform/clock/clock.h"

namespace ZQ4 {
namespace {

using Kind = NetTest::NetEvent::Kind;

TEST(UdpThreads, PingsRawMessagesAndCloseRace) {
    // The fake clock starts at 1'000'000'000 ns and is installed before either transport exists,
    // so every transport thread reads it; it is cleared only after both transports are released.
    auto clock = std::make_shared<platform::FakeClock>(1'000'000'000);
    platform::SetClock(clock);
    NetTest::RecordingCallback parentEvents, childEvents;
    auto parent = UDP::Create();
    auto child = UDP::Create();
    parent->SetReceiveCallback(&parentEvents);
    child->SetReceiveCallback(&childEvents);
    ASSERT_TRUE(parent->Open(2, 0, nullptr));
    ASSERT_TRUE(child->Open(1, 0, nullptr));
    // Both ends of one link are set directly, child slot 0 with link id 9 on each side, so pings
    // and raw messages flow without any connect attempt.
    UDPTestAccess::LinkChild(*parent, 0, child->LocalEndpoint(), 9);
    UDPTestAccess::LinkParent(*child, parent->LocalEndpoint(), 9, 0);

    std::atomic<bool> stop{false};
    // Keeps the fake clock moving for the whole test, including across both Close calls, so ping
    // passes race the senders, the getters and Close; it stops only once both closers have joined.
    std::thread stepper([&] {
        while (!stop.load()) {
            clock->AdvanceMs(50);  // about ten ping passes per millisecond of real time
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Only the first byte is 1; the other 99 are zero.
    const std::uint8_t message[100] = {1};
    std::thread down([&] {
        for (int i = 0; i < 300; ++i) {
            parent->SendToAllChildren(message, sizeof message);
            // Slot 1 was never linked, so its state getter reads an unused slot while slot 0
            // carries traffic.
            parent->SendToChild(0, message, 10);
            (void)parent->GetChildDelay(0);
            (void)parent->GetChildState(1);
        }
    });
    std::thread up([&] {
        for (int i = 0; i < 300; ++i) {
            child->SendToParent(message, sizeof message);
            (void)child->GetParentDelay();
            (void)child->GetConnectState();
        }
    });
    down.join();
    up.join();
    // Checked only after both senders joined: at least one datagram got through in each direction
    // despite the racing clock.
    EXPECT_TRUE(childEvents.WaitFor(Kind::ReceiveFromParent));
    EXPECT_TRUE(parentEvents.WaitFor(Kind::ReceiveFromChild));

    // The two Close calls run at once, each while the other transport may still be sending to it.
    std::thread closeParent([&] { parent->Close(); });
    std::thread closeChild([&] { child->Close(); });
    closeParent.join();
    closeChild.join();
    stop.store(true);
    stepper.join();
    // Released before the clock is cleared, so no transport thread outlives the clock it reads.
    parent.reset();
    child.reset();
    platform::SetClock(nullptr);
}

}  // namespace
}  // namespace ZQ4
