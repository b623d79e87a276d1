// A server, a client playing a two-player lockstep session with it and a spectator watching the
// server's stream, on loopback on the system clock: the game thread steps all three while the
// receive threads take frames, joins, chunks and requests; then all three are released with
// traffic in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/session/tests/sync_fixture.h"

namespace NetTest {
namespace {

class SyncThreads : public SyncFixture {
protected:
    SyncThreads() : SyncFixture(true) {}
    void SetUp() override {
        SyncFixture::SetUp();
        platform::SetClock(nullptr);
    }
    template <class Pred>
    bool Pump(Pred done, const char* frame = "") {
        for (int i = 0; i < 8000; ++i) {
            Run(frame);
            system_->Update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    int Count(const char* expression) {
        Run(std::string("__count <- ") + expression + ";");
        return Sqrat::RootTable(v_).GetSlot("__count").Cast<int>();
    }
};

TEST_F(SyncThreads, ServerClientAndSpectatorRaceTheReceiveThreads) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 2); c <- varnok.NetworkClient(); c.Init(0, 0);"
        "w <- varnok.NetworkClient(); w.Init(0, 0); sl <- varnok.InputSingle(); cl <- varnok.InputSingle();"
        "sp <- []; cp <- []; wp <- []; frame <- 0; joined <- 0;"
        "c.ConnectComplete = function(i, v, t) { ::joined++; };"
        "w.ConnectComplete = function(i, v, t) { ::joined++; };");
    const std::string port = std::to_string(udps_.at(0)->LocalEndpoint().port);
    Run("c.Connect(\"127.0.0.1\", " + port + ", {});");
    ASSERT_TRUE(Pump([&] { return Count("joined") == 1; }));
    Run("w.Connect(\"127.0.0.1\", " + port + ", {});");
    ASSERT_TRUE(Pump([&] { return Count("joined") == 2; }));
    Run("s.BeginSyncInput(sl, 2, false); c.BeginSyncInput(cl, 2, false); s.BeginStreaming();"
        "w.BeginStreamingPlay(null, null);");
    const char* frame =
        "++frame; sl.x = frame % 3 - 1; cl.b0 = frame % 2; Play(s, sp); Play(c, cp); Watch(w, wp);";
    ASSERT_TRUE(Pump([&] { return Count("wp.len()") >= 40; }, frame));
    Run("local n = wp.len(); if (cp.len() < n) n = cp.len(); local same = true;"
        "for (local i = 0; i < n; ++i) same = same && sp[i] == cp[i] && sp[i] == wp[i];"
        "note(same.tostring());");
    EXPECT_EQ(TakeNotes(), (Strings{"true"}));
    Run(frame);
    Steps(1);
    Run("s = null; c = null; w = null;");
    Steps(10);
}

}  // namespace
}  // namespace NetTest
