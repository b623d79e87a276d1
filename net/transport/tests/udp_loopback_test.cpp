// The transport on real loopback sockets: getters, raw messages, pings and delays, timeouts,
// Close, ports.
#include <gtest/gtest.h>

#include <thread>

#include "net/transport/tests/udp_fixture.h"

namespace ZQ4 {
namespace {

constexpr std::uint8_t kParentPong = 0, kParentPing = 5, kChildPing = 6, kDropped = 15, kLeave = 16, kParentData = 18, kChildData = 19;

using UdpLoopback = UdpFixture;

// With two slots, indexes 2 and 0xFFFFFFFF lie past the last slot and read state 1, like a free
// slot. The delay getter tells them apart: a free slot in range gives kNoDelay and one past the
// end gives 0. Before any pong the parent delay reads 268435455 and the connect state reads 1.
TEST_F(UdpLoopback, GettersPastTheLastSlotAndBeforeAPong) {
    Open(2, 1);
    EXPECT_EQ(udp_->GetConnectState(), 1u);
    EXPECT_EQ(udp_->GetParentDelay(), 268435455u);
    EXPECT_EQ(udp_->GetChildState(1), 1u);
    EXPECT_EQ(udp_->GetChildDelay(1), kNoDelay);
    EXPECT_EQ(udp_->GetChildState(2), 1u);
    EXPECT_EQ(udp_->GetChildDelay(2), 0u);
    EXPECT_EQ(udp_->GetChildState(0xFFFFFFFFu), 1u);
    // Open binds to the loopback address, and the port read back after binding is nonzero.
    EXPECT_EQ(Local().address, 0x7F000001u);
    EXPECT_NE(Local().port, 0);
}

// On every path a payload of 1279 bytes passes and one of 1280 is dropped. The child path adds one
// header byte, so 1279 bytes arrive as 1280 and the 7-byte broadcast as 8. The parent path adds
// two bytes, the type and the index from LinkParent, so 1279 bytes arrive as 1281.
TEST_F(UdpLoopback, RawMessagesUnder1280BytesBothWays) {
    Open(3, 3);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 100);
    UDPTestAccess::LinkChild(*udp_, 2, Peer(1), 102);
    UDPTestAccess::LinkParent(*udp_, Peer(2), 200, 5);
    std::vector<std::uint8_t> big(1280, 0x5A);

    udp_->SendToChild(0, big.data(), 1279);
    udp_->SendToChild(0, big.data(), 1280);  // too long: not sent
    udp_->SendToChild(1, big.data(), 10);    // a Free slot: not sent
    udp_->SendToChild(3, big.data(), 10);    // past the last slot
    udp_->SendToAllChildren(big.data(), 7);
    udp_->SendToAllChildren(big.data(), 1280);
    udp_->SendToParent(big.data(), 1279);
    udp_->SendToParent(big.data(), 1280);
    harness_->WaitQuiet();

    // Peer 0 sits in slot 0 and gets the direct send and the broadcast. Peer 1 sits in slot 2 and
    // gets only the broadcast, which shows the sends to slots 1 and 3 reached no one.
    const auto toChild0 = harness_->ReceivedOfType(0, kParentData);
    ASSERT_EQ(toChild0.size(), 2u);
    EXPECT_EQ(toChild0[0].bytes.size(), 1280u);
    EXPECT_EQ(toChild0[0].from, Local());
    EXPECT_EQ(toChild0[1].bytes.size(), 8u);
    EXPECT_EQ(harness_->ReceivedOfType(1, kParentData).size(), 1u);
    const auto toParent = harness_->ReceivedOfType(2, kChildData);
    ASSERT_EQ(toParent.size(), 1u);
    EXPECT_EQ(toParent[0].bytes.size(), 1281u);
    EXPECT_EQ(toParent[0].bytes[1], 5);  // the index the parent gave this node
    EXPECT_EQ(toParent[0].bytes[2], 0x5A);

    const std::uint8_t payload[] = {1, 2, 3};
    // Incoming data from peer 1 is reported with the slot that peer occupies, 2. The two events
    // come in the order they were sent.
    SendFrom(1, ChildData{2, payload});
    SendFrom(2, ParentData{payload});
    ASSERT_TRUE(events_.WaitFor(Kind::ReceiveFromChild));
    ASSERT_TRUE(events_.WaitFor(Kind::ReceiveFromParent));
    const auto ev = events_.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].index, 2u);
    EXPECT_EQ(ev[0].data, std::vector<std::uint8_t>(payload, payload + 3));
    EXPECT_EQ(ev[1].data, std::vector<std::uint8_t>(payload, payload + 3));
}

// Each delay is the running mean of the round trips between a ping and its pong on the fake clock.
// For the child that is 25, then (25+35)/2 = 30, then (25+35+90)/3 = 50. Each parent trip is one
// longer, giving 26, 31 and 51.
TEST_F(UdpLoopback, DelaysAreTheMeanOfRoundTripsFromPongs) {
    Open(1, 2);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 7);
    UDPTestAccess::LinkParent(*udp_, Peer(1), 8, 0);
    const std::uint32_t rtts[] = {25, 35, 90};
    for (std::size_t k = 0; k < 3; ++k) {
        // One pass: a ping to the child, a wait, a ping to the parent, a wait.
        Step();
        // WaitFor with a count waits for the k+1-th ping, so the clock advances only after that
        // ping has left and the trip is measured from it.
        ASSERT_TRUE(harness_->WaitFor(0, kParentPing, k + 1));
        clock_->AdvanceMs(rtts[k]);
        SendFrom(0, ChildPong{0, 7, 0});
        const std::uint32_t mean = (k == 0 ? 25 : k == 1 ? 30 : 50);
        EXPECT_TRUE(Eventually([&] { return udp_->GetChildDelay(0) == mean; })) << udp_->GetChildDelay(0);
        Step();
        ASSERT_TRUE(harness_->WaitFor(1, kChildPing, k + 1));
        clock_->AdvanceMs(rtts[k] + 1);
        SendFrom(1, ParentPong{8, 0});
        EXPECT_TRUE(Eventually([&] { return udp_->GetParentDelay() == mean + 1; })) << udp_->GetParentDelay();
    }
    // The ChildPing tells the parent this node's free slots: none free below it.
    const auto ping = ReadChildPing(harness_->ReceivedOfType(1, kChildPing).back().bytes);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->linkId, 8u);
    EXPECT_EQ(ping->freeSlots, 0u);
}

// Each pass is two Steps, the child's ping and then the parent's. With no answer the child slot
// reads linked through the ninth pass and free right after the tenth ping. Passes 11 and 12 send
// nothing more, so each side sees exactly ten pings and one disconnect callback.
TEST_F(UdpLoopback, SilentChildAndParentDroppedAfterTenPingsWithOneCallbackEach) {
    Open(2, 2);
    UDPTestAccess::LinkChild(*udp_, 1, Peer(0), 11);
    UDPTestAccess::LinkParent(*udp_, Peer(1), 12, 1);
    for (int pass = 1; pass <= 12; ++pass) {
        Step();  // after the child's ping
        if (pass <= 10) {
            EXPECT_EQ(udp_->GetChildState(1), pass < 10 ? 0u : 1u) << pass;
        }
        Step();  // after the parent's ping and the pass's last wait
    }
    harness_->WaitQuiet();
    EXPECT_EQ(harness_->ReceivedOfType(0, kParentPing).size(), 10u);
    EXPECT_EQ(harness_->ReceivedOfType(1, kChildPing).size(), 10u);
    EXPECT_EQ(events_.Count(Kind::DisconnectChild), 1u);
    EXPECT_EQ(events_.Count(Kind::DisconnectParent), 1u);
    // With its parent dropped the node reads connect state 1, the same value it reads before any
    // parent is linked.
    EXPECT_EQ(udp_->GetConnectState(), 1u);
}

// Step returns the wait before the next call: 1000 divided by (children counted at the pass start
// plus one), plus 1. That gives 1001 with no child and 1000/2 + 1 = 501 with one.
TEST_F(UdpLoopback, AnsweredLinksStayAndPassesSpreadOverASecond) {
    Open(2, 2);
    EXPECT_EQ(Step(), 1001u);  // idle passes
    EXPECT_EQ(Step(), 1001u);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 21);
    EXPECT_EQ(Step(), 1001u);  // the idle pass ends; the next one pings the child
    EXPECT_EQ(Step(), 1001u);  // it counted no child before: 1001 after the child ...
    EXPECT_EQ(Step(), 1001u);  // ... and at its end
    // Twelve answered pings go past the ten misses that drop a silent child. The child staying
    // linked shows that each ChildPing it sends resets its miss count.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(harness_->WaitFor(0, kParentPing, i + 2));
        SendFrom(0, ChildPing{0, 21, 0, 0, 0});  // the child speaks: its misses start again
        EXPECT_TRUE(harness_->WaitFor(0, kParentPong, i + 1));
        EXPECT_EQ(Step(), 501u);  // one child: 1000 / 2 + 1 after it and at the end
        EXPECT_EQ(Step(), 501u);
    }
    EXPECT_EQ(udp_->GetChildState(0), 0u);
    EXPECT_EQ(events_.Count(Kind::DisconnectChild), 0u);
}

// freeSlots counts only this node's own free slots. subtreeFree adds to it the subtree counts the
// children reported in their ChildPings (4 and 5), giving 1 + 4 + 5 = 10. The children's own
// free-slot fields (2 and 0) are not added.
TEST_F(UdpLoopback, ChildPingCountsFreeSlotsOfTheWholeSubtree) {
    Open(3, 3);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 60);
    UDPTestAccess::LinkChild(*udp_, 2, Peer(1), 62);
    UDPTestAccess::LinkParent(*udp_, Peer(2), 70, 4);
    SendFrom(0, ChildPing{0, 60, 2, 4, 0});
    SendFrom(1, ChildPing{2, 62, 0, 5, 0});
    ASSERT_TRUE(harness_->WaitFor(0, kParentPong));
    ASSERT_TRUE(harness_->WaitFor(1, kParentPong));
    // The parent ping goes out only on some passes, so Steps run, up to eight, until one reaches
    // peer 2.
    for (int i = 0; i < 8 && harness_->ReceivedOfType(2, kChildPing).empty(); ++i) Step();
    ASSERT_TRUE(harness_->WaitFor(2, kChildPing));
    const auto ping = ReadChildPing(harness_->ReceivedOfType(2, kChildPing)[0].bytes);
    ASSERT_TRUE(ping);
    // childIndex echoes the index given to LinkParent, and linkId echoes the parent link's id.
    EXPECT_EQ(ping->childIndex, 4);
    EXPECT_EQ(ping->linkId, 70u);
    EXPECT_EQ(ping->freeSlots, 1u);         // three slots, two Connected
    EXPECT_EQ(ping->subtreeFree, 1u + 4 + 5);  // plus what each child reported of its own subtree
}

// A Requesting slot reads state 2 through ten passes and then returns to free. This happens
// without any callback and without a message to the peer.
TEST_F(UdpLoopback, RequestingSlotFreedSilentlyAfterTenPasses) {
    Open(1, 1);
    UDPTestAccess::Child(*udp_, 0).Set(ChildState::Requesting);
    for (int pass = 1; pass <= 10; ++pass) {
        EXPECT_EQ(udp_->GetChildState(0), 2u) << pass;
        Step();
    }
    EXPECT_EQ(udp_->GetChildState(0), 1u);
    EXPECT_TRUE(events_.Events().empty());
    harness_->WaitQuiet(20);
    EXPECT_TRUE(harness_->Received(0).empty());
}

// The second Close and the later destruction add nothing. Each child gets exactly one Dropped
// carrying its link id. The parent gets one Leave with its link id and this node's index 2, and no
// callbacks fire.
TEST_F(UdpLoopback, CloseDropsChildrenAndLeavesTheParentOnce) {
    Open(4, 4);
    for (std::uint32_t i = 0; i < 3; ++i) UDPTestAccess::LinkChild(*udp_, i, Peer(i), 30 + i);
    UDPTestAccess::LinkParent(*udp_, Peer(3), 40, 2);
    udp_->Close();
    udp_->Close();
    EXPECT_EQ(udp_->GetChildState(0), 1u);  // the slots stay readable
    udp_.reset();
    harness_->WaitQuiet();
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto got = harness_->Received(i);
        ASSERT_EQ(got.size(), 1u) << i;
        const auto dropped = ReadDropped(got[0].bytes);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->linkId, 30 + i);
        EXPECT_EQ(dropped->notify, 1);  // this node has a parent of its own
    }
    const auto got = harness_->Received(3);
    ASSERT_EQ(got.size(), 1u);
    const auto leave = ReadLeave(got[0].bytes);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->linkId, 40u);
    EXPECT_EQ(leave->childIndex, 2);
    EXPECT_TRUE(events_.Events().empty());
}

// A message goes out only for a linked slot or parent. No parent, a free slot, a slot past the end
// and the slot already dropped by the first call all send nothing, which leaves a single Dropped
// at peer 0.
TEST_F(UdpLoopback, DisconnectAndDisconnectChildSendOnlyForConnectedLinks) {
    Open(2, 2);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 50);
    udp_->Disconnect();  // no parent: nothing
    udp_->DisconnectChild(1, true);
    udp_->DisconnectChild(2, true);  // past the last slot
    udp_->DisconnectChild(0, true);
    udp_->DisconnectChild(0, true);
    harness_->WaitQuiet();
    const auto got = harness_->Received(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ReadDropped(got[0].bytes)->notify, 0);  // no parent of its own
    EXPECT_EQ(udp_->GetChildState(0), 1u);
}

// A failed send inside a caller's operation reaches the caller as std::system_error, whose message
// starts with "send_to". The same holds for the broadcast, the Dropped sent by DisconnectChild and
// both parent-side sends.
TEST_F(UdpLoopback, SendErrorsOfCallerOperationsReachTheCaller) {
    Open(1, 1);
    const Endpoint broadcast = Endpoint::IPv4(0xFFFFFFFFu, 9);  // refused without SO_BROADCAST
    UDPTestAccess::LinkChild(*udp_, 0, broadcast, 1);
    const std::uint8_t b = 0;
    try {
        udp_->SendToChild(0, &b, 1);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("send_to", 0), 0u) << e.what();
    }
    EXPECT_THROW(udp_->SendToAllChildren(&b, 1), std::system_error);
    EXPECT_THROW(udp_->DisconnectChild(0, false), std::system_error);
    UDPTestAccess::LinkParent(*udp_, broadcast, 2, 0);
    EXPECT_THROW(udp_->SendToParent(&b, 1), std::system_error);
    EXPECT_THROW(udp_->Disconnect(), std::system_error);
}

// Port 0 lets the system pick a free port, so two transports get different ports, both on
// loopback. Opening on a port that is already bound returns false, and the slots still read free
// afterwards.
TEST(UdpPorts, PortZeroGivesDistinctPortsAndAUsedPortFails) {
    auto a = UDP::Create();
    auto b = UDP::Create();
    ASSERT_TRUE(a->Open(1, 0, nullptr));
    ASSERT_TRUE(b->Open(1, 0, "named"));
    EXPECT_NE(a->LocalEndpoint().port, 0);
    EXPECT_NE(a->LocalEndpoint().port, b->LocalEndpoint().port);
    EXPECT_EQ(a->LocalEndpoint(), Endpoint::Loopback(a->LocalEndpoint().port));

    auto c = UDP::Create();
    EXPECT_FALSE(c->Open(1, a->LocalEndpoint().port, nullptr));
    EXPECT_EQ(c->GetChildState(0), 1u);
    c.reset();  // destroying a transport that never opened
    a->Close();
    b.reset();  // destruction closes
}

}  // namespace
}  // namespace ZQ4
