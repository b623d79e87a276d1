// Reply-carrying messages both ways through a proxy that drops, duplicates, delays and reorders
// datagrams: every message reaches the other script exactly once and every sender learns it.
#include <gtest/gtest.h>

#include "net/session/tests/node_fixture.h"
#include "net/testing/udp_proxy.h"

namespace NetTest {
namespace {

class NodesThroughAProxy : public NodeFixture {
protected:
    NodesThroughAProxy() : NodeFixture(true) {}
    void SetUp() override {
        NodeFixture::SetUp();
        platform::SetClock(nullptr);  // real time: the proxy delays on it
    }
};

TEST_F(NodesThroughAProxy, FiveHundredReliableMessagesEachWayArriveOnce) {
    // The server has one child slot. atServer and atClient count how many times each n from 0 to
    // 499 arrives. reply tallies each send's outcome as acknowledged or failed.
    Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
        "server.Init(0, 1); client.Init(0, 0);"
        "atServer <- array(500, 0); atClient <- array(500, 0); acknowledged <- 0; failed <- 0;"
        "server.ReceiveFromChild = function(i, t) { ::atServer[t.n]++; };"
        "client.ReceiveFromParent = function(t) { ::atClient[t.n]++; };"
        "client.ConnectComplete = function(i, v, t) { note(\"complete\"); };"
        "function reply(ok) { if (ok) ::acknowledged++; else ::failed++; }"
        "function count(a, times) { local k = 0; foreach (x in a) if (x == times) k++; return k; }");
    ZQ4::NetTest::ProxyOptions options;
    // The proxy forwards to the server's socket, and the client connects to the proxy's port, so
    // every datagram both ways passes through it; the fixed seed makes the losses repeat.
    options.target = udps_.at(0)->LocalEndpoint();
    options.seed = 5;
    options.toTarget = {0.2, 0.1, 0.2, 0, 2};
    options.fromTarget = {0.2, 0.1, 0.2, 0, 2};
    ZQ4::NetTest::UdpProxy proxy(options);
    Run("client.Connect(\"127.0.0.1\", " + std::to_string(proxy.ListenEndpoint().port) + ", {});");
    ASSERT_TRUE(Pump([&] { return !notes_.empty(); }, 10'000));

    Run("for (local i = 0; i < 500; ++i) {"
        "  client.SendToParentAsync({n = i}, reply); server.SendToChildAsync(0, {n = i}, reply);"
        "}");
    // Waits until all 1000 sends, 500 each way, have reported back. A failed send would show in
    // failed, which must stay 0.
    ASSERT_TRUE(Pump([&] { return Global("acknowledged") + Global("failed") == 1000; }, 20'000));
    EXPECT_EQ(Global("failed"), 0);
    // count(a, 1) counts the values of n received exactly once, so "500 500" means no message was
    // lost or duplicated on either side.
    Run("note(count(atServer, 1) + \" \" + count(atClient, 1));");
    EXPECT_EQ(TakeNotes(), (Strings{"complete", "500 500"}));
}

}  // namespace
}  // namespace NetTest
