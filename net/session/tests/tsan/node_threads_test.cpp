// A connected client and server on loopback on the system clock: the game thread sends plain,
// reliable and reply-carrying messages both ways while the receive threads deliver messages and
// acknowledgements; then both nodes are released with traffic in flight.
#include <gtest/gtest.h>

#include "net/session/tests/node_fixture.h"

namespace NetTest {
namespace {

class NodeThreads : public NodeFixture {
protected:
    NodeThreads() : NodeFixture(true) {}
    void SetUp() override {
        NodeFixture::SetUp();
        platform::SetClock(nullptr);
    }
    template <class Pred>
    bool Pump(Pred done) {
        for (int i = 0; i < 5000; ++i) {
            system_->Update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

TEST_F(NodeThreads, SendsAndReceivesRaceTheTransportThreads) {
    Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
        "server.Init(0, 1); client.Init(0, 0); got <- 0; replies <- 0;"
        "server.ReceiveFromChild = function(i, t) { ::got++; };"
        "client.ReceiveFromParent = function(t) { ::got++; };"
        "client.ConnectComplete = function(i, v, t) { note(\"complete\"); };"
        "function reply(ok) { if (ok) ::replies++; }");
    Run("client.Connect(\"127.0.0.1\", " + std::to_string(udps_.at(0)->LocalEndpoint().port) + ", {});");
    ASSERT_TRUE(Pump([&] { return !notes_.empty(); }));
    Run("for (local i = 0; i < 20; ++i) {"
        "  client.SendToParent({n = i}); server.SendToChild(0, {n = i});"
        "  client.SendToParentAsync({n = i}, reply); server.SendToChildAsync(0, {n = i}, reply);"
        "}"
        "note(client.SendToParentSync({n = 1}) + \" \" + server.SendToChildSync(0, {n = 2}));");
    auto count = [&](const char* name) { return Sqrat::RootTable(v_).GetSlot(name).Cast<int>(); };
    ASSERT_TRUE(Pump([&] { return count("replies") == 40; }));
    EXPECT_GE(count("got"), 42);
    EXPECT_EQ(TakeNotes(), (Strings{"complete", "true true"}));

    Run("for (local i = 0; i < 20; ++i) { client.SendToParentAsync({n = i}, reply); client.SendToParent({n = "
        "i}); }");
    Steps(1);
    Run("server = null; client = null;");
    Steps(10);
}

}  // namespace
}  // namespace NetTest
