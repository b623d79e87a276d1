// Hostile and stray lockstep and stream messages: a peer claiming another player, indices and
// counts outside the session, spans past the streams, start chunks that disagree. None of them
// changes a session, a stream or a watcher, and none is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/session/tests/sync_fixture.h"

namespace {

using NetTest::SyncFixture;
using Varnok::InputFrames;
using Varnok::InputJoin;
using Varnok::StreamFrames;
using Varnok::StreamStart;
using Bytes = std::vector<std::uint8_t>;

// Renders the id and local index, then each player's count, position and word count, then each
// peer's acknowledged and confirmed ids. A missing session renders as "-;".
std::string Describe(const std::shared_ptr<Varnok::NetworkInputSession>& session) {
    if (!session) return "-;";
    std::string out = std::to_string(session->Id()) + "/" + std::to_string(session->LocalIndex()) + ":";
    for (unsigned i = 0; i < session->PlayerCount(); ++i) {
        const auto status = session->Recorder()->GetStatus(i);
        out += std::to_string(status->count) + "," + std::to_string(status->position) + "," +
               std::to_string(session->Recorder()->GetWords(i).size()) + " ";
    }
    for (std::size_t p = 0; p < session->PeerCount(); ++p) {
        out += "peer " + std::to_string(session->PeerAt(p).acknowledged.load()) + "," +
               std::to_string(session->PeerAt(p).confirmedId.load()) + " ";
    }
    return out + ";";
}

// Folds current and previous sessions, the stream (ignored id, chunks held, session) and the
// watching flag into one string. Any change to any of them changes the compared text.
std::string Describe(Varnok::NetworkNode& node) {
    Varnok::NodeSync& sync = node.Sync();
    std::string out = Describe(sync.Current()) + Describe(sync.Previous());
    if (const auto streaming = sync.Streaming()) {
        out += "stream " + std::to_string(streaming->IgnoredId()) + " " + std::to_string(streaming->ChunksHeld()) +
               " " + Describe(streaming->Session());
    }
    return out + (sync.Watching() ? " watching" : "");
}

template <class M>
Bytes Message(const M& m) {
    Bytes out;
    Varnok::Write(m, out);
    return out;
}

// Slices 600 filler bytes at 512 per index. Chunk(0, 2, 600) spans 0 to 512 and Chunk(1, 2, 600)
// spans 512 to 600. Chunk(2, 2, 600) starts at 1024, past the total, so its data is empty.
StreamStart Chunk(std::uint8_t index, std::uint8_t count, std::uint16_t total, std::uint8_t players = 2,
                  std::uint32_t id = 77) {
    static const std::vector<std::uint8_t> data(600, 0x5A);
    StreamStart m;
    m.playerCount = players;
    m.sessionId = id;
    m.chunkIndex = index;
    m.chunkCount = count;
    m.offset = static_cast<std::uint16_t>(index * 512);
    m.end = static_cast<std::uint16_t>(std::min<int>(m.offset + 512, total));
    m.total = total;
    m.data = std::span<const std::uint8_t>(data).subspan(0, m.end > m.offset ? m.end - m.offset : 0);
    return m;
}

TEST_F(SyncFixture, HostileMessagesChangeNothingAndGetNoAnswer) {
    // Fakes: 0 server s, 1 client c (slot 0), 2 spectator w (slot 1), 3 unjoined client c2,
    // 4 watcher w3 holding the first of two start chunks.
    Run("s <- varnok.NetworkServer(); s.Init(0, 2); c <- varnok.NetworkClient(); c.Init(0, 0);"
        "w <- varnok.NetworkClient(); w.Init(0, 0); c2 <- varnok.NetworkClient(); c2.Init(0, 0);"
        "w3 <- varnok.NetworkClient(); w3.Init(0, 0); sp <- []; cp <- []; wp <- [];"
        "s.BeginSyncInput(null, 2, false); c.BeginSyncInput(null, 2, false); s.BeginStreaming();"
        "w.BeginStreamingPlay(null, null); c2.BeginSyncInput(null, 2, false); w3.BeginStreamingPlay(null, null);");
    // c2 and w3 have no wire, so what they send is lost and they see only messages delivered
    // directly.
    Wire(0, 0, 1, Varnok::kParentLink);
    Wire(0, 1, 2, Varnok::kParentLink);
    // Twenty-four steps give the session acknowledged frames whose real counts the cases can
    // reuse.
    for (int step = 0; step < 24; ++step) {
        Run("Play(s, sp); Play(c, cp); Watch(w, wp);");
        Step();
    }
    // w3 gets the first of two chunks of session 77 and never the second, so it stays midway
    // through a start.
    Fake(4).Deliver(Varnok::kParentLink, Message(Chunk(0, 2, 600)));
    Steps(4);  // w3's request goes nowhere
    auto* s = Node<Varnok::NetworkServer>("s");
    auto* c = Node<Varnok::NetworkClient>("c");
    // Read once so that the hostile messages carry the live session's id and counts except where a
    // case alters them.
    const std::uint32_t id = s->Sync().Current()->Id();
    const std::uint32_t held = s->Sync().Current()->PeerAt(0).acknowledged.load();
    const std::uint32_t frames = s->Sync().Current()->Recorder()->GetStatus(1)->count;
    // An acknowledgement above 10 shows the lockstep session advanced before the cases run.
    ASSERT_GT(held, 10u);
    ASSERT_EQ(c->Sync().Current()->Id(), id);
    ASSERT_EQ(Node<Varnok::NetworkClient>("w")->Sync().Streaming()->SessionId(), id);

    // Each case names the fake it reaches and the link it arrives on; on the server, link 0 leads
    // to c and link 1 to w.
    const struct {
        const char* what;
        std::size_t node;
        int link;
        Bytes message;
    } cases[] = {
        {"frames of the server's own player from a child", 0, 0, Message(InputFrames{0, {}, id, {held, frames + 1}})},
        {"frames from slot 1 (player 2 of 2)", 0, 1, Message(InputFrames{2, {}, id, {held, 3}})},
        {"slot 1 claiming player 1", 0, 1, Message(InputFrames{1, {1, 1, 1, 1, 1}, id, {held, frames + 1}})},
        {"counts of three players", 0, 0, Message(InputFrames{1, {}, id, {held, frames + 1, 1}})},
        {"counts of one player", 0, 0, Message(InputFrames{1, {}, id, {held}})},
        {"session id 0", 0, 0, Message(InputFrames{1, {}, 0, {held, frames + 1}})},
        {"an unknown session", 0, 0, Message(InputFrames{1, {}, id + 5, {held, frames + 1}})},
        {"frames far past the stream", 0, 0, Message(InputFrames{1, {}, id, {held, 0xFFFFFFF0}})},
        {"a request of three players' frames", 0, 0, Message(Varnok::StreamRequest{id, 0, {1, 1, 1}})},
        {"a request of one player's frames", 0, 1, Message(Varnok::StreamRequest{id, 0, {1}})},
        {"a client's frames sent back to it", 1, Varnok::kParentLink,
         Message(InputFrames{1, {}, id, {frames, held + 1}})},
        {"join with an index past the players", 3, Varnok::kParentLink, Message(InputJoin{2, 5, 9})},
        {"join as the server's player", 3, Varnok::kParentLink, Message(InputJoin{2, 0, 9})},
        {"join with another player count", 3, Varnok::kParentLink, Message(InputJoin{3, 1, 9})},
        {"join with id 0", 3, Varnok::kParentLink, Message(InputJoin{2, 1, 0})},
        {"a chunk of another total", 4, Varnok::kParentLink, Message(Chunk(1, 2, 700))},
        {"a chunk of another count", 4, Varnok::kParentLink, Message(Chunk(1, 3, 1100))},
        {"a chunk of another player count", 4, Varnok::kParentLink, Message(Chunk(1, 2, 600, 1))},
        {"a chunk of three players", 4, Varnok::kParentLink, Message(Chunk(0, 2, 600, 3, 78))},
        {"a chunk past the count", 4, Varnok::kParentLink, Message(Chunk(2, 2, 600))},
        {"a chunk out of order", 4, Varnok::kParentLink, Message(Chunk(0, 2, 600))},
        {"a chunk of session 0", 4, Varnok::kParentLink, Message(Chunk(0, 2, 600, 2, 0))},
        {"frames for one player of two", 2, Varnok::kParentLink,
         Message(StreamFrames{1, id, {{frames, frames + 1, {1}}}})},
        {"frames past the stream's end", 2, Varnok::kParentLink,
         Message(StreamFrames{2, id, {{frames + 2, frames + 3, {1}}, {frames + 2, frames + 3, {1}}}})},
        {"frames of another session", 2, Varnok::kParentLink,
         Message(StreamFrames{2, id + 1, {{frames, frames + 1, {1}}, {frames, frames + 1, {1}}}})},
        {"StreamDone of another session", 2, Varnok::kParentLink, Message(Varnok::StreamDone{id + 1})},
        {"StreamDone before the start", 4, Varnok::kParentLink, Message(Varnok::StreamDone{77})},
        {"PlayerDropped", 0, 0, Message(Varnok::PlayerDropped{id, 0})},
    };
    // Covers the server and all four clients, so one comparison checks every node.
    const auto state = [&] {
        std::string out;
        out += Describe(*s) + "\n";
        for (const char* name : {"c", "w", "c2", "w3"}) out += Describe(*Node<Varnok::NetworkClient>(name)) + "\n";
        return out;
    };
    // Clears earlier sends so that the empty checks see only what a case provoked.
    for (auto& fake : fakes_) fake->ClearSends();
    const std::string before = state();
    // w3 shows ignored id 0, one chunk held, no stream session and a watch in progress.
    EXPECT_NE(before.find("stream 0 1 -; watching"), std::string::npos) << before;  // w3
    // Cases run in order on the same nodes, and each must leave the state equal to before. A send
    // on any fake counts as an answer.
    for (const auto& c : cases) {
        Fake(c.node).Deliver(c.link, c.message);
        EXPECT_EQ(state(), before) << c.what;
        for (std::size_t n = 0; n < fakes_.size(); ++n) EXPECT_TRUE(Fake(n).Sends().empty()) << c.what << " " << n;
    }
    // An update after all cases shows that none left work queued for a later step.
    Steps(1);  // nothing was posted either
    EXPECT_EQ(state(), before);
}

}  // namespace
