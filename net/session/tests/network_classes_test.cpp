// "NetworkClient" and "NetworkServer" from scripts: connect requests answered by the server's
// closure between real loopback transports, failed attempts, getters, "Init" and its arguments.
#include <gtest/gtest.h>

#include "net/session/tests/node_fixture.h"

namespace NetTest {
namespace {

// Runs the node fixture with real loopback transports; `Port` gives the local port of the
// transport at that index in `udps_` (and throws if there is none).
class LoopbackNodes : public NodeFixture {
protected:
    LoopbackNodes() : NodeFixture(true) {}
    std::string Port(std::size_t transport) {
        return std::to_string(udps_.at(transport)->LocalEndpoint().port);
    }
};

// Each case installs a server closure, connects with `{name = "alice"}` and expects the server's
// notes followed by the one note of the client's outcome.
TEST_F(LoopbackNodes, ConnectRequestsAreAnsweredByTheServersClosure) {
    struct Case {
        const char* what;
        const char* serverSetup;
        Strings serverNotes;
        std::string clientNote;
    } cases[] = {
        {"no closure accepts with an empty reply", "", {}, "complete 0 0 "},
        {"a closure returning nothing rejects with code 0 and its reply",
         "server.ConnectRequest = function(i, v, req, rep) { note(\"request \" + i + \" \" + v + \" \" + "
         "text(req));"
         " rep.why <- \"full\"; }",
         {"request 0 0 name=alice;"},
         "reject 0 why=full;"},
        {"a closure returning true accepts with its reply",
         "server.ConnectRequest = function(i, v, req, rep) { rep.seat <- 3; return true; }",
         {},
         "complete 0 0 seat=3;"},
        {"a failing closure rejects",
         "server.ConnectRequest = function(i, v, req, rep) { throw \"no\"; }",
         {},
         "reject 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first makes index 0 the transport of this case's `server.Init`, which runs
        // before `client.Init`, so `Port(0)` is the server's port.
        udps_.clear();
        Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
            "server.Init(0, 2); client.Init(0, 0);"
            "client.ConnectComplete = function(i, v, t) { note(\"complete \" + i + \" \" + v + \" \" + "
            "text(t)); };"
            "client.ConnectReject = function(c, t) { note(\"reject \" + c + \" \" + text(t)); };");
        Run(c.serverSetup);
        Run("if (!client.Connect(\"127.0.0.1\", " + Port(0) +
            ", {name = \"alice\"})) note(\"connect failed\");");
        // Waits until there is one note more than the server is expected to write, which is the
        // client's complete or reject note.
        ASSERT_TRUE(RunUntil([&] { return notes_.size() > c.serverNotes.size(); }, 3, 40'000));
        Strings expected = c.serverNotes;
        expected.push_back(c.clientNote);
        EXPECT_EQ(TakeNotes(), expected);
        // Releases both nodes so that the next case starts with new ones.
        Run("server = null; client = null;");
    }
}

// With `Init(0, 0)` the server has no child slot, so the client's attempt times out as a reject
// with code 1 and an empty reply table.
TEST_F(LoopbackNodes, AnUnansweredClientGetsCodeOneAndAnEmptyTable) {
    // A server without child slots answers nobody.
    Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
        "server.Init(0, 0); client.Init(0, 0);"
        "client.ConnectReject = function(c, t) { note(\"reject \" + c + \" \" + text(t)); };");
    // The client reports state 1 before connecting, and `Connect` still returns true because it
    // only starts the attempt.
    Run("note(client.GetConnectState() + \" \" + client.Connect(\"127.0.0.1\", " + Port(0) +
        ", {name = \"bob\"}));");
    const std::uint64_t start = clock_->NowNs();
    ASSERT_TRUE(RunUntil([&] { return notes_.size() > 1; }, 3, 40'000));
    EXPECT_EQ(TakeNotes(), (Strings{"1 true", "reject 1 "}));
    // The elapsed fixture clock time in ms (ns divided by 1,000,000) must exceed 33,000, so the
    // reject comes from the wait running out.
    EXPECT_GT((clock_->NowNs() - start) / 1'000'000u, 33'000u);
}

TEST_F(LoopbackNodes, UserMessagesBetweenConnectedNodesAndARelease) {
    Run("server <- varnok.NetworkServer(); client <- varnok.NetworkClient();"
        "server.Init(0, 1); client.Init(0, 0);"
        "server.ReceiveFromChild = function(i, t) { note(\"child \" + i + \" \" + text(t)); };"
        "client.ReceiveFromParent = function(t) { note(\"parent \" + text(t)); };"
        "client.ConnectComplete = function(i, v, t) { note(\"complete\"); };");
    Run("client.Connect(\"127.0.0.1\", " + Port(0) + ", {});");
    ASSERT_TRUE(RunUntil([&] { return !notes_.empty(); }, 3, 40'000));
    TakeNotes();
    // The server has one child slot, so `SendToChild(1, ...)` reaches nobody and only two notes
    // arrive.
    Run("client.SendToParent({n = 1}); server.SendToChild(0, {n = 2}); server.SendToChild(1, {n = 3});");
    ASSERT_TRUE(RunUntil([&] { return notes_.size() >= 2; }, 2, 10'000, 5)) << testing::PrintToString(notes_);
    Strings notes = TakeNotes();
    // Sorted because the order in which the two sides' callbacks run is not fixed.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (Strings{"child 0 n=1;", "parent n=2;"}));

    // Messages in flight and tasks posted for a node that is released reach no script.
    Run("for (local i = 0; i < 50; ++i) client.SendToParent({n = i});");
    Run("server = null;");
    // Steps, a short real sleep and more steps give the fifty in-flight messages time to arrive;
    // no note may appear.
    Steps(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Steps(5);
    EXPECT_EQ(TakeNotes(), Strings{});
}

class Nodes : public NodeFixture {};

// Before `Init` there is no transport: the getters give state 1 and zero delays, sends and
// `Connect` give false, and `fakes_` stays empty.
TEST_F(Nodes, GettersStatesAndInitArguments) {
    Run("c <- varnok.NetworkClient(); s <- varnok.NetworkServer();"
        "note(c.GetConnectState() + \" \" + c.GetParentDelay() + \" \" + c.GetChildDelay(0) + \" \" +"
        "     c.GetInputDelay(0) + \" \" + s.GetInputDelay(1) + \" \" + s.GetChildDelay(0));"
        "note(c.Connect(\"127.0.0.1\", 5000, {}) + \" \" + c.SendToParentSync({n = 1}) + \" \" +"
        "     s.SendToChildSync(0, {n = 1}));"
        "c.Reconnect(); c.SendToParent({}); c.SendToParentAsync({}, function(ok) { note(\"never\"); });");
    EXPECT_EQ(TakeNotes(), (Strings{"1 0 0 0 0 0", "false false false"}));
    EXPECT_TRUE(fakes_.empty());

    // After `Init` the fake transport's delays appear: a client's input delay 0 is its parent
    // delay 21, and a server's input delay i is child i-1's delay 30 + (i-1), so index 3 gives 32
    // and index 0, 4 and -7 give 0.
    Run("note(c.Init(0, 2) + \" \" + s.Init(0, 3));"
        "note(c.GetConnectState() + \" \" + c.GetInputDelay(0) + \" \" + c.GetInputDelay(1) + \" \" +"
        "     s.GetInputDelay(0) + \" \" + s.GetInputDelay(1) + \" \" + s.GetInputDelay(3) + \" \" +"
        "     s.GetInputDelay(4) + \" \" + s.GetInputDelay(-7) + \" \" + c.GetChildDelay(1));"
        "note(c.EndSyncInput() + \" \" + s.EndSyncInput() + \" \" + c.SyncInput() + \" \" + s.SyncInput() +"
        "     \" \" + c.BeginStreaming() + \" \" + c.StreamingPlay());"
        "note(type(c.table_child) + \" \" + c.table_child.len() + \" \" + s.table_child.len());");
    // The server's `SyncInput` is true without a session while the client's is false;
    // `table_child` has one entry per child slot given to `Init`.
    EXPECT_EQ(TakeNotes(), (Strings{"true true", "1 21 0 0 30 32 0 0 31", "true true false true false false",
                                    "array 2 3"}));
    ASSERT_EQ(fakes_.size(), 2u);

    // A second "Init" closes the first transport and makes a new one.
    Run("note(c.Init(0, 1).tostring()); note(c.table_child.len().tostring());");
    EXPECT_EQ(TakeNotes(), (Strings{"true", "1"}));
    ASSERT_EQ(fakes_.size(), 3u);
    // `fakes_[1]` is the server's, so the client's replacement is `fakes_[2]`; the replaced one is
    // closed with its callback removed.
    EXPECT_TRUE(fakes_[0]->Closed());
    EXPECT_EQ(fakes_[0]->Callback(), nullptr);
    EXPECT_EQ(fakes_[2]->Callback(), Node<Varnok::NetworkClient>("c"));

    // Out-of-range ports and child counts are refused before anything changes.
    Run("note(c.Init(-1, 1) + \" \" + c.Init(65536, 1) + \" \" + c.Init(0, 256) + \" \" + c.Init(0, -1) + \" "
        "\" +"
        "     c.Init(65535, 255) + \" \" + c.Connect(\"127.0.0.1\", 70000, {}));");
    EXPECT_EQ(TakeNotes(), (Strings{"false false false false true false"}));
    EXPECT_EQ(fakes_.size(), 4u);

    // Script variables hold what scripts write; the server has no parent side.
    Run("c.table_this = 5; c.ConnectRequest = 7; note(c.table_this + \" \" + c.ConnectRequest);"
        "note((\"SendToParent\" in s) + \" \" + (\"Connect\" in s) + \" \" + (\"Connect\" in c));");
    EXPECT_EQ(TakeNotes(), (Strings{"5 7", "false false true"}));

    // Binding errors for a missing argument and a wrong argument type reach the script as errors.
    EXPECT_NE(RunError("c.Init(0);").find("wrong number of parameters"), std::string::npos);
    EXPECT_NE(RunError("c.Init(\"x\", 1);").find("wrong type"), std::string::npos);
}

}  // namespace
}  // namespace NetTest
