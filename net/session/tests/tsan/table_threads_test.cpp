// A client and a server on loopback on the system clock write their tables in every update step
// and read each other's mirrors while the receive threads apply deltas and acknowledgements; then
// both nodes are released with deltas in flight.
#include <gtest/gtest.h>

#include "net/session/tests/table_fixture.h"

namespace NetTest {
namespace {

class TableThreads : public TableFixture {
protected:
    TableThreads() : TableFixture(true) {}
    void SetUp() override {
        TableFixture::SetUp();
        platform::SetClock(nullptr);
    }
};

TEST_F(TableThreads, WritesAndReadsRaceTheReceiveThreads) {
    Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
        "server.Init(0, 1); client.Init(0, 0); seen <- 0;"
        "client.ConnectComplete = function(i, v, t) { note(\"complete\"); };"
        "function churn(i) {"
        "  server.table_this[\"k\" + (i % 50)] <- i; client.table_this[\"k\" + (i % 50)] <- \"v\" + i;"
        "  if (client.table_parent.k0 != null) ::seen++;"
        "  if (server.table_child[0].k0 != null) ::seen++;"
        "}");
    Run("client.Connect(\"127.0.0.1\", " + std::to_string(udps_.at(0)->LocalEndpoint().port) + ", {});");
    for (int i = 0; i < 5000 && notes_.empty(); ++i) {
        system_->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(TakeNotes(), (Strings{"complete"}));
    // The churn goes on past its 400 steps until a mirror has shown the other side's writes, however
    // late the receive threads apply them; the limit only ends a churn no delta reaches.
    int seen = 0;
    for (int i = 0; i < 400 || (seen == 0 && i < 400 + 5000); ++i) {
        Run("churn(" + std::to_string(i) + ");");
        system_->Update();
        if (i % 4 == 0 || i >= 400) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = Sqrat::RootTable(v_).GetSlot("seen").Cast<int>();
    }
    EXPECT_GT(seen, 0);
    Run("server = null; client = null;");
    Steps(10);
}

}  // namespace
}  // namespace NetTest
