// Lockstep input on the script classes: "BeginSyncInput", "SyncInput", "SetLocalInputDevice",
// joining and answers of a replaced session, between nodes on wired fake transports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input_sound/input_recorder_class.h"
#include "net/session/tests/sync_fixture.h"

namespace {

using NetTest::SyncFixture;
using Strings = std::vector<std::string>;

class Lockstep : public SyncFixture {
protected:
    // Server s (slot 0: client c), each with a local "InputSingle" (sl, cl) whose state the
    // script sets; logs sp and cp of the frames each played.
    void MakePair() {
        Run("s <- varnok.NetworkServer(); s.Init(0, 1); c <- varnok.NetworkClient(); c.Init(0, 0);"
            "sl <- varnok.InputSingle(); cl <- varnok.InputSingle(); sp <- []; cp <- [];");
        Wire(0, 0, 1, Varnok::kParentLink);
    }
    // One update of both games with local input of this frame number.
    void Frame(int frame) {
        Run("sl.x = " + std::to_string(frame % 3 - 1) + "; cl.b0 = " + std::to_string(frame % 2) +
            "; Play(s, sp); Play(c, cp);");
        Relay();
    }
};

TEST_F(Lockstep, PlayerCountsOtherThanOneOrTwoAreRefusedAndChangeNothing) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 2); c <- varnok.NetworkClient(); c.Init(0, 0);");
    for (const char* count : {"0", "3", "255", "256", "-1"}) {
        for (const char* node : {"s", "c"}) {
            const std::string error = RunError(std::string(node) + ".BeginSyncInput(null, " + count + ", false);");
            EXPECT_NE(error.find("a session has 1 or 2 players"), std::string::npos) << error;
        }
    }
    Run("note(s.SyncInput() + \" \" + c.SyncInput() + \" \" + (s.recorder == null) + \" \" + (s.device == null));");
    Run("s.BeginSyncInput(null, 1, false); r <- s.recorder;");
    Run("try { s.BeginSyncInput(null, 3, false); } catch (e) {} note((s.recorder == r) + \" \" + s.device.len());");
    EXPECT_EQ(TakeNotes(), (Strings{"true false true true", "true 1"}));
    // The refused calls did not use up session ids: the next session is the second.
    Run("s.BeginSyncInput(null, 2, false); s.SyncInput();");
    const auto joins = Fake(0).SendsOfKind(Varnok::MessageKind::InputJoin);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(Varnok::ReadInputJoin(joins[0].bytes)->sessionId, 2u);
}

TEST_F(Lockstep, ALateClientJoinsWithTheNextInputJoinAndBothPlayTheSameFrames) {
    MakePair();
    Run("s.BeginSyncInput(sl, 2, false); note(s.SyncInput().tostring());");
    Relay();  // the InputJoin reaches a client without a session
    Run("c.BeginSyncInput(cl, 2, false); note(c.SyncInput() + \" \" + c.device.len() + \" \" + "
        "(c.recorder instanceof varnok.InputRecorder));");
    EXPECT_EQ(TakeNotes(), (Strings{"false", "false 2 true"}));
    for (int frame = 0; frame < 40; ++frame) Frame(frame);
    Run("note(sp.len() + \" \" + cp.len());"
        "local same = true; for (local i = 0; i < sp.len() && i < cp.len(); ++i) same = same && sp[i] == cp[i];"
        "note(same.tostring()); note(sp[10]);");
    const Strings notes = TakeNotes();
    ASSERT_EQ(notes.size(), 3u);
    const int played = std::stoi(notes[0]);
    EXPECT_GE(played, 30) << notes[0];
    EXPECT_EQ(notes[1], "true");
    // Both players' input arrives: the server's direction and the client's button.
    EXPECT_NE(notes[2], "0,0,0;0,0,0;");
}

TEST_F(Lockstep, ANewSessionStopsTheOldStreamsAndAnswersItsPeerFromTheRecordedAcknowledgement) {
    MakePair();
    Run("s.BeginSyncInput(sl, 2, false); c.BeginSyncInput(cl, 2, false);");
    for (int frame = 0; frame < 10; ++frame) Frame(frame);
    // The server's last frames are lost; then it starts its next session.
    Run("Play(s, sp);");
    Fake(0).ClearSends();
    auto& old = Native<Varnok::InputRecorder>("s.recorder");
    Run("old <- s.recorder; s.BeginSyncInput(sl, 2, false); note((s.recorder != old).tostring());");
    EXPECT_TRUE(old.GetStatus(0)->stopped && old.GetStatus(1)->stopped);
    // The client, still in session 1, sends its frames: the replaced session answers with id 1.
    Run("Play(c, cp);");
    for (const auto& sent : Fake(1).Sends()) Fake(0).Deliver(0, sent.bytes);
    Fake(1).ClearSends();
    const auto answers = Fake(0).SendsOfKind(Varnok::MessageKind::InputFrames);
    ASSERT_FALSE(answers.empty());
    const auto m = Varnok::ReadInputFrames(answers.back().bytes);
    EXPECT_EQ(m->sessionId, 1u);
    EXPECT_EQ(m->counts[0], old.GetStatus(0)->count);  // the frames the client lacks
    EXPECT_EQ(TakeNotes(), (Strings{"true"}));
    // The client joins the new session with the next InputJoin.
    Fake(0).ClearSends();
    Run("c.BeginSyncInput(cl, 2, false); before <- cp.len();");
    for (int frame = 0; frame < 10; ++frame) Frame(frame);
    Run("note(cp.len() - before > 5 ? \"played\" : \"stuck\");");
    EXPECT_EQ(TakeNotes(), (Strings{"played"}));
}

TEST_F(Lockstep, TheLocalDeviceIsAnInputSingleOrInputMultiAndNothingElse) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 0); d <- varnok.InputSingle(); d.x = 1;"
        "m <- varnok.InputMulti(); m.x = -1;");
    const struct {
        const char* device;
        std::uint16_t word;
    } cases[] = {{"d", 2}, {"m", 1}, {"5", 0}, {"null", 0}, {"varnok.InputRecorder()", 0}};
    for (const auto& c : cases) {
        Run("s.BeginSyncInput(null, 1, false); s.SetLocalInputDevice(" + std::string(c.device) + "); d.x = 1;"
            "s.SyncInput();");
        auto& recorder = Native<Varnok::InputRecorder>("s.recorder");
        EXPECT_EQ(recorder.GetWords(0), (std::vector<std::uint16_t>{c.word})) << c.device;
    }
    // A device given to "BeginSyncInput" is recorded from the first frame.
    Run("s.BeginSyncInput(d, 1, false); s.SyncInput();");
    EXPECT_EQ(Native<Varnok::InputRecorder>("s.recorder").GetWords(0), (std::vector<std::uint16_t>{2}));
}

}  // namespace
