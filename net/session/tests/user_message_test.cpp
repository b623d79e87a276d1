// User messages on fake transports under the fake process clock: the duplicate filter, reliable
// sends and their timing, reply-carrying sends counted in update steps, sequence numbers, the
// message size limit and acknowledgements that must not complete the wrong send.
#include <gtest/gtest.h>

#include <random>

#include "net/session/tests/node_fixture.h"

namespace NetTest {
namespace {

using Varnok::kParentLink;
using Varnok::MessageKind;

// Each test starts with one client node `c`: its receive callbacks turn every delivered message
// into a note, "parent ..." or "child <i> ...", and `reply` notes "reply true" or "reply false".
// The tests then compare the notes taken after update steps.
class UserMessages : public NodeFixture {
protected:
    void SetUp() override {
        NodeFixture::SetUp();
        Run("c <- varnok.NetworkClient(); c.Init(0, 2);"
            "c.ReceiveFromParent = function(t) { note(\"parent \" + text(t)); };"
            "c.ReceiveFromChild = function(i, t) { note(\"child \" + i + \" \" + text(t)); };"
            "function reply(ok) { note(\"reply \" + ok); }");
        // The tests treat the first fake transport as c's: both the sends they inspect and the
        // messages they deliver go through it.
        fake_ = fakes_.at(0);
    }
    // Fake clock nanoseconds truncated to whole milliseconds, so 129'999'999 ns reads as 129.
    std::uint64_t NowMs() const { return clock_->NowNs() / 1'000'000u; }
    // Sequences of every UserMessage the fake recorded since its last ClearSends, in send order;
    // each recorded send is assumed to parse.
    std::vector<std::uint32_t> SentSequences() {
        std::vector<std::uint32_t> out;
        for (const auto& s : fake_->SendsOfKind(MessageKind::UserMessage))
            out.push_back(Varnok::ReadUserMessage(s.bytes)->sequence);
        return out;
    }
    // Root variables `fits` and `tooLong`: tables whose packed forms are 1271 and 1272 bytes.
    void MakeEdgeTables() {
        // The fixed seed makes the search repeat exactly. Bytes 1..255 never include zero, and
        // since the packed size depends on the contents, lengths 1200..1299 are tried until both
        // target sizes have turned up.
        std::mt19937 random(7);
        bool fits = false, tooLong = false;
        for (std::size_t n = 1200; n < 1300 && !(fits && tooLong); ++n) {
            std::string s(n, ' ');
            for (char& ch : s) ch = static_cast<char>(1 + random() % 255);
            Sqrat::Table t(v_);
            t.SetValue("s", s);
            std::vector<std::uint8_t> packed;
            const int size = Varnok::PackTableToVector(t, packed);
            // Only the first table of each size is kept; the loop ends as soon as both are found.
            if (size == 1271 && !fits) {
                Sqrat::RootTable(v_).SetValue("fits", t);
                fits = true;
            }
            if (size == 1272 && !tooLong) {
                Sqrat::RootTable(v_).SetValue("tooLong", t);
                tooLong = true;
            }
        }
        ASSERT_TRUE(fits && tooLong);
    }
    std::shared_ptr<FakeTransport> fake_;
};

// Each row advances the fake clock, delivers one message on a link and checks the acknowledgements
// the delivery sends at once. Then, after one update step, it checks what reached the script.
// Sequence 0 is the unreliable case. The purge rows work out as follows: 6 is recorded at 5100 ms
// and 7 arrives at 9196 ms, an age of exactly 4096 ms, so 6 stays filtered.
TEST_F(UserMessages, ReliableMessagesAreAcknowledgedEveryTimeAndDeliveredOnce) {
    struct Step {
        int link;
        std::uint32_t sequence;
        int value;
        std::uint64_t advanceMs;  // before the message arrives
        Strings delivered;
        std::size_t acks;
    } steps[] = {
        {kParentLink, 5, 1, 0, {"parent n=1;"}, 1},
        {kParentLink, 5, 1, 100, {}, 1},             // a duplicate: acknowledged, dropped
        {kParentLink, 0, 2, 0, {"parent n=2;"}, 0},  // unreliable: never acknowledged or filtered
        {kParentLink, 0, 2, 0, {"parent n=2;"}, 0},
        {1, 5, 3, 0, {"child 1 n=3;"}, 1},           // every link has its own filter
        {kParentLink, 5, 1, 5000, {}, 1},            // old, but nothing purged it yet
        {kParentLink, 6, 4, 0, {"parent n=4;"}, 1},  // a new number purges the old ones
        {kParentLink, 5, 1, 0, {"parent n=1;"}, 1},  // so 5 counts as new again
        {kParentLink, 6, 4, 4096, {}, 1},
        {kParentLink, 7, 5, 0, {"parent n=5;"}, 1},  // purges nothing: 4096 ms is not above the limit
        {kParentLink, 6, 4, 0, {}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "link " << s.link << " sequence " << s.sequence);
        clock_->AdvanceMs(s.advanceMs);
        // Clearing first means the acks counted belong to this delivery alone.
        fake_->ClearSends();
        fake_->Deliver(s.link, UserMessage(s.sequence, s.value));
        const auto acks = fake_->SendsOfKind(MessageKind::UserAck);
        ASSERT_EQ(acks.size(), s.acks);
        for (const auto& a : acks) {
            EXPECT_EQ(a.link, s.link);
            EXPECT_EQ(Varnok::ReadUserAck(a.bytes)->sequence, s.sequence);
        }
        // Acks are checked before this step and notes after it, because delivery to the script
        // happens only in an update step.
        Steps(1);
        EXPECT_EQ(TakeNotes(), s.delivered);
    }
}

// The rows fit a wait of about 129 ms per attempt and at most 17 attempts. An answered send takes
// one attempt (129–131 ms), and an unanswered one sends 17 times. A child that doesn't exist sends
// nothing yet still waits the full 17 × 129 ms, while an oversized table or a non-table fails at
// once.
TEST_F(UserMessages, SyncSendsBlockUntilAcknowledgedOrSeventeenSends) {
    MakeEdgeTables();
    struct Case {
        const char* call;
        bool peerAnswers;
        const char* result;
        std::size_t sends;
        std::uint64_t minMs, maxMs;
    } cases[] = {
        {"c.SendToParentSync({n = 1})", true, "true", 1, 129, 131},
        {"c.SendToChildSync(1, {n = 1})", true, "true", 1, 129, 131},
        {"c.SendToParentSync({n = 1})", false, "false", 17, 17 * 129, 17 * 129 + 2},
        {"c.SendToChildSync(9, {n = 1})", true, "false", 0, 17 * 129, 17 * 129 + 2},  // no such child
        {"c.SendToParentSync(fits)", true, "true", 1, 129, 131},
        {"c.SendToParentSync(tooLong)", true, "false", 0, 0, 0},  // fails at once
        {"c.SendToParentSync(5)", true, "false", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // When true, the fake answers each user message with an acknowledgement as soon as it is
        // sent.
        fake_->AcknowledgeAtOnce(c.peerAnswers);
        fake_->ClearSends();
        const std::uint64_t start = NowMs();
        Run(std::string("note(") + c.call + ".tostring());");
        const std::uint64_t took = NowMs() - start;
        EXPECT_EQ(TakeNotes(), Strings{c.result});
        EXPECT_EQ(fake_->SendsOfKind(MessageKind::UserMessage).size(), c.sends);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        // No case may leave a pending send behind to disturb the next one.
        EXPECT_EQ(Node<Varnok::NetworkClient>("c")->PendingCount(), 0u);
    }
}

// The rows fit one send in step 1 and one every 8 steps after that. An unanswered send therefore
// makes 33 sends and reports false at the end of step 1 + 32 × 8 = 257. An answered one reports in
// step 2, and an oversized table reports false in step 1 without sending. A non-table never
// reports, and a null callback sends but notes nothing.
TEST_F(UserMessages, AsyncSendsReportOnceInAnUpdateStep) {
    MakeEdgeTables();
    struct Case {
        const char* call;
        bool peerAnswers;
        int reportStep;  // the update step whose end shows the note; 0: never
        const char* note;
        std::size_t sends;
    } cases[] = {
        {"c.SendToParentAsync({n = 1}, reply)", false, 257, "reply false", 33},
        {"c.SendToParentAsync({n = 1}, reply)", true, 2, "reply true", 1},
        {"c.SendToChildAsync(0, fits, reply)", true, 2, "reply true", 1},
        {"c.SendToParentAsync(tooLong, reply)", true, 1, "reply false", 0},
        {"c.SendToParentAsync(7, reply)", true, 0, "", 0},
        {"c.SendToParentAsync({n = 1}, null)", true, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fake_->AcknowledgeAtOnce(c.peerAnswers);
        fake_->ClearSends();
        Run(std::string(c.call) + ";");
        int reported = 0;
        // Running 300 steps, past the 257-step failure, catches a second report as well as a late
        // first one.
        for (int step = 1; step <= 300; ++step) {
            Steps(1);
            const Strings notes = TakeNotes();
            if (notes.empty()) continue;
            EXPECT_EQ(notes, Strings{c.note});
            EXPECT_EQ(reported, 0) << "reported twice";
            reported = step;
        }
        EXPECT_EQ(reported, c.reportStep);
        EXPECT_EQ(fake_->SendsOfKind(MessageKind::UserMessage).size(), c.sends);
        EXPECT_EQ(Node<Varnok::NetworkClient>("c")->PendingCount(), 0u);
    }
}

TEST_F(UserMessages, SequenceNumbersSkipZero) {
    fake_->AcknowledgeAtOnce(true);
    // The counter advances before use, so the sync sends get 0xFFFFFFFF and then 1, skipping 0 on
    // the wrap. The async send takes 2. The plain send carries 0, the unreliable sequence.
    Node<Varnok::NetworkClient>("c")->SequenceCounter() = 0xFFFFFFFEu;
    Run("c.SendToParentSync({}); c.SendToParentSync({}); c.SendToParentAsync({}, reply); "
        "c.SendToParent({});");
    // Two steps are needed so that the reply-carrying send also goes out.
    Steps(2);
    // The reply-carrying send leaves in the next step, after the plain one.
    EXPECT_EQ(SentSequences(), (std::vector<std::uint32_t>{0xFFFFFFFFu, 1, 0, 2}));
}

TEST_F(UserMessages, OnlyTheRightLinkCompletesASendAndOnlyOnce) {
    Run("c.SendToChildAsync(0, {n = 1}, reply);");
    Steps(1);
    const std::uint32_t s = SentSequences().at(0);
    std::vector<std::uint8_t> ack;
    Varnok::Write(Varnok::UserAck{s}, ack);
    std::vector<std::uint8_t> otherAck;
    Varnok::Write(Varnok::UserAck{s + 1}, otherAck);
    // The right sequence on the parent link or on child 1, and the wrong sequence on child 0, must
    // all leave the send pending.
    fake_->Deliver(kParentLink, ack);
    fake_->Deliver(1, ack);
    fake_->Deliver(0, otherAck);
    // Eight steps cover one resend interval, so exactly one resend is expected. Sends are never
    // cleared in this test.
    Steps(8);
    EXPECT_EQ(TakeNotes(), Strings{});
    EXPECT_EQ(SentSequences().size(), 2u) << "still resending";

    // Two matching acks in one step must produce a single reply.
    fake_->Deliver(0, ack);
    fake_->Deliver(0, ack);
    Steps(1);
    EXPECT_EQ(TakeNotes(), Strings{"reply true"});
    fake_->Deliver(0, ack);
    // A late ack after completion must neither report again nor restart resending.
    Steps(300);
    EXPECT_EQ(TakeNotes(), Strings{});
    EXPECT_EQ(SentSequences().size(), 2u);
}

TEST_F(UserMessages, UnreliableSendsGoOnlyToConnectedChildrenAndSmallEnoughTables) {
    MakeEdgeTables();
    Run("c.SendToParent({n = 1}); c.SendToChild(1, {n = 2}); c.SendToChild(2, {n = 3}); c.SendToChild(-1, {n "
        "= 4});"
        "c.SendToParent(fits); c.SendToParent(tooLong); c.SendToParent(\"text\");");
    const auto sends = fake_->SendsOfKind(MessageKind::UserMessage);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].link, kParentLink);
    EXPECT_EQ(sends[1].link, 1);
    // The third send is `fits`: its 1271 packed bytes plus 8 more make the 1279-byte datagram.
    EXPECT_EQ(sends[2].bytes.size(), 1279u);
}

TEST_F(UserMessages, AMessageForAReleasedNodeReachesNoScript) {
    // One unreliable and one reliable message are waiting when `c` is released. Neither they nor
    // the pending async send's failure, which would come at step 257, may reach a script.
    fake_->Deliver(kParentLink, UserMessage(0, 1));
    fake_->Deliver(kParentLink, UserMessage(3, 2));
    Run("c.SendToParentAsync({n = 1}, reply); c = null;");
    EXPECT_TRUE(fake_->Closed());
    Steps(300);
    EXPECT_EQ(TakeNotes(), Strings{});
}

}  // namespace
}  // namespace NetTest
