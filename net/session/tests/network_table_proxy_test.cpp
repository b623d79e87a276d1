// Three nodes on loopback, one client behind a proxy that drops, duplicates, delays and reorders
// datagrams: every node writes its table at random, and afterwards every mirror equals the table
// it copies.
#include <gtest/gtest.h>

#include <random>

#include "net/session/tests/table_fixture.h"
#include "net/testing/udp_proxy.h"

namespace NetTest {
namespace {

class TablesThroughAProxy : public TableFixture {
protected:
    TablesThroughAProxy() : TableFixture(true) {}
    void SetUp() override {
        TableFixture::SetUp();
        platform::SetClock(nullptr);  // real time: the proxy delays on it
    }
};

TEST_F(TablesThroughAProxy, MirrorsOfThreeNodesWritingAtRandomConverge) {
    // A spare slot: a node gives its last free slot only to a newcomer that proved it hears other
    // peers, and the proxy passes back only the server's datagrams, so the far client would get
    // the second of two slots only when its handshake beat the near client's acceptance.
    Run("server <- varnok.NetworkServer(); near <- varnok.NetworkClient(); far <- varnok.NetworkClient();"
        "server.Init(0, 3); near.Init(0, 0); far.Init(0, 0); nearSlot <- -1; farSlot <- -1;"
        "near.ConnectComplete = function(i, v, t) { ::nearSlot = i; };"
        "far.ConnectComplete = function(i, v, t) { ::farSlot = i; };"
        "nodes <- [server, near, far];"
        "function write(n, k, v) { nodes[n].table_this[k] <- v; }");
    ZQ4::NetTest::ProxyOptions options;
    options.target = udps_.at(0)->LocalEndpoint();
    options.seed = 7;
    options.toTarget = {0.2, 0.1, 0.2, 0, 20};
    options.fromTarget = {0.2, 0.1, 0.2, 0, 20};
    ZQ4::NetTest::UdpProxy proxy(options);
    Run("near.Connect(\"127.0.0.1\", " + std::to_string(udps_.at(0)->LocalEndpoint().port) + ", {});"
        "far.Connect(\"127.0.0.1\", " + std::to_string(proxy.ListenEndpoint().port) + ", {});");
    ASSERT_TRUE(Pump([&] { return Global("nearSlot") >= 0 && Global("farSlot") >= 0; }, 10'000));

    // Random writes of every type over 40 keys per node, a few per update step.
    std::mt19937 random(11);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 300; ++step) {
        std::string script;
        for (int w = pick(4); w > 0; --w) {
            const std::string key = "\"k" + std::to_string(pick(40)) + "\"";
            std::string value;
            switch (pick(4)) {
                case 0: value = std::to_string(pick(1000) - 500); break;
                case 1: value = std::to_string(pick(1000)) + ".5"; break;
                case 2: value = pick(2) ? "true" : "false"; break;
                default: value = "\"" + std::string(static_cast<std::size_t>(pick(200)), 'a' + pick(26)) + "\"";
            }
            script += "write(" + std::to_string(pick(3)) + ", " + key + ", " + value + ");";
        }
        Run(script);
        system_->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    auto* server = Node<Varnok::NetworkServer>("server");
    auto* near = Node<Varnok::NetworkClient>("near");
    auto* far = Node<Varnok::NetworkClient>("far");
    auto* nearAtServer = server->Link(Global("nearSlot"));
    auto* farAtServer = server->Link(Global("farSlot"));
    auto converged = [&] {
        const auto table = server->TableSource()->WireEntries();
        return near->ParentLink().mirror->Entries() == table && far->ParentLink().mirror->Entries() == table &&
               nearAtServer->mirror->Entries() == near->TableSource()->WireEntries() &&
               farAtServer->mirror->Entries() == far->TableSource()->WireEntries();
    };
    EXPECT_TRUE(Pump(converged, 15'000));
    EXPECT_GT(server->TableSource()->WireEntries().size(), 30u);
}

}  // namespace
}  // namespace NetTest
