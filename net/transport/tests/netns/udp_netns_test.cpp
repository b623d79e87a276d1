// Making links between hosts: each node in its own network namespace on one bridge, so peers see
// each other's real addresses rather than 127.0.0.1.
#include <gtest/gtest.h>

#include <optional>

#include "net/testing/netns_hosts.h"
#include "net/transport/tests/udp_fixture.h"

namespace ZQ4 {
namespace {

using Kind = NetTest::NetEvent::Kind;

Endpoint HostEndpoint(std::size_t host, std::uint16_t port) { return Endpoint::IPv4(static_cast<std::uint32_t>(0x0AC90000u + host + 1), port); }

// Server (host 0, one slot) and its first child (host 1) each take one newcomer; the second
// newcomer (host 2) is introduced to the child, redirected by the server and connects there.
TEST(UdpNetns, AFullNodeSendsANewcomerToItsChildOnAnotherHost) {
    if (const std::string missing = NetTest::HostsMissing(3); !missing.empty()) GTEST_SKIP() << missing;
    std::optional<Node> server, first, second;
    {
        NetTest::InHost in(0);
        server.emplace(1);
    }
    {
        NetTest::InHost in(1);
        first.emplace(1);
    }
    {
        NetTest::InHost in(2);
        second.emplace(1);
    }
    ASSERT_EQ(NetTest::HostAddress(0), "10.201.0.1");
    const auto reply = Bytes(1025, 3);
    server->Answer(true, 7, reply);
    first->Answer(true, 8, reply);
    const auto firstRequest = Bytes(1025, 1), secondRequest = Bytes(1025, 2);
    ASSERT_TRUE(first->ConnectTo(NetTest::HostAddress(0), *server, firstRequest));
    ASSERT_TRUE(first->events.WaitFor(Kind::ConnectComplete));
    const Endpoint firstAt = HostEndpoint(1, first->udp->LocalEndpoint().port);
    EXPECT_EQ(UDPTestAccess::Child(*server->udp, 0).GetEndpoint(), firstAt);

    ASSERT_TRUE(second->ConnectTo(NetTest::HostAddress(0), *server, secondRequest));
    ASSERT_TRUE(second->events.WaitFor(Kind::ConnectComplete));
    const auto done = second->events.Events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, 8u);  // the child's answer
    EXPECT_EQ(done[0].data, reply);
    EXPECT_EQ(UDPTestAccess::Parent(*second->udp).GetEndpoint(), firstAt);
    EXPECT_EQ(UDPTestAccess::Child(*first->udp, 0).GetEndpoint(), HostEndpoint(2, second->udp->LocalEndpoint().port));
    const auto requests = first->events.Events();
    ASSERT_EQ(requests.size(), 2u);  // its own answer, then the newcomer's request
    EXPECT_EQ(requests[1].kind, Kind::ConnectRequest);
    EXPECT_EQ(requests[1].data, secondRequest);
    EXPECT_EQ(server->events.Count(Kind::ConnectRequest), 1u);

    const std::uint8_t hello[] = {1, 2, 3};
    second->udp->SendToParent(hello, sizeof hello);
    ASSERT_TRUE(first->events.WaitFor(Kind::ReceiveFromChild));
}

}  // namespace
}  // namespace ZQ4
