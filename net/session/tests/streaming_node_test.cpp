// Spectator streaming on the script classes: publishing, chunk requests, frames, StreamDone and
// the catch-up rule of "StreamingPlay", between nodes on wired fake transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/packed_table.h"
#include "engine/input_sound/input_recorder_class.h"
#include "net/session/tests/sync_fixture.h"

namespace {

using NetTest::FakeTransport;
using NetTest::SyncFixture;
using Strings = std::vector<std::string>;
using Varnok::MessageKind;

// Fakes are numbered in order of Init, so the server is fake 0, w is fake 1 and w2 is fake 2. Each
// spectator reaches the server through its parent link.
class Streaming : public SyncFixture {
protected:
    // Server s (one player, local device sl) streaming to spectators w (slot 0) and w2 (slot 1).
    void MakeNodes() {
        // The server begins a one-player lockstep session on sl before any test publishes it. sp
        // and wp are the logs that Play and Watch append frames to.
        Run("s <- varnok.NetworkServer(); s.Init(0, 2); w <- varnok.NetworkClient(); w.Init(0, 0);"
            "w2 <- varnok.NetworkClient(); w2.Init(0, 0); sl <- varnok.InputSingle(); sp <- []; wp <- [];"
            "s.BeginSyncInput(sl, 1, false);");
        // Server link 0 leads to w and link 1 to w2, which is how relays tell the spectators apart
        // by s.link.
        Wire(0, 0, 1, Varnok::kParentLink);
        Wire(0, 1, 2, Varnok::kParentLink);
    }
    // The callbacks note "<node> start" and "<node> done", so tests read the order of those events
    // from TakeNotes.
    void Watch(const char* node) {
        Run(std::string(node) + ".BeginStreamingPlay(function() { note(\"" + node + " start\"); }, "
                                 "function() { note(\"" + node + " done\"); });");
    }
    // A userdata payload string whose table packs to exactly `packed` bytes.
    std::string PayloadPackingTo(std::size_t packed) {
        // A fixed seed makes the payload the same on every run; each character is one of 90
        // printable ones from '!' onward.
        std::uint32_t seed = 12345;
        std::string text;
        for (std::size_t length = 1; length < 4 * packed; ++length) {
            seed = seed * 1103515245u + 12345u;
            text += static_cast<char>('!' + (seed >> 16) % 90);
            if (length < packed) continue;  // shorter text packs to fewer bytes
            Sqrat::Table t(v_);
            t.SetValue("d", text);
            std::vector<std::uint8_t> out;
            // Returns the first text whose packed size equals the target, trying lengths up to
            // four times the target.
            if (Varnok::PackTableToVector(t, out) == static_cast<int>(packed)) return text;
        }
        ADD_FAILURE() << "no payload packs to " << packed;
        return text;
    }
    // Messages of a kind that went over a relay, by sending node.
    struct Seen {
        std::size_t from;
        std::vector<std::uint8_t> bytes;
    };
    // Every message is kept and delivered; the ones whose first byte is the given kind are also
    // collected with their sender.
    std::vector<Seen> StepSeeing(MessageKind kind) {
        Steps(1);
        std::vector<Seen> seen;
        Relay([&](std::size_t from, const FakeTransport::Sent& s) {
            if (s.bytes[0] == static_cast<std::uint8_t>(kind)) seen.push_back({from, s.bytes});
            return true;
        });
        return seen;
    }
};

// With 512-byte chunks, 1025 packed bytes split into 512, 512 and 1, so three chunks are requested
// at steps 4, 8 and 12.
TEST_F(Streaming, A1025ByteStartTravelsAsThreeChunksAskedForEveryFourthStep) {
    MakeNodes();
    Sqrat::RootTable(v_).SetValue("payload", PayloadPackingTo(1025));
    Run("s.recorder.userdata = {d = payload}; note(s.BeginStreaming().tostring());");
    Watch("w");
    std::vector<std::string> requests, chunks;
    for (int step = 1; step <= 13; ++step) {
        Run("note(\"play \" + w.StreamingPlay());");
        Steps(1);
        Relay([&](std::size_t from, const FakeTransport::Sent& s) {
            // From the watcher the test counts kind 10 as a request, with byte 8 as the chunk
            // index asked for. From the server it parses kind 11 as a StreamStart chunk.
            if (from == 1 && s.bytes[0] == 10)
                requests.push_back(std::to_string(step) + ":" + std::to_string(s.bytes[8]));
            if (from == 0 && s.bytes[0] == 11) {
                const auto m = Varnok::ReadStreamStart(s.bytes);
                chunks.push_back(std::to_string(m->chunkIndex) + "/" + std::to_string(m->chunkCount) + " " +
                                 std::to_string(m->data.size()));
            }
            return true;
        });
    }
    EXPECT_EQ(requests, (Strings{"4:0", "8:1", "12:2"}));
    EXPECT_EQ(chunks, (Strings{"0/3 512", "1/3 512", "2/3 1"}));
    Strings expected{"true"};
    // StreamingPlay stays false on all 13 steps; the start callback follows every play note.
    for (int i = 0; i < 13; ++i) expected.push_back("play false");
    expected.push_back("w start");
    EXPECT_EQ(TakeNotes(), expected);
    // Checks that the start data arrived whole, that there is one device for the one player, and
    // that the watcher's recorder is its own object.
    Run("note((w.recorder.userdata.d == payload) + \" \" + w.device.len() + \" \" + (w.recorder != s.recorder));");
    EXPECT_EQ(TakeNotes(), (Strings{"true 1 true"}));

    // A request for a chunk past the count is answered with chunk 0.
    std::vector<std::uint8_t> request;
    // Chunk 9 of a three-chunk start, delivered straight to the server on w's link.
    Varnok::Write(Varnok::StreamRequest{0, 9, {}}, request);
    Fake(0).Deliver(1, request);
    const auto answer = Fake(0).SendsOfKind(MessageKind::StreamStart);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Varnok::ReadStreamStart(answer[0].bytes)->chunkIndex, 0);
}

TEST_F(Streaming, TheSpectatorPlaysTheSourcesFramesAndANewSessionEndsItWithStreamDone) {
    MakeNodes();
    Run("s.BeginStreaming();");
    Watch("w");
    for (int step = 0; step < 40; ++step) {
        // x cycles through -1, 0 and 1, so a frame mismatch between source and watcher would show.
        Run("sl.x = " + std::to_string(step % 3 - 1) + "; Play(s, sp); Watch(w, wp);");
        Step();
    }
    // The watcher lags the source, so its frames are compared with the matching prefix of sp, and
    // more than 20 must exist.
    Run("local same = wp.len() > 20; for (local i = 0; i < wp.len(); ++i) same = same && wp[i] == sp[i];"
        "note(same.tostring());");
    EXPECT_EQ(TakeNotes(), (Strings{"w start", "true"}));

    // The source starts its next session and publishes it: the watcher's next frame request gets
    // StreamDone for the old id.
    auto& watched = Native<Varnok::InputRecorder>("w.recorder");
    Run("s.BeginSyncInput(sl, 1, false); s.BeginStreaming();");
    std::vector<std::size_t> done;
    for (int step = 0; step < 12; ++step) {
        for (const auto& seen : StepSeeing(MessageKind::StreamDone)) done.push_back(seen.from);
    }
    EXPECT_EQ(done, (std::vector<std::size_t>{0}));
    EXPECT_EQ(TakeNotes(), (Strings{"w done"}));
    EXPECT_TRUE(watched.GetStatus(0)->stopped);
    EXPECT_TRUE(Fake(1).Sends().empty());  // the watch task ended
}

TEST_F(Streaming, ASpectatorFortyFramesBehindStepsSixteenTimesAnUpdateThenOnce) {
    MakeNodes();
    Run("s.BeginStreaming();");
    Watch("w");
    for (int step = 0; step < 13; ++step) Step();
    EXPECT_EQ(TakeNotes(), (Strings{"w start"}));
    auto& recorder = Native<Varnok::InputRecorder>("w.recorder");
    for (int i = 0; i < 40; ++i) recorder.AppendFrame(0, 1);
    std::vector<int> steps;
    for (int update = 0; update < 5; ++update) {
        Run("note(Watch(w, wp).tostring());");
        steps.push_back(std::stoi(TakeNotes().at(0)));
    }
    // The first two calls play 16 frames each, 32 of the 40; after that each call plays one.
    EXPECT_EQ(steps, (std::vector<int>{16, 16, 1, 1, 1}));
}

TEST_F(Streaming, EndStreamingGivesStreamDoneToASpectatorHoldingEverythingAndFramesToOneLackingThem) {
    MakeNodes();
    Run("s.BeginStreaming();");
    Watch("w");
    for (int step = 0; step < 24; ++step) {
        Run("Play(s, sp);");
        Step();
    }
    // w has watched since the start and already holds everything; w2 begins watching only now.
    Run("s.EndStreaming();");
    TakeNotes();
    Watch("w2");
    std::vector<std::string> answers;
    for (int step = 0; step < 24; ++step) {
        Steps(1);
        Relay([&](std::size_t from, const FakeTransport::Sent& s) {
            // Link 0 leads to w and link 1 to w2; the test labels kind 12 as frames and kind 13 as
            // done.
            if (from == 0 && (s.bytes[0] == 12 || s.bytes[0] == 13))
                answers.push_back(std::string(s.link == 0 ? "w " : "w2 ") + (s.bytes[0] == 12 ? "frames" : "done"));
            return true;
        });
    }
    // w held every frame: done at once; w2 first takes the frames it lacks.
    ASSERT_GE(answers.size(), 3u);
    EXPECT_EQ(answers.front(), "w done");
    EXPECT_EQ(answers[1], "w2 frames");
    EXPECT_EQ(answers.back(), "w2 done");
    Run("note(sp.len() + \" \" + w2.recorder.IsFinished(0));");
    const Strings notes = TakeNotes();
    EXPECT_EQ(notes.front(), "w done");
    EXPECT_NE(std::find(notes.begin(), notes.end(), "w2 start"), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "w2 done"), notes.end());
    // Equal counts show that the frames w2 lacked arrived before its StreamDone.
    EXPECT_EQ(Native<Varnok::InputRecorder>("w2.recorder").GetStatus(0)->count,
              Native<Varnok::InputRecorder>("s.recorder").GetStatus(0)->count);
}

TEST_F(Streaming, StartDataThatDoesNotPackIntoSixtyFourKilobytesIsNotServed) {
    MakeNodes();
    std::string big;
    std::uint32_t seed = 7;
    // The second case, the number 5, is userdata that is not a table.
    for (int i = 0; i < 90000; ++i) {
        seed = seed * 1103515245u + 12345u;
        big += static_cast<char>('!' + (seed >> 16) % 90);
    }
    Sqrat::RootTable(v_).SetValue("big", big);
    for (const char* userdata : {"{d = big}", "5"}) {
        Run(std::string("s.recorder.userdata = ") + userdata + "; note(s.BeginStreaming().tostring());");
        Watch("w");
        for (int step = 0; step < 8; ++step) Steps(1);
        // Drops the server's sends first, so an answer to the watcher's two requests would be
        // delivered and counted by Relay.
        Fake(0).ClearSends();
        EXPECT_EQ(Relay(), 2) << userdata;  // two requests, no answer
        EXPECT_TRUE(Fake(0).SendsOfKind(MessageKind::StreamStart).empty()) << userdata;
        EXPECT_EQ(TakeNotes(), (Strings{"true"})) << userdata;
    }
}

}  // namespace
