// Dispatch of received messages: every kind on every link of both roles, whole, cut short,
// too long and on a link that does not take it. Only whole messages of a kind the link takes
// reach the table and lockstep hooks, the acknowledgements and the scripts.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "net/session/network_message.h"
#include "net/session/tests/node_fixture.h"

namespace NetTest {
namespace {

using Varnok::kParentLink;
using Varnok::MessageKind;

struct RecordingTables final : TablesWithoutObjects {
    // Reports the value of applies, so a test can make a delta count as refused; the
    // acknowledgement test relies on a false result sending no TableAck.
    bool ApplyDelta(Varnok::NetworkNode&, int, std::uint32_t, std::span<const std::uint8_t>) override {
        std::lock_guard lock(mutex);
        ++calls;
        return applies;
    }
    void SourceChanged(Varnok::NetworkNode&) override {
        std::lock_guard lock(mutex);
        ++changed;
    }
    // Reads the counter under the same mutex the hooks take. The Effects snapshot and the other
    // tests read calls only through here.
    int Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    int calls = 0, changed = 0;
    bool applies = true;
};

// Counts every message handed to the lockstep hook. A kind counts as acting on a link if this
// count, the table counters, the sends, the notes or the versions change.
struct RecordingSync final : Varnok::INetworkSync {
    void OnMessage(Varnok::NetworkNode&, int, std::span<const std::uint8_t>) override {
        std::lock_guard lock(mutex);
        ++calls;
    }
    int Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    int calls = 0;
};

class Dispatch : public NodeFixture {
protected:
    // The hooks are installed before the fixture starts and cleared only after it tears down, so
    // every node the tests create sees them.
    void SetUp() override {
        Varnok::SetNetworkTables(tables_);
        Varnok::SetNetworkSync(sync_);
        NodeFixture::SetUp();
        // Both nodes get two child slots, so child links 0 and 1 exist and slots 2 and 7 do not.
        // Each receive handler adds one note, so a user message shows up as notes_ growing. The
        // server has no parent handler.
        Run("c <- varnok.NetworkClient(); c.Init(0, 2); s <- varnok.NetworkServer(); s.Init(0, 2);"
            "c.ReceiveFromParent = function(t) { note(\"parent\"); };"
            "c.ReceiveFromChild = function(i, t) { note(\"child\"); };"
            "s.ReceiveFromChild = function(i, t) { note(\"child\"); };");
    }
    void TearDown() override {
        NodeFixture::TearDown();
        Varnok::SetNetworkTables(nullptr);
        Varnok::SetNetworkSync(nullptr);
    }

    // A whole message of the kind; keys differ from call to call so that effects show.
    std::vector<std::uint8_t> Whole(int kind) {
        // key_ starts at 100 and is incremented first, so the first message carries 101. Each call
        // gets a new key, so repeating an acknowledgement or delta of one kind still changes a
        // version or a call count.
        const std::uint32_t key = ++key_;
        std::vector<std::uint8_t> out;
        const std::uint8_t data[3] = {1, 2, 3};
        switch (kind) {
            case 0:
                Varnok::Write(Varnok::TableAck{key}, out);
                break;
            case 1:
                Varnok::Write(Varnok::TableDelta{key, data}, out);
                break;
            case 4:
                Varnok::Write(Varnok::InputJoin{2, 1, key}, out);
                break;
            case 7:
                Varnok::Write(Varnok::InputFrames{0, {}, key, {5, 6}}, out);
                break;
            case 9:
                Varnok::Write(Varnok::PlayerDropped{key, 0}, out);
                break;
            case 10:
                Varnok::Write(Varnok::StreamRequest{key, 0, {3, 4}}, out);
                break;
            case 11:
                Varnok::Write(Varnok::StreamStart{1, key, 0, 1, 0, 3, 3, data}, out);
                break;
            case 12:
                Varnok::Write(Varnok::StreamFrames{1, key, {{4, 6, {1, 2}}}}, out);
                break;
            case 13:
                Varnok::Write(Varnok::StreamDone{key}, out);
                break;
            case 14:
                out = UserMessage(key, 1);
                break;
            case 15:
                Varnok::Write(Varnok::UserAck{key}, out);
                break;
            // Kinds with no writer here, for example 2, 3, 16 or 255, become 8 bytes: the kind
            // byte followed by zeros. No route lists them in acts, so they must never have an
            // effect.
            default:
                out.assign(8, 0);
                out[0] = static_cast<std::uint8_t>(kind);
        }
        return out;
    }

    // Everything a message could have caused so far.
    struct Effects {
        // A snapshot of every counter a message could move. The defaulted == compares all five
        // fields, so a change in any one of them counts as an effect.
        int tables, sync;
        std::size_t sends, notes;
        std::uint32_t versions;
        bool operator==(const Effects&) const = default;
    };
    Effects Now(Varnok::NetworkNode* node) {
        // Versions are summed over the parent link and child links 0 and 1, so an acknowledgement
        // raising any single link still changes the total.
        std::uint32_t versions = node->ParentLink().acknowledgedVersion.load();
        for (int i = 0; i < 2; ++i) versions += node->Link(i)->acknowledgedVersion.load();
        std::size_t sends = 0;
        for (auto& f : fakes_) sends += f->Sends().size();
        return {tables_->Calls(), sync_->Calls(), sends, notes_.size(), versions};
    }

    std::shared_ptr<RecordingTables> tables_ = std::make_shared<RecordingTables>();
    std::shared_ptr<RecordingSync> sync_ = std::make_shared<RecordingSync>();
    std::uint32_t key_ = 100;
};

TEST_F(Dispatch, OnlyWholeMessagesOfAKindTheLinkTakesHaveAnEffect) {
    struct Route {
        const char* what;
        const char* node;
        int link;
        std::set<int> acts;  // kinds with a visible effect on this link (9 is taken but ignored)
    } routes[] = {
        {"client from its parent", "c", kParentLink, {0, 1, 4, 7, 11, 12, 13, 14}},
        {"client from a child", "c", 1, {0, 1, 10, 14}},
        {"server from a child", "s", 0, {0, 1, 7, 10, 14}},
        {"client from a slot it does not have", "c", 2, {}},
        {"server from a slot it does not have", "s", 7, {}},
    };
    // Kinds past 15, up to 255, check that unknown kind bytes are dropped rather than routed.
    const std::vector<int> kinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 128, 200, 255};
    for (const Route& r : routes) {
        // The first letter of the node name picks the client or the server. fakes_ index 0 is
        // paired with c and index 1 with s.
        Varnok::NetworkNode* node = r.node[0] == 'c'
                                        ? static_cast<Varnok::NetworkNode*>(Node<Varnok::NetworkClient>("c"))
                                        : Node<Varnok::NetworkServer>("s");
        FakeTransport& fake = *fakes_.at(r.node[0] == 'c' ? 0 : 1);
        for (int kind : kinds) {
            SCOPED_TRACE(testing::Message() << r.what << ", kind " << kind);
            const std::vector<std::uint8_t> whole = Whole(kind);
            // Cut short and one byte too long; kinds 1 and 14 may be any length from 8 bytes.
            std::vector<std::vector<std::uint8_t>> broken = {
                {}, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 7)};
            // For fixed-length kinds, one byte short and one byte long are added. Kinds 1 and 14
            // get only the empty and 7-byte forms, since longer prefixes of them are still valid
            // lengths.
            if (kind != 1 && kind != 14) {
                broken.push_back(std::vector<std::uint8_t>(whole.begin(), whole.end() - 1));
                broken.push_back(whole);
                broken.back().push_back(0);
            }
            for (const auto& bytes : broken) {
                const Effects before = Now(node);
                fake.Deliver(r.link, bytes);
                Steps(1);
                // Each broken form, after one update step, must leave every counter exactly as it
                // was.
                EXPECT_EQ(Now(node), before) << bytes.size() << " bytes";
            }
            const Effects before = Now(node);
            fake.Deliver(r.link, whole);
            Steps(1);
            // The whole message must have an effect exactly when its kind is listed for this
            // route; kind 9 is taken but is expected to change nothing.
            EXPECT_EQ(Now(node) != before, r.acts.contains(kind)) << "the whole message";
        }
    }
}

// changed counts SourceChanged calls, which this test treats as replication starting. A null
// closure and a closure returning false must leave it unchanged. A true result counts once, even
// when the closure clears s.ConnectRequest itself.
TEST_F(Dispatch, OnlyAScriptsAcceptanceStartsReplicationEvenIfTheClosureClearsItsSlot) {
    struct Case {
        const char* closure;
        int changed;
    } cases[] = {
        {"null", 0},
        {"function(i, v, req, rep) { return true; }", 1},
        {"function(i, v, req, rep) { ::s.ConnectRequest = null; return true; }", 1},
        {"function(i, v, req, rep) { return false; }", 0},
    };
    FakeTransport& server = *fakes_.at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closure);
        Run(std::string("s.ConnectRequest = ") + c.closure + ";");
        // The counter runs on across cases, so each case checks only its own difference.
        const int before = tables_->changed;
        server.RequestConnect(0, 0);
        Steps(1);
        EXPECT_EQ(tables_->changed - before, c.changed);
    }
}

// Each message breaks one rule: a range, an entry count, a 24-word limit or a 512-byte limit. It
// must fail IsWellFormed and never reach the lockstep hook.
TEST_F(Dispatch, MalformedStreamMessagesAreDropped) {
    const std::uint8_t data[4] = {1, 2, 3, 4};
    std::vector<std::vector<std::uint8_t>> cases;
    auto add = [&](auto message) {
        cases.emplace_back();
        Varnok::Write(message, cases.back());
    };
    add(Varnok::StreamStart{1, 5, 0, 1, 3, 2, 3, {}});    // end before offset
    add(Varnok::StreamStart{1, 5, 0, 1, 0, 4, 3, data});  // end past total
    add(Varnok::StreamStart{1, 5, 0, 1, 0, 3, 3, data});  // more bytes than end - offset
    add(Varnok::StreamFrames{2, 5, {{0, 1, {7}}}});       // fewer entries than players
    add(Varnok::StreamFrames{1, 5, {{3, 2, {}}}});        // end before first
    add(Varnok::StreamFrames{1, 5, {{0, 25, std::vector<std::uint16_t>(25)}}});  // over 24 words
    std::vector<std::uint8_t> chunk(600, 1);
    // 513 of the buffer's 600 bytes, one past the 512-byte limit.
    add(Varnok::StreamStart{1, 5, 0, 1, 0, 513, 513, {chunk.data(), 513}});  // over 512 bytes
    for (const auto& bytes : cases) {
        SCOPED_TRACE(cases.size());
        EXPECT_FALSE(Varnok::IsWellFormed(bytes));
        fakes_[0]->Deliver(kParentLink, bytes);
    }
    EXPECT_EQ(sync_->Calls(), 0);
}

// The delta goes to the server's child link 1. While applies is false, no acknowledgement is sent.
// Once it applies, exactly one TableAck goes back on link 1, carrying the delta's own version.
// Calls() of 2 shows that both deliveries reached ApplyDelta.
TEST_F(Dispatch, ATableDeltaIsAcknowledgedOnItsLinkOnlyWhenApplied) {
    std::vector<std::uint8_t> delta;
    const std::uint8_t bytes[2] = {9, 9};
    Varnok::Write(Varnok::TableDelta{0x01020304, bytes}, delta);
    tables_->applies = false;
    fakes_[1]->Deliver(1, delta);
    EXPECT_TRUE(fakes_[1]->SendsOfKind(MessageKind::TableAck).empty());
    tables_->applies = true;
    fakes_[1]->Deliver(1, delta);
    const auto acks = fakes_[1]->SendsOfKind(MessageKind::TableAck);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].link, 1);
    EXPECT_EQ(Varnok::ReadTableAck(acks[0].bytes)->version, 0x01020304u);
    EXPECT_EQ(tables_->Calls(), 2);
}

}  // namespace
}  // namespace NetTest
