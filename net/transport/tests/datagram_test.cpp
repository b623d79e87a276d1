// Datagram records, endpoint bytes, fragment arithmetic, and the bounded peer tables.
#include "net/transport/datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "net/transport/peer_record.h"
#include "net/transport/peer_tables.h"

namespace ZQ4 {
namespace {

const Endpoint kPeer = Endpoint::IPv4(0xC0A80102u, 10800);  // 192.168.1.2:10800

TEST(Endpoint, WireBytesAndEquality) {
    std::uint8_t b[Endpoint::kWireSize];
    std::memset(b, 0xEE, sizeof b);
    kPeer.Write(b);
    const std::uint8_t head[8] = {2, 0, 0x2A, 0x30, 192, 168, 1, 2};
    EXPECT_EQ(0, std::memcmp(b, head, 8));
    for (std::size_t i = 8; i < sizeof b; ++i) EXPECT_EQ(b[i], 0) << i;

    b[20] = 0x55;  // the tail is ignored on receipt
    EXPECT_EQ(Endpoint::Read(b), kPeer);
    EXPECT_EQ(Endpoint::FromPacked(kPeer.Packed()), kPeer);
    EXPECT_NE(kPeer, Endpoint::IPv4(kPeer.address, 10801));
    // Same port and address but family 10: equality compares the family too.
    EXPECT_NE(kPeer, (Endpoint{10, kPeer.port, kPeer.address}));
    EXPECT_LT(Endpoint::IPv4(1, 9), Endpoint::IPv4(2, 1));  // address first, then port
    EXPECT_EQ(kPeer.ToString(), "192.168.1.2:10800");
}

TEST(Endpoint, OnlyUnicastWithAPortMayBeNamed) {
    EXPECT_TRUE(kPeer.IsUnicastWithPort());
    EXPECT_TRUE(Endpoint::Loopback(1).IsUnicastWithPort());
    for (const Endpoint& e : {Endpoint::IPv4(0, 80), Endpoint::IPv4(0xFFFFFFFFu, 80), Endpoint::IPv4(0xE0000001u, 80),
                              Endpoint::IPv4(0x7F000001u, 0), Endpoint{23, 80, 0x7F000001u}})
        EXPECT_FALSE(e.IsUnicastWithPort()) << e.ToString() << " family " << e.family;
}

TEST(PacketTag, NamesGiveVersion5UuidsUnderTheNamespace) {
    EXPECT_EQ(MakePacketTag(nullptr), kPacketTagNamespace);
    const PacketTag a = MakePacketTag("qavrin"), b = MakePacketTag("qavrin-2");
    EXPECT_NE(a, kPacketTagNamespace);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, MakePacketTag("qavrin"));
    EXPECT_EQ(a[6] >> 4, 5);         // version
    EXPECT_EQ(a[8] & 0xC0, 0x80);    // RFC 4122 variant
}

TEST(Fragments, PayloadsCutInto512ByteFragments) {
    const std::vector<FragmentHeader> f = Fragments(1025);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], (FragmentHeader{0, 512, 1025, 0, 3}));
    EXPECT_EQ(f[1], (FragmentHeader{512, 1024, 1025, 1, 3}));
    EXPECT_EQ(f[2], (FragmentHeader{1024, 1025, 1025, 2, 3}));
    EXPECT_EQ(Fragments(512).size(), 1u);
    EXPECT_EQ(Fragments(513).size(), 2u);
    // ceil(65535 / 512) = 128, and fragment 127 starts at 127 * 512 = 65024.
    EXPECT_EQ(Fragments(65535).size(), 128u);
    EXPECT_EQ(Fragments(65535).back(), (FragmentHeader{65024, 65535, 65535, 127, 128}));
    EXPECT_EQ(Fragments(0), (std::vector<FragmentHeader>{{0, 0, 0, 0, 1}}));  // empty: one empty fragment
    for (const FragmentHeader& h : Fragments(1025)) EXPECT_TRUE(FragmentFits(h));

    // Each case breaks one rule that FragmentFits checks: offset <= end <= total, index < count,
    // and count equal to the fragment count of total (1 for a total of 0).
    struct Case {
        FragmentHeader h;
        const char* why;
    } bad[] = {
        {{512, 100, 1025, 1, 3}, "end before offset"},
        {{1024, 1030, 1025, 2, 3}, "end past total"},
        {{0, 512, 1025, 3, 3}, "index not below count"},
        {{0, 512, 1025, 0, 4}, "count does not match total"},
        {{0, 0, 0, 0, 0}, "no fragments"},
    };
    for (const Case& c : bad) EXPECT_FALSE(FragmentFits(c.h)) << c.why;
}

// Each type: its exact length, its type byte, a round trip, and refusal one byte short or long.
template <class D, class Read>
void CheckRoundTrip(const D& d, Read read, std::size_t length, std::uint8_t type = static_cast<std::uint8_t>(D::kType)) {
    const std::vector<std::uint8_t> bytes = Encode(d);
    ASSERT_EQ(bytes.size(), length) << int(type);
    EXPECT_EQ(bytes[0], type);
    ASSERT_TRUE(read(bytes).has_value()) << int(type);
    // A record one byte longer or shorter must be refused, because each read accepts only the
    // exact length its fields imply.
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    const std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(read(longer).has_value()) << int(type);
    // A one-byte record such as ProbeAnswer has no shorter form to try.
    if (!shorter.empty()) {
        EXPECT_FALSE(read(shorter).has_value()) << int(type);
    }
    std::vector<std::uint8_t> retyped = bytes;
    // Only the type byte changes, so a refusal here comes from the type check alone.
    retyped[0] = static_cast<std::uint8_t>(type + 1);
    EXPECT_FALSE(read(retyped).has_value()) << int(type);
}

TEST(Datagram, FixedTypesRoundTripAtTheirLengths) {
    const PacketTag tag = MakePacketTag("t");
    CheckRoundTrip(ParentPong{0x11223344, 77}, ReadParentPong, 12);
    CheckRoundTrip(ChildPong{3, 5, 6}, ReadChildPong, 12);
    CheckRoundTrip(ProbeRequest{kPeer}, ReadProbeRequest, 32);
    CheckRoundTrip(ProbeRelay{kPeer}, ReadProbeRelay, 32);
    CheckRoundTrip(ProbeAnswer{}, ReadProbeAnswer, 1);
    CheckRoundTrip(ParentPing{9, 10}, ReadParentPing, 12);
    CheckRoundTrip(ChildPing{2, 9, 3, 7, 1000}, ReadChildPing, 20);
    CheckRoundTrip(Introduction{2, kPeer}, ReadIntroduction, 32);
    CheckRoundTrip(Handshake{tag, 42}, ReadHandshake, 24);
    // A peer list has 148 bytes here with only two peers named, so its length does not follow its
    // count.
    CheckRoundTrip(PeerList{2, kPeer, {kPeer, Endpoint::Loopback(5)}}, ReadPeerList, 148);
    CheckRoundTrip(Dropped{8, 1}, ReadDropped, 12);
    CheckRoundTrip(Leave{8, 4}, ReadLeave, 12);

    const auto cp = ReadChildPing(Encode(ChildPing{2, 9, 3, 7, 1000}));
    EXPECT_EQ(cp->childIndex, 2);
    EXPECT_EQ(cp->linkId, 9u);
    EXPECT_EQ(cp->freeSlots, 3u);
    EXPECT_EQ(cp->subtreeFree, 7u);
    EXPECT_EQ(cp->time, 1000u);
    const auto hs = ReadHandshake(Encode(Handshake{tag, 42}));
    EXPECT_EQ(hs->tag, tag);
    EXPECT_EQ(hs->linkId, 42u);
    const std::vector<std::uint8_t> pong = Encode(ParentPong{0x11223344, 77});
    EXPECT_EQ(pong[4], 0x44);  // little-endian
    EXPECT_EQ(pong[7], 0x11);
}

TEST(Datagram, PeerListCountsAndUnusedEntries) {
    const std::vector<std::uint8_t> bytes = Encode(PeerList{1, kPeer, {Endpoint::Loopback(7), kPeer, kPeer, kPeer}});
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);  // the type is a whole u32
    // 36 + 28 starts the second entry, the first unused one at count 1.
    EXPECT_EQ(bytes[36 + 28], 2);                   // unused entries: zero IPv4 endpoints
    EXPECT_EQ(bytes[36 + 28 + 2] | bytes[36 + 28 + 4], 0);
    const auto list = ReadPeerList(bytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->peers[0], Endpoint::Loopback(7));
    // 0 and 5 are refused outright, and 0x01000001, whose low byte alone would read as 1, is
    // refused only because its high byte is set, so the count is read as a whole u32.
    for (std::uint32_t count : {0u, 5u, 0x01000001u}) {
        std::vector<std::uint8_t> b = bytes;
        b[4] = static_cast<std::uint8_t>(count);
        b[7] = static_cast<std::uint8_t>(count >> 24);
        EXPECT_FALSE(ReadPeerList(b)) << count;
    }
    std::vector<std::uint8_t> b = bytes;
    b[1] = 1;  // 13 with a non-zero high byte is another type
    EXPECT_FALSE(ReadPeerList(b));
}

TEST(Datagram, FragmentTypesCarryTheirPayload) {
    std::vector<std::uint8_t> payload(1025);
    std::iota(payload.begin(), payload.end(), 0);
    const std::vector<FragmentHeader> f = Fragments(payload.size());
    const auto part = std::span(payload).subspan(f[1].offset, f[1].end - f[1].offset);
    // 36 header bytes plus the 512 payload bytes of fragment 1 (512..1024).
    CheckRoundTrip(RequestFragment{MakePacketTag(nullptr), 1, 0, f[1], part}, ReadRequestFragment, 36 + 512);
    // Fragment 2 of 1025 bytes carries a single byte (1024..1025): 48 header bytes plus 1 gives
    // 49.
    CheckRoundTrip(AcceptFragment{3, 1, kPeer, 9, f[2], std::span(payload).subspan(1024)}, ReadAcceptFragment, 49);
    CheckRoundTrip(RejectFragment{1, f[0], std::span(payload).first(512)}, ReadRejectFragment, 16 + 512);
    CheckRoundTrip(RejectFragment{1, Fragments(0)[0], {}}, ReadRejectFragment, 16);

    const std::vector<std::uint8_t> acceptBytes =
        Encode(AcceptFragment{3, 1, kPeer, 9, f[2], std::span(payload).subspan(1024)});
    const auto accept = ReadAcceptFragment(acceptBytes);
    EXPECT_EQ(accept->childIndex, 3);
    EXPECT_EQ(accept->child, kPeer);
    EXPECT_EQ(accept->value, 9u);
    EXPECT_EQ(accept->fragment, f[2]);
    ASSERT_EQ(accept->data.size(), 1u);
    EXPECT_EQ(accept->data[0], payload[1024]);

    // A header whose range does not fit its total is refused even at a matching length.
    std::vector<std::uint8_t> bad = Encode(RejectFragment{1, f[0], std::span(payload).first(512)});
    // Bytes 12 and 13 are the low half of the total, little-endian: 44 + 1 * 256 = 300.
    bad[12] = 44;
    bad[13] = 1;  // total 300: end 512 lies past it
    EXPECT_FALSE(ReadRejectFragment(bad));
}

TEST(Datagram, RawMessagesBelow1280Bytes) {
    std::vector<std::uint8_t> data(1279, 0xAB);
    const auto parent = Encode(ParentData{data});
    ASSERT_EQ(parent.size(), 1280u);
    EXPECT_EQ(ReadParentData(parent)->data.size(), 1279u);
    // The read returns a view into the datagram, starting right after the type byte, and not a
    // copy.
    EXPECT_EQ(ReadParentData(parent)->data.data(), parent.data() + 1);
    const auto child = Encode(ChildData{4, data});
    // The child index adds one byte, yet the data may still be 1279 bytes long.
    ASSERT_EQ(child.size(), 1281u);
    EXPECT_EQ(ReadChildData(child)->childIndex, 4);
    EXPECT_EQ(ReadChildData(child)->data.size(), 1279u);
    std::vector<std::uint8_t> tooLong = parent;
    tooLong.push_back(0);
    EXPECT_FALSE(ReadParentData(tooLong));
    EXPECT_FALSE(ReadChildData(std::vector<std::uint8_t>{19}));  // no child index
    // Empty data is allowed: type byte 19 with its index byte reads, and so does 18 alone.
    EXPECT_TRUE(ReadChildData(std::vector<std::uint8_t>{19, 0}));
    EXPECT_TRUE(ReadParentData(std::vector<std::uint8_t>{18}));
}

TEST(RoundTripHistory, MeanOfTheLast32) {
    RoundTripHistory h;
    EXPECT_EQ(h.Add(10), 10u);
    EXPECT_EQ(h.Add(21), 15u);  // integer mean
    // The 31 adds fill slots 2 to 31 and then overwrite slot 0, which held 10; the next add
    // overwrites the 21 in slot 1, leaving 32 values of 100.
    for (int i = 0; i < 31; ++i) h.Add(100);
    EXPECT_EQ(h.Size(), 32u);
    EXPECT_EQ(h.Add(100), 100u);  // 10 and 21 have left the ring
}

TEST(PeerTables, IntroductionTableIsCappedAndAged) {
    IntroductionTable table;
    EXPECT_EQ(table.Introduce(kPeer, 0), 1u);
    EXPECT_EQ(table.Introduce(kPeer, 10), 2u);
    // Confirm creates the entry when it is missing; Loopback(1) and kPeer are both last touched at
    // 10, the oldest of all.
    table.Confirm(Endpoint::Loopback(1), 10);
    EXPECT_TRUE(table.Find(Endpoint::Loopback(1), 20)->confirmed);
    // 4998 more endpoints are added at times 102..5099, and none of them reaches kLifetimeMs, so
    // once 1024 entries are held, each insert evicts the least recently touched one and the size
    // stays at the cap.
    for (std::uint16_t p = 2; p < 5000; ++p) table.Introduce(Endpoint::Loopback(p), 100 + p);
    EXPECT_EQ(table.Size(), IntroductionTable::kCapacity);
    EXPECT_FALSE(table.Find(kPeer, 6000));  // the least recently used went first
    EXPECT_TRUE(table.Find(Endpoint::Loopback(4999), 6000));
    // Loopback(4999) was touched at 5099; one millisecond past the lifetime it is dropped on
    // lookup.
    EXPECT_FALSE(table.Find(Endpoint::Loopback(4999), 5099 + IntroductionTable::kLifetimeMs + 1));
}

TEST(PeerTables, SourceLimitAllowsABurstThenARate) {
    SourceLimit limit;
    int allowed = 0;
    // A new bucket starts full at 1000, so exactly kBurst of the 200 calls pass.
    for (int i = 0; i < 200; ++i) allowed += limit.Allow(kPeer, 1000);
    EXPECT_EQ(allowed, static_cast<int>(SourceLimit::kBurst));
    EXPECT_TRUE(limit.Allow(Endpoint::Loopback(9), 1000));  // per source
    // 10 ms earns 10 * 64 / 1000 = 0 tokens, so the bucket stays empty.
    EXPECT_FALSE(limit.Allow(kPeer, 1010));
    allowed = 0;
    // 500 ms have passed since the last refill at 1000, which earns 500 * 64 / 1000 = 32 tokens.
    for (int i = 0; i < 200; ++i) allowed += limit.Allow(kPeer, 1500);
    EXPECT_EQ(allowed, static_cast<int>(SourceLimit::kPerSecond / 2));
}

}  // namespace
}  // namespace ZQ4
