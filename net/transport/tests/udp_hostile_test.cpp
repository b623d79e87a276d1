// Datagrams from outsiders, malformed datagrams and stale links change nothing, and relays are
// sent only for known peers, to sound endpoints and at a bounded rate; legitimate relays still work.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "net/transport/tests/udp_fixture.h"

namespace ZQ4 {
namespace {

// Harness sockets: the parent, two children, an outsider.
constexpr std::size_t kParent = 0, kChild0 = 1, kChild1 = 2, kStranger = 3;
// Link ids of the three linked records; the stale cases send each of them plus one.
constexpr std::uint32_t kParentLink = 0xA1, kChild0Link = 0xB0, kChild1Link = 0xB1;

// Grows or shrinks the encoding by `by` bytes, padding with zeros: a 5-byte encoding with by = -1
// becomes 4 bytes, and {17} with by = 11 becomes 12 bytes, all but the first zero.
std::vector<std::uint8_t> Resized(std::vector<std::uint8_t> bytes, std::ptrdiff_t by) {
    bytes.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes.size()) + by), 0);
    return bytes;
}

class UdpHostile : public UdpFixture {
protected:
    void SetUp() override {
        UdpFixture::SetUp();
        // Four child slots and four harness sockets; only slots 0 and 1 get linked below, so slots
        // 2 and 3 stay free.
        Open(4, 4);
        UDPTestAccess::LinkParent(*udp_, Peer(kParent), kParentLink, 2);
        UDPTestAccess::LinkChild(*udp_, 0, Peer(kChild0), kChild0Link);
        UDPTestAccess::LinkChild(*udp_, 1, Peer(kChild1), kChild1Link);
    }

    // Defaulted equality compares every field, so a change to any record's state, delay, misses or
    // link id, or to the current target, fails the comparison.
    struct Snapshot {
        std::vector<std::uint32_t> states, delays, misses, links;
        Endpoint currentTarget;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() {
        Snapshot s;
        // The parent comes first, then children 0 to 2, so index 0 of each vector is the parent;
        // the free slot 2 is included to catch a datagram that claims an unused slot.
        for (PeerRecord* r : {&UDPTestAccess::Parent(*udp_), &UDPTestAccess::Child(*udp_, 0),
                              &UDPTestAccess::Child(*udp_, 1), &UDPTestAccess::Child(*udp_, 2)}) {
            s.states.push_back(r->state.load());
            s.delays.push_back(r->delay.load());
            s.misses.push_back(r->misses.load());
            s.links.push_back(r->linkId.load());
        }
        s.currentTarget = UDPTestAccess::CurrentTarget(*udp_);
        return s;
    }
    // Sends, then a ChildPing from child 1 whose pong proves the datagrams before it were handled.
    void SendAndSettle(std::size_t from, const std::vector<std::uint8_t>& bytes) {
        // Raw bytes rather than SendFrom, so a malformed or resized encoding goes out exactly as
        // built.
        ASSERT_TRUE(harness_->Send(from, Local(), bytes));
        Settle();
    }
    void Settle() {
        // Counted before sending, so the wait is for exactly one pong more than before.
        const std::size_t pongs = harness_->ReceivedOfType(kChild1, 0).size();
        // A valid ping from a linked child with its own link id, so it always draws a pong.
        SendFrom(kChild1, ChildPing{1, kChild1Link, 0, 0, 0});
        ASSERT_TRUE(harness_->WaitFor(kChild1, 0, pongs + 1));
    }
    // Everything the harness received but the settling pongs.
    std::size_t Replies() {
        std::size_t n = 0;
        // Totals are cumulative over the whole test, so after the first case any reply to any
        // earlier case keeps this non-zero; only type-0 datagrams at kChild1, the settling pongs,
        // are left out.
        for (std::size_t s = 0; s < harness_->Size(); ++s)
            for (const auto& d : harness_->Received(s)) n += !(s == kChild1 && d.bytes[0] == 0);
        return n;
    }
};

// Each case is sent from its socket, settled, then checked against the same baseline, with no
// replies and no callback events allowed.
TEST_F(UdpHostile, MalformedForeignAndStaleDatagramsChangeNothing) {
    // Endpoints with an all-zero address, an all-ones address, port 0 and a multicast address,
    // which relays and introductions must refuse.
    const Endpoint zero = Endpoint::IPv4(0, 9), broadcast = Endpoint::IPv4(0xFFFFFFFFu, 9),
                   noPort = Endpoint::Loopback(0), multicast = Endpoint::IPv4(0xE0000001u, 9);
    const std::uint8_t payload[] = {7, 7};
    const std::vector<std::uint8_t> big(1280, 1);
    struct Case {
        const char* what;
        std::size_t from;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        // Each type one byte short and one byte long, from the right peer.
        {"ParentPong short", kParent, Resized(Encode(ParentPong{kParentLink, 0}), -1)},
        {"ChildPong long", kChild0, Resized(Encode(ChildPong{0, kChild0Link, 0}), 1)},
        {"ProbeRequest short", kStranger, Resized(Encode(ProbeRequest{Peer(kChild0)}), -1)},
        {"ProbeRelay long", kParent, Resized(Encode(ProbeRelay{Peer(kStranger)}), 1)},
        {"ProbeAnswer long", kParent, Resized(Encode(ProbeAnswer{}), 1)},
        {"ParentPing short", kParent, Resized(Encode(ParentPing{kParentLink, 0}), -1)},
        {"ParentPing long", kParent, Resized(Encode(ParentPing{kParentLink, 0}), 1)},
        {"ChildPing short", kChild0, Resized(Encode(ChildPing{0, kChild0Link, 9, 9, 0}), -1)},
        {"Introduction long", kParent, Resized(Encode(Introduction{0, Peer(kStranger)}), 1)},
        {"Dropped short", kParent, Resized(Encode(Dropped{kParentLink, 1}), -1)},
        {"Dropped long", kParent, Resized(Encode(Dropped{kParentLink, 1}), 1)},
        {"Leave short", kChild0, Resized(Encode(Leave{kChild0Link, 0}), -1)},
        {"Leave long", kChild0, Resized(Encode(Leave{kChild0Link, 0}), 1)},
        {"ParentData 1280 bytes", kParent, Encode(ParentData{big})},
        {"ChildData 1280 bytes", kChild0, Encode(ChildData{0, big})},
        {"ChildData without index", kChild0, {19}},
        {"PeerList short", kParent, Resized(Encode(PeerList{1, {}, {Peer(kStranger)}}), -1)},
        {"Handshake long", kStranger, Resized(Encode(Handshake{kPacketTagNamespace, 1}), 1)},
        // Child indices past the last slot.
        {"ChildPing index 4", kChild0, Encode(ChildPing{4, kChild0Link, 0, 0, 0})},
        {"ChildPong index 255", kChild0, Encode(ChildPong{255, kChild0Link, 0})},
        {"Leave index 9", kChild0, Encode(Leave{kChild0Link, 9})},
        {"ChildData index 4", kChild0, Encode(ChildData{4, payload})},
        // Stale link ids.
        {"Dropped stale", kParent, Encode(Dropped{kParentLink + 1, 1})},
        {"Leave stale", kChild0, Encode(Leave{kChild0Link + 1, 0})},
        {"ParentPing stale", kParent, Encode(ParentPing{kParentLink + 1, 0})},
        {"ChildPing stale", kChild0, Encode(ChildPing{0, kChild0Link + 1, 0, 0, 0})},
        {"ParentPong stale", kParent, Encode(ParentPong{kParentLink + 1, 0})},
        // Foreign senders.
        {"Dropped from outsider", kStranger, Encode(Dropped{kParentLink, 1})},
        {"Dropped from a child", kChild0, Encode(Dropped{kParentLink, 1})},
        {"Leave from outsider", kStranger, Encode(Leave{kChild0Link, 0})},
        {"Leave for another slot", kChild1, Encode(Leave{kChild0Link, 0})},
        {"ParentData from outsider", kStranger, Encode(ParentData{payload})},
        {"ChildData from outsider", kStranger, Encode(ChildData{0, payload})},
        {"ChildData for another slot", kChild1, Encode(ChildData{0, payload})},
        {"ChildPing for another slot", kChild1, Encode(ChildPing{0, kChild0Link, 0, 0, 0})},
        {"ParentPing from outsider", kStranger, Encode(ParentPing{kParentLink, 0})},
        {"ProbeRequest from a node never introduced", kParent, Encode(ProbeRequest{Peer(kChild0)})},
        {"ProbeRelay from outsider", kStranger, Encode(ProbeRelay{Peer(kStranger)})},
        {"Introduce from outsider", kStranger, Encode(Introduction{0, Peer(kChild0)})},
        {"ProbeAnswer while connected", kParent, Encode(ProbeAnswer{})},
        {"ProbeAnswer from outsider", kStranger, Encode(ProbeAnswer{})},
        {"PeerList while connected", kParent, Encode(PeerList{1, {}, {Peer(kStranger)}})},
        {"AcceptFragment from outsider", kStranger,
         Encode(AcceptFragment{0, 1, {}, 0, Fragments(1)[0], std::span(payload, 1)})},
        // Endpoints no node may be asked to reach.
        {"ProbeRelay to zero", kParent, Encode(ProbeRelay{zero})},
        {"ProbeRelay to broadcast", kParent, Encode(ProbeRelay{broadcast})},
        {"ProbeRelay to port 0", kParent, Encode(ProbeRelay{noPort})},
        {"ProbeRelay to multicast", kParent, Encode(ProbeRelay{multicast})},
        {"Introduce broadcast", kParent, Encode(Introduction{0, broadcast})},
        {"Introduce port 0", kParent, Encode(Introduction{0, noPort})},
        {"Introduction step 3", kParent, Encode(Introduction{3, Peer(kStranger)})},
        // Types without a handler.
        {"type 10", kParent, {10, 0, 0, 0}},
        {"type 14", kParent, {14}},
        {"type 17", kChild0, Resized({17}, 11)},
        {"type 20", kChild0, {20, 0}},
        {"type 255", kStranger, Resized({255}, 31)},
    };
    // A known newcomer may ask for probes of children only, and only toward sound endpoints.
    UDPTestAccess::Introductions(*udp_).Introduce(Peer(kStranger), platform::ProcessMs());
    // Added after the stranger is introduced, so only the named endpoint can make these be
    // dropped; every earlier case sent from kStranger also runs with the stranger introduced.
    cases.push_back({"ProbeRequest for a non-child", kStranger, Encode(ProbeRequest{Peer(kParent)})});
    cases.push_back({"ProbeRequest for zero", kStranger, Encode(ProbeRequest{zero})});

    // Taken once, so a change made by one case is still seen by every later comparison.
    const Snapshot before = Take();
    for (const Case& c : cases) {
        SendAndSettle(c.from, c.bytes);
        EXPECT_EQ(Take(), before) << c.what;
        EXPECT_EQ(Replies(), 0u) << c.what;
        EXPECT_TRUE(events_.Events().empty()) << c.what;
        // Stops at the first failing case, so the messages name that case rather than its
        // followers.
        if (HasFailure()) break;
    }

    // The links keep pinging: one more pass reaches both children and the parent.
    Step();
    Step();
    Step();
    // Each wait names a socket and a datagram type, so pinging goes on toward both children and
    // the parent after every hostile case.
    ASSERT_TRUE(harness_->WaitFor(kChild0, 5));
    ASSERT_TRUE(harness_->WaitFor(kChild1, 5));
    ASSERT_TRUE(harness_->WaitFor(kParent, 6));
}

TEST_F(UdpHostile, RelaysForKnownPeersStillWork) {
    // Introduce from the parent: a hello to the named peer, carrying the parent.
    SendAndSettle(kParent, Encode(Introduction{0, Peer(kStranger)}));
    ASSERT_TRUE(harness_->WaitFor(kStranger, 7));
    auto hello = ReadIntroduction(harness_->ReceivedOfType(kStranger, 7)[0].bytes);
    EXPECT_EQ(hello->step, 1);
    EXPECT_EQ(hello->peer, Peer(kParent));

    // A hello: a confirm to the current target (the parent), carrying the sender.
    SendAndSettle(kStranger, Encode(Introduction{1, Peer(kParent)}));
    ASSERT_TRUE(harness_->WaitFor(kParent, 7));
    auto confirm = ReadIntroduction(harness_->ReceivedOfType(kParent, 7)[0].bytes);
    EXPECT_EQ(confirm->step, 2);
    EXPECT_EQ(confirm->peer, Peer(kStranger));

    // A confirm marks its sender.
    SendAndSettle(kChild0, Encode(Introduction{2, Peer(kStranger)}));
    // The entry is looked up by the confirm's sender, kChild0, not by the peer it names.
    const auto entry = UDPTestAccess::Introductions(*udp_).Find(Peer(kChild0), platform::ProcessMs());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->confirmed);

    // A relay from the parent: a ProbeAnswer to the named node.
    SendAndSettle(kParent, Encode(ProbeRelay{Peer(kStranger)}));
    ASSERT_TRUE(harness_->WaitFor(kStranger, 4));

    // A probe request from a newcomer this node introduced, for one of its children.
    UDPTestAccess::Introductions(*udp_).Introduce(Peer(kStranger), platform::ProcessMs());
    SendAndSettle(kStranger, Encode(ProbeRequest{Peer(kChild0)}));
    ASSERT_TRUE(harness_->WaitFor(kChild0, 3));
    EXPECT_EQ(ReadProbeRelay(harness_->ReceivedOfType(kChild0, 3)[0].bytes)->newcomer, Peer(kStranger));
}

TEST_F(UdpHostile, RelayFloodsStopAtTheRateLimit) {
    UDPTestAccess::Introductions(*udp_).Introduce(Peer(kStranger), platform::ProcessMs());
    // 150 of each are sent without settling between them, so all arrive within one instant of the
    // fake clock.
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(harness_->Send(kStranger, Local(), Encode(ProbeRequest{Peer(kChild0)})));
        ASSERT_TRUE(harness_->Send(kParent, Local(), Encode(ProbeRelay{Peer(kStranger)})));
    }
    // Settle and WaitQuiet(20) let every flooded datagram be handled before counting.
    Settle();
    harness_->WaitQuiet(20);
    // The clock stands still: one burst per source.
    EXPECT_EQ(harness_->ReceivedOfType(kChild0, 3).size(), SourceLimit::kBurst);
    EXPECT_EQ(harness_->ReceivedOfType(kStranger, 4).size(), SourceLimit::kBurst);
}

TEST_F(UdpHostile, ProbeAnswerOnlyFromConnectPeersWhileConnecting) {
    // The attempt targets the parent, with the candidate list set below.
    UDPTestAccess::StartConnecting(*udp_, Peer(kParent), 5);
    const Endpoint candidates[] = {Peer(kChild1), Peer(kChild0)};
    UDPTestAccess::SetCandidates(*udp_, candidates);
    // An answer from an endpoint not in the list leaves both the state and the target untouched.
    SendAndSettle(kStranger, Encode(ProbeAnswer{}));
    EXPECT_EQ(udp_->GetConnectState(), 3u);
    EXPECT_EQ(UDPTestAccess::CurrentTarget(*udp_), Peer(kParent));
    // kChild0 is second in the list, so a candidate's position does not matter.
    SendAndSettle(kChild0, Encode(ProbeAnswer{}));  // a listed candidate
    EXPECT_EQ(udp_->GetConnectState(), 4u);
    EXPECT_EQ(UDPTestAccess::CurrentTarget(*udp_), Peer(kChild0));
}

TEST_F(UdpHostile, DroppedAndLeaveFromTheirPeerEndLinksOnce) {
    SendAndSettle(kParent, Encode(Dropped{kParentLink, 0}));
    // The repeat carries the same link id, yet no second DisconnectParent follows.
    SendAndSettle(kParent, Encode(Dropped{kParentLink, 0}));
    EXPECT_EQ(udp_->GetConnectState(), 1u);
    EXPECT_EQ(events_.Count(Kind::DisconnectParent), 1u);

    UDPTestAccess::Child(*udp_, 0).Set(ChildState::Requesting);  // a Leave frees any state
    SendAndSettle(kChild0, Encode(Leave{kChild0Link, 0}));
    // As with Dropped, the repeated Leave raises no second DisconnectChild.
    SendAndSettle(kChild0, Encode(Leave{kChild0Link, 0}));
    EXPECT_EQ(udp_->GetChildState(0), 1u);
    // Copied before the counts are read, so back() is the slot-0 DisconnectChild event.
    const auto ev = events_.Events();
    ASSERT_EQ(events_.Count(Kind::DisconnectChild), 1u);
    EXPECT_EQ(ev.back().index, 0u);
}

}  // namespace
}  // namespace ZQ4
