// Replicated tables on fake transports: version stamps, what each neighbour is sent and when,
// the delta's bytes, the values a table refuses, what mirrors read, and how deltas are applied.
#include <gtest/gtest.h>

#include "net/session/tests/table_fixture.h"

namespace NetTest {
namespace {

using Varnok::kParentLink;
using Varnok::MessageKind;
using Varnok::NetworkTableDst;
using Result = NetworkTableDst::Result;

// DeltaMessage wraps a version and already packed delta bytes in a TableDelta message. MirrorText
// renders each mirror entry in the same row text the delta checks use.
class Tables : public TableFixture {
protected:
    std::vector<std::uint8_t> DeltaMessage(std::uint32_t version, const std::vector<std::uint8_t>& delta) {
        std::vector<std::uint8_t> out;
        Varnok::Write(Varnok::TableDelta{version, delta}, out);
        return out;
    }
    static Strings MirrorText(const Varnok::TableWireEntries& entries) {
        Strings out;
        for (const auto& [name, e] : entries) out.push_back(RowText({name, e.type, e.bytes}));
        return out;
    }
};

// Each delta string reads link@version followed by entries. Every change takes the next stamp: b,
// c and d take 2 to 4, so the version is 5. In the next step f takes 6 and e takes 7, and they are
// sent in that order. The three writes to x take 8 to 10 but are sent once.
TEST_F(Tables, EachNeighbourIsSentWhatItHasNotAcknowledged) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 2); t <- s.table_this;");
    auto* node = Node<Varnok::NetworkServer>("s");
    FakeTransport& fake = *fakes_[0];
    // The scheduler slot count before any writes; the table task must have returned to it by the
    // end.
    const std::size_t idle = Slots();
    struct Step {
        const char* script;
        std::vector<std::pair<int, std::uint32_t>> acks;  // delivered before the update step
        Strings deltas;                                   // sent in the step
        std::uint32_t version;
    };
    const Step steps[] = {
        {"", {}, {}, 0},  // a new table: nothing to send
        {"t.a <- 1;", {}, {"0@1 a=i1", "1@1 a=i1"}, 1},
        {"", {}, {"0@1 a=i1", "1@1 a=i1"}, 1},  // offered again until acknowledged
        {"", {{0, 1}}, {"1@1 a=i1"}, 1},        // the other child is still behind
        {"", {{1, 1}}, {}, 1},
        {"t.a = 1; t.a = 1.0;", {}, {}, 1},  // equal values stamp nothing
        {"t.a <- 1;", {}, {"0@2 a=i1", "1@2 a=i1"}, 2},
        {"t.b <- 2.5; t.c <- true; t.d <- \"x\";", {{0, 2}, {1, 2}}, {"0@5 b=f2.5 c=btrue d='x'", "1@5 b=f2.5 c=btrue d='x'"}, 5},
        // neighbours at 5 of 7 get exactly the entries stamped 6 and 7, in stamp order
        {"t.f <- false; t.e <- 5;", {{0, 5}, {1, 5}}, {"0@7 f=bfalse e=i5", "1@7 f=bfalse e=i5"}, 7},
        // changed back and forth within one step: sent once, with the latest value
        {"t.x <- 1; t.x = 2; t.x = 1;", {{0, 7}, {1, 7}}, {"0@10 x=i1", "1@10 x=i1"}, 10},
        {"", {{0, 10}, {1, 10}}, {}, 10},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        Run(step.script);
        // Acknowledgements are delivered before the step, so that step's sends already take them
        // into account.
        for (const auto& [link, version] : step.acks) Ack(fake, link, version);
        Steps(1);
        EXPECT_EQ(TakeDeltas(fake), step.deltas);
        EXPECT_EQ(node->TableSource()->Version(), step.version);
    }
    EXPECT_EQ(Slots(), idle);  // the table task ended once both children were up to date
    Run("note(t.a + \" \" + t.b + \" \" + t.c + \" \" + t.d + \" \" + t.x + \" \" + str(t.missing));");
    EXPECT_EQ(TakeNotes(), (Strings{"1 2.5 true x 1 null"}));
}

// The five writes take stamps 1 to 5, so the single delta carries version 5.
TEST_F(Tables, TheDeltaIsLaidOutFieldByField) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 1); t <- s.table_this;"
        "t.z <- -7; t.f <- 1.5; t.b <- true; t.s <- \"h\\xe9\\0llo\"; t.e <- \"\";");
    Steps(1);
    const auto sent = fakes_[0]->SendsOfKind(MessageKind::TableDelta);
    ASSERT_EQ(sent.size(), 1u);
    const auto m = Varnok::ReadTableDelta(sent[0].bytes);
    EXPECT_EQ(m->version, 5u);
    // A string travels up to its first zero byte.
    const auto unpacked = UnpackedDelta(5, {IntRow("z", -7), FloatRow("f", 1.5f), BoolRow("b", true),
                                            StringRow("s", "h\xe9"), StringRow("e", "")});
    // Compares the raw packed bytes, not just what the delta decodes to.
    EXPECT_EQ(std::vector<std::uint8_t>(m->delta.begin(), m->delta.end()), PackedDelta(unpacked));
    Run("note(t.s.len() + \"\");");
    // h, the 0xe9 byte, the zero and three more letters make 6.
    EXPECT_EQ(TakeNotes(), (Strings{"6"}));  // the table itself keeps the whole string
}

TEST_F(Tables, ValuesThatCannotTravelAreRefusedAndChangeNothing) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 1); t <- s.table_this; t.a <- \"keep\";"
        "long <- \"\"; for (local i = 0; i < 256; ++i) long += \"x\";");
    // Link 0 acknowledges version 1 and the earlier sends are cleared, so any later delta could
    // only come from a refused write.
    Steps(1);
    Ack(*fakes_[0], 0, 1);
    fakes_[0]->ClearSends();
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"t.n <- null;", "not null"},
        {"t.n = {};", "not table"},
        {"t.n <- [1];", "not array"},
        {"t.n <- s;", "not instance"},
        {"t.n <- function() {};", "not function"},
        {"t.a = null;", "not null"},
        {"t[long] <- 1;", "key of a network table is longer than 255 bytes"},
        {"t.n <- long;", "string in a network table is longer than 255 bytes"},
        {"t.a = long;", "string in a network table is longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Each refused write must raise a script error containing the expected text.
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos);
    }
    Steps(1);
    EXPECT_TRUE(TakeDeltas(*fakes_[0]).empty());
    // Still version 1: no refused write took a stamp, and a keeps its value.
    EXPECT_EQ(Node<Varnok::NetworkServer>("s")->TableSource()->Version(), 1u);
    Run("note(t.a + \" \" + str(t.n));");
    EXPECT_EQ(TakeNotes(), (Strings{"keep null"}));

    // 255 bytes of key and of string travel whole.
    Run("local k = long.slice(1); t[k] <- k;");
    Steps(1);
    const std::string k255(255, 'x');
    EXPECT_EQ(TakeDeltas(*fakes_[0]), (Strings{"0@2 " + k255 + "='" + k255 + "'"}));
}

TEST_F(Tables, MirrorsReadTheirValuesAndIgnoreWrites) {
    Run("c <- varnok.NetworkClient(); c.Init(0, 0); p <- c.table_parent;");
    // The string keeps its embedded zero (3 bytes), and row u has unknown type 9 with no value.
    const auto delta = PackedDelta(UnpackedDelta(
        3, {IntRow("i", -2), FloatRow("f", 0.25f), BoolRow("b", false), StringRow("s", std::string("a\0b", 3)),
            {"u", 9, {}}}));
    fakes_[0]->Deliver(kParentLink, DeltaMessage(3, delta));
    Run("foreach (k in [\"i\", \"f\", \"b\", \"s\", \"u\", \"missing\"]) note(k + \" \" + typeof p[k] + \" \" + str(p[k]));"
        "note(p.s.len() + \"\");"
        "p.i = 3; p.i <- 4; p.missing = 5; p.missing <- 6;"
        "note(p.i + \" \" + str(p.missing));");
    EXPECT_EQ(TakeNotes(), (Strings{"i integer -2", "f float 0.25", "b bool false", std::string("s string a\0b", 12),
                                    "u null null", "missing null null", "3", "-2 null"}));
}

TEST_F(Tables, AMirrorAppliesADeltaWholeOrNotAtAll) {
    const auto good = UnpackedDelta(3, {IntRow("a", 1), StringRow("s", "xy")});
    // Builds a packed delta from the version word 3 followed by hand-made bytes, to cut a row at a
    // chosen point.
    auto raw = [](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> out = Word(3);
        out.insert(out.end(), tail.begin(), tail.end());
        return PackedDelta(out);
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> delta;
        Result result;
        Strings entries;  // besides "keep=i1" from an earlier delta
    } cases[] = {
        {"with the end byte", PackedDelta(good), Result::Applied, {"a=i1", "s='xy'"}},
        {"without the end byte", PackedDelta(UnpackedDelta(3, {IntRow("a", 1)}, false)), Result::Applied, {"a=i1"}},
        {"a name of five bytes", PackedDelta(UnpackedDelta(3, {IntRow("abcde", 7)})), Result::Applied, {"abcde=i7"}},
        {"an unknown type reads no value",
         PackedDelta(UnpackedDelta(3, {{"u", 9, {}}, IntRow("a", 1)})), Result::Applied, {"a=i1", "u=?9"}},
        {"type 5 ends the reading",
         PackedDelta(UnpackedDelta(3, {IntRow("a", 1), {"b", 5, {}}, IntRow("c", 2)})), Result::Applied,
         {"a=i1", "b=?5"}},
        {"declared length above the data", PackedDelta(good, good.size() + 1), Result::Broken, {}},
        {"declared length below the data", PackedDelta(good, good.size() - 1), Result::Broken, {}},
        {"no room for the version", PackedDelta({1, 2, 3}), Result::Broken, {}},
        {"name past the end", raw({10, 'a', 'b'}), Result::Broken, {}},
        {"value past the end", raw({1, 'a', 0, 1, 2}), Result::Broken, {}},
        {"string past the end", raw({1, 'a', 3, 5, 'x'}), Result::Broken, {}},
        {"type past the end", raw({1, 'a'}), Result::Broken, {}},
        {"not a zlib stream", {12, 0, 1, 2, 3, 4, 5}, Result::Broken, {}},
        {"one byte", {4}, Result::Broken, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new mirror holding keep=i1 at version 1. A Broken result must
        // leave exactly that entry.
        NetworkTableDst mirror;
        const auto first = PackedDelta(UnpackedDelta(1, {IntRow("keep", 1)}));
        ASSERT_EQ(mirror.ApplyDelta(first.data(), first.size()), Result::Applied);
        EXPECT_EQ(mirror.ApplyDelta(c.delta.data(), c.delta.size()), c.result);
        Strings expected = c.entries;
        expected.push_back("keep=i1");
        // Sorted to match the order MirrorText yields from Entries.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(MirrorText(mirror.Entries()), expected);
    }
}

// Version 4 after 5 is Stale and leaves a=1. An equal version 5 still applies. After Restart,
// version 1 is accepted again and replaces a.
TEST_F(Tables, AnOlderDeltaChangesNothingUntilANewNeighbourStarts) {
    NetworkTableDst mirror;
    auto apply = [&](std::uint32_t version, std::int32_t a) {
        const auto delta = PackedDelta(UnpackedDelta(version, {IntRow("a", a)}));
        return mirror.ApplyDelta(delta.data(), delta.size());
    };
    EXPECT_EQ(apply(5, 1), Result::Applied);
    EXPECT_EQ(apply(4, 2), Result::Stale);
    EXPECT_EQ(MirrorText(mirror.Entries()), (Strings{"a=i1"}));
    EXPECT_EQ(apply(5, 3), Result::Applied);
    mirror.Restart();
    EXPECT_EQ(apply(1, 4), Result::Applied);
    EXPECT_EQ(MirrorText(mirror.Entries()), (Strings{"a=i4"}));
}

TEST_F(Tables, ABrokenDeltaIsNotAcknowledgedAndTheNextOneRepairs) {
    Run("c <- varnok.NetworkClient(); c.Init(0, 0); p <- c.table_parent;");
    FakeTransport& fake = *fakes_[0];
    auto delta = PackedDelta(UnpackedDelta(2, {IntRow("a", 1), IntRow("b", 2)}));
    auto broken = delta;
    // Flipping the last byte, the stream's checksum, makes the delta Broken. Neither it nor the
    // empty delta is acknowledged, and p.a stays null until the intact delta at version 2 arrives.
    broken.back() ^= 0x55;  // the stream's checksum
    fake.Deliver(kParentLink, DeltaMessage(2, broken));
    fake.Deliver(kParentLink, DeltaMessage(2, {}));  // no delta at all
    EXPECT_TRUE(fake.SendsOfKind(MessageKind::TableAck).empty());
    Run("note(str(p.a));");
    fake.Deliver(kParentLink, DeltaMessage(2, delta));
    const auto acks = fake.SendsOfKind(MessageKind::TableAck);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(Varnok::ReadTableAck(acks[0].bytes)->version, 2u);
    Run("note(p.a + \" \" + p.b);");
    EXPECT_EQ(TakeNotes(), (Strings{"null", "1 2"}));
}

TEST_F(Tables, ThreeThousandKeysArriveInDeltasThatFitTheirMessages) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 1); t <- s.table_this;"
        "for (local i = 0; i < 3000; ++i) t[\"key\" + i] <- \"value \" + i * 7919;");
    auto* node = Node<Varnok::NetworkServer>("s");
    FakeTransport& fake = *fakes_[0];
    NetworkTableDst mirror;
    std::uint32_t acknowledged = 0;
    int deltas = 0, next = 0;
    // Each step must send exactly one delta, under kMessageLimit and newer than the last
    // acknowledgement. Its rows continue key0, key1 and so on, and it must apply to a local mirror
    // before being acknowledged. The step limit of 200 stops the loop if the deltas stop
    // advancing.
    for (int step = 0; step < 200 && acknowledged != 3000; ++step) {
        Steps(1);
        const auto sent = fake.SendsOfKind(MessageKind::TableDelta);
        fake.ClearSends();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_LT(sent[0].bytes.size(), Varnok::kMessageLimit);
        const auto m = Varnok::ReadTableDelta(sent[0].bytes);
        ASSERT_GT(m->version, acknowledged);
        // Stamp order: the keys in the order they were written, each exactly once.
        for (const DeltaRow& r : Rows(Inflate(m->delta))) ASSERT_EQ(r.name, "key" + std::to_string(next++));
        ASSERT_EQ(mirror.ApplyDelta(m->delta.data(), m->delta.size()), Result::Applied);
        acknowledged = m->version;
        Ack(fake, 0, acknowledged);
        ++deltas;
    }
    EXPECT_EQ(acknowledged, 3000u);
    // More than three deltas means the 3000 keys were split across at least four messages.
    EXPECT_GT(deltas, 3);
    EXPECT_EQ(mirror.Entries(), node->TableSource()->WireEntries());
    // Once everything up to 3000 is acknowledged, two more steps must send nothing.
    Steps(2);
    EXPECT_TRUE(fake.SendsOfKind(MessageKind::TableDelta).empty());
}

TEST_F(Tables, ANewNeighbourOnALinkStartsFromNothing) {
    Run("s <- varnok.NetworkServer(); s.Init(0, 1); t <- s.table_this;"
        "s.ConnectRequest = function(i, v, q, r) { return true; };"
        "t.a <- 1; t.b <- 2;");
    FakeTransport& fake = *fakes_[0];
    Steps(1);
    TakeDeltas(fake);
    Ack(fake, 0, 2);
    // An old child sends version 9. Once the server has acknowledged state at version 2, a step
    // sends nothing more.
    fake.Deliver(0, DeltaMessage(9, PackedDelta(UnpackedDelta(9, {IntRow("old", 1)}))));
    Steps(1);
    EXPECT_TRUE(TakeDeltas(fake).empty());

    // A new child in the slot: it is sent the whole table, and its first versions are new.
    fake.RequestConnect(0, 0);
    // Reconnecting slot 0 must resend the whole table, a and b at version 2. The new child's
    // version 1 is acknowledged even though the old child reached 9, because the link's mirror
    // started over.
    Steps(3);
    const Strings deltas = TakeDeltas(fake);
    ASSERT_FALSE(deltas.empty());
    EXPECT_EQ(deltas.back(), "0@2 a=i1 b=i2");
    fake.Deliver(0, DeltaMessage(1, PackedDelta(UnpackedDelta(1, {IntRow("new", 2)}))));
    const auto acks = fake.SendsOfKind(MessageKind::TableAck);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(Varnok::ReadTableAck(acks[0].bytes)->version, 1u);
    Run("note(s.table_child[0].new + \"\");");
    EXPECT_EQ(TakeNotes(), (Strings{"2"}));
}

TEST_F(Tables, AClientSendsItsTableOnceItsParentAccepted) {
    Run("c <- varnok.NetworkClient(); c.Init(0, 0); c.table_this.a <- 1;");
    FakeTransport& fake = *fakes_[0];
    // The slot count minus one: after two unconnected steps, one scheduler slot must have been
    // released.
    const std::size_t idle = Slots() - 1;
    Steps(2);
    EXPECT_TRUE(TakeDeltas(fake).empty());  // not connected: nobody to send to
    EXPECT_EQ(Slots(), idle);
    // The fake parent accepts: the connect state is set and the completion callback fires. The
    // next delta goes on the parent link, printed as -1, carrying stamp 1.
    fake.SetConnectState(0);
    fake.Callback()->OnConnectComplete(0, 0, nullptr, 0);
    Steps(2);
    const Strings deltas = TakeDeltas(fake);
    ASSERT_FALSE(deltas.empty());
    EXPECT_EQ(deltas.back(), "-1@1 a=i1");
}

}  // namespace
}  // namespace NetTest
