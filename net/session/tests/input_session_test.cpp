// The lockstep session on its own, with the test's send and delay functions: the frame delay, the
// two limits on taking a frame, the "SyncInput" steps, joining, gaps and answers of a replaced
// session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/session/input_session.h"
#include "net/session/tests/lockstep_side.h"

namespace {

using NetTest::LockstepPair;
using NetTest::LockstepSide;
using Varnok::InputFrames;
using Varnok::InputJoin;

TEST(InputSession, FrameDelayIsHalfTheRoundTripInFramesRoundedUp) {
    const struct {
        std::uint32_t roundTripMs, frames;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {31, 1}, {34, 2}, {60, 2}, {268435455, 8388608}};
    for (const auto& c : cases) {
        LockstepSide side(2);
        side.AddPeer(c.roundTripMs);
        EXPECT_EQ(side.session->FrameDelay(), c.frames) << c.roundTripMs;
    }
}

TEST(InputSession, TakingAFrameIsHeldByTheDelayAndByThePeersAcknowledgement) {
    // Nothing is played: the delay D allows D + 2 unplayed own frames, an acknowledgement a the
    // frames below a + 5. 268435455 ms is what a link reports before its first round trip.
    const struct {
        std::uint32_t roundTripMs, acknowledged, count;
    } cases[] = {{0, 1000, 2}, {60, 1000, 4}, {268435455, 0, 5}, {268435455, 3, 8}, {60, 0, 4}};
    for (const auto& c : cases) {
        LockstepSide side(2);
        side.AddPeer(c.roundTripMs);
        side.session->MapPlayer(1, 0);
        side.session->Start(1, 0);
        side.session->PeerAt(0).acknowledged.store(c.acknowledged);
        for (int i = 0; i < 12; ++i) side.session->ExchangeFrame();
        EXPECT_EQ(side.Count(0), c.count) << c.roundTripMs << " ms, acknowledged " << c.acknowledged;
        // Every exchange sends one message of 16 + 4n bytes.
        const auto sent = side.Take();
        ASSERT_EQ(sent.size(), 12u);
        EXPECT_EQ(sent.back().size(), 24u);
    }
}

TEST(InputSession, NothingIsTakenOrSentBeforeTheStart) {
    LockstepSide side(2);
    side.AddPeer();
    side.session->ExchangeFrame();
    EXPECT_EQ(side.Count(0), 0u);
    EXPECT_TRUE(side.Take().empty());
    std::int32_t left = 0;
    EXPECT_FALSE(side.session->Step(left));
}

TEST(InputSession, StepGivesTrueOnceForOneFrameAndFMinusOneTimesForMore) {
    // A one-player session has no peers: frames come only from the local device.
    const struct {
        int buffered;
        std::string steps;
    } cases[] = {{0, "TF"}, {1, "TF"}, {3, "TTF"}, {4, "TTTF"}, {9, "TTTTF"}};
    for (const auto& c : cases) {
        LockstepSide side(1);
        side.session->Start(1, 0);
        EXPECT_TRUE(side.session->Handshake());
        for (int i = 0; i < c.buffered; ++i) side.recorder->AppendFrame(0, 0);
        std::int32_t left = 0;
        std::string steps;
        for (int i = 0; i < 8 && (steps.empty() || steps.back() == 'T'); ++i) {
            const bool step = side.session->Step(left);
            steps += step ? 'T' : 'F';
            if (step) side.Play();
        }
        EXPECT_EQ(steps, c.steps) << c.buffered;
    }
}

TEST(InputSession, AOnePlayerServerStepsOnceEveryUpdateOnItsOwnInput) {
    LockstepSide side(1);
    side.session->Start(1, 0);
    std::int32_t left = 0;
    std::vector<std::uint16_t> played;
    for (int update = 0; update < 6; ++update) {
        side.local->GetState()->x = update % 2 == 0 ? 1 : -1;  // right, left, right ...
        while (side.session->Step(left)) {
            side.Play();
            played.push_back(side.recorder->GetWords(0)[side.Position(0) - 1]);
        }
    }
    EXPECT_EQ(played, (std::vector<std::uint16_t>{2, 1, 2, 1, 2, 1}));
}

TEST(InputSession, TwoSidesPlayTheSameFramesAndNeverRunMoreThanFiveAhead) {
    LockstepPair pair(7, 60);
    std::int32_t serverLeft = 0, clientLeft = 0;
    for (int update = 0; update < 40; ++update) {
        pair.server.local->GetState()->b[0] = update % 3 == 0 ? 1 : 0;
        pair.client.local->GetState()->y = update % 4 == 0 ? -1 : 0;
        pair.server.session->Handshake();
        while (pair.server.session->Step(serverLeft)) pair.server.Play();
        while (pair.client.session->Step(clientLeft)) pair.client.Play();
        pair.Deliver();
    }
    EXPECT_EQ(pair.client.session->Id(), 7u);
    EXPECT_EQ(pair.client.session->LocalIndex(), 1);
    EXPECT_GT(pair.server.Position(0), 25u);
    for (unsigned stream = 0; stream < 2; ++stream) {
        const auto a = pair.server.recorder->GetWords(stream);
        const auto b = pair.client.recorder->GetWords(stream);
        const std::size_t common = std::min(a.size(), b.size());
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + common, b.begin())) << stream;
        EXPECT_GE(common + 5, std::max(a.size(), b.size()));
    }
    // The client stops answering: the server takes at most five frames past its acknowledgement.
    const std::uint32_t acknowledged = pair.server.session->PeerAt(0).acknowledged.load();
    for (int i = 0; i < 20; ++i) {
        pair.server.session->ExchangeFrame();
        pair.server.Play();
    }
    EXPECT_EQ(pair.server.Count(0), acknowledged + 5);
}

TEST(InputSession, AGapAddsNothingUntilTheNextExchangeFillsIt) {
    LockstepPair pair(7, 268435455);
    pair.server.session->Handshake();
    pair.Deliver();  // joined
    for (int i = 0; i < 3; ++i) pair.server.session->ExchangeFrame();
    pair.server.Take();  // all three lost
    // Frames 3..7 of a message that cannot have been sent yet: beyond the client's count.
    std::vector<std::uint8_t> gap;
    Varnok::Write(InputFrames{0, {1, 1, 1, 1, 1}, 7, {8, 0}}, gap);
    pair.client.Receive(gap);
    EXPECT_EQ(pair.client.Count(0), 0u);
    pair.server.session->ExchangeFrame();
    auto sent = pair.server.Take();
    ASSERT_EQ(sent.size(), 1u);
    pair.client.Receive(sent[0]);
    EXPECT_EQ(pair.client.Count(0), 4u);
    // The same message again, or an older one, changes nothing.
    pair.client.Receive(sent[0]);
    EXPECT_EQ(pair.client.recorder->GetWords(0), pair.server.recorder->GetWords(0));
}

TEST(InputSession, JoinNeedsAnUnstartedSessionOneOfItsClientIndicesAndItsPlayerCount) {
    const struct {
        InputJoin join;
        bool joins;
    } cases[] = {
        {{2, 1, 0}, false},   // id 0
        {{3, 1, 9}, false},   // another player count
        {{2, 0, 9}, false},   // the server's index
        {{2, 2, 9}, false},   // past the players
        {{2, 1, 9}, true},
    };
    for (const auto& c : cases) {
        LockstepSide side(2);
        side.AddPeer();
        EXPECT_EQ(side.session->Join(c.join), c.joins);
        EXPECT_EQ(side.session->Id(), c.joins ? 9u : 0u);
    }
    LockstepSide side(2);
    side.AddPeer();
    ASSERT_TRUE(side.session->Join({2, 1, 9}));
    EXPECT_FALSE(side.session->Join({2, 1, 10}));
    EXPECT_EQ(side.session->Id(), 9u);
}

TEST(InputSession, AReplacedSessionAnswersWithTheFramesAfterTheRecordedAcknowledgement) {
    LockstepSide side(2);
    side.AddPeer();
    side.session->MapPlayer(1, 0);
    side.session->Start(5, 0);
    for (std::uint16_t w = 1; w <= 6; ++w) side.recorder->AppendFrame(0, w);
    side.session->PeerAt(0).acknowledged.store(2);
    side.session->Answer(1);
    auto sent = side.Take();
    ASSERT_EQ(sent.size(), 1u);
    const auto m = Varnok::ReadInputFrames(sent[0]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sessionId, 5u);
    EXPECT_EQ(m->counts[0], 6u);  // frames 1..5 (words 2..6)
    EXPECT_EQ(m->frames, (std::array<std::uint16_t, 5>{2, 3, 4, 5, 6}));
    // Nothing when the peer holds every frame, or for a player without a peer.
    side.session->PeerAt(0).acknowledged.store(6);
    side.session->Answer(1);
    side.session->Answer(0);
    EXPECT_TRUE(side.Take().empty());
}

}  // namespace
