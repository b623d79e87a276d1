// Making links: connect attempts between loopback transports, requests and answers in fragments,
// refusals, failed attempts, redirection to a child, and connecting peers that are not who they
// claim to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>

#include "net/testing/udp_proxy.h"
#include "net/transport/tests/udp_fixture.h"
#include "platform/log/log.h"

namespace ZQ4 {
namespace {

using Kind = NetTest::NetEvent::Kind;
// The log's lines while it lives, with the log on; transport threads write while the test reads.
class LogLines {
public:
    LogLines() {
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() {
        platform::log::SetSink({});
        platform::log::SetEnabled(wasOn_);
    }
    // The first line holding every part, or "".
    std::string Find(std::initializer_list<std::string> parts) {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return line.find(p) != std::string::npos; }))
                return line;
        return {};
    }
    bool WaitFor(std::initializer_list<std::string> parts) {
        return Eventually([&] { return !Find(parts).empty(); });
    }
    std::string All() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : lines_) all += line;
        return all;
    }

private:
    bool wasOn_ = platform::log::Enabled();
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

constexpr std::uint8_t kProbeRequest = 2, kProbeAnswer = 4, kIntroduction = 7, kHandshake = 8, kRequestFragment = 9, kAcceptFragment = 11, kPeerList = 13;

TEST(UdpLink, RequestsAndAnswersOfEverySizeReachTheFarSide) {
    struct Case {
        bool accept;
        std::size_t requestSize, replySize;
    } cases[] = {{true, 1025, 1025}, {true, 0, 0}, {false, 700, 3}, {false, 1, 0}, {true, 5, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accept << " " << c.requestSize << " " << c.replySize);
        Node server(2), client(0);
        const auto request = Bytes(c.requestSize, 1), reply = Bytes(c.replySize, 9);
        server.Answer(c.accept, 42, reply);
        ASSERT_TRUE(client.ConnectTo(server, request));
        // Handshaking from the moment Connect returns; on a busy machine the far side may
        // already have moved the attempt on.
        const std::uint32_t state = client.udp->GetConnectState();
        EXPECT_TRUE(state == 3u || state == 4u || state == (c.accept ? 0u : 10u)) << state;
        ASSERT_TRUE(client.events.WaitFor(c.accept ? Kind::ConnectComplete : Kind::ConnectReject));
        const auto got = server.events.Events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].index, 0u);
        EXPECT_EQ(got[0].data, request);
        const auto answer = client.events.Events().at(0);
        EXPECT_EQ(answer.value, 42u);
        EXPECT_EQ(answer.data, reply);
        EXPECT_EQ(client.udp->GetConnectState(), c.accept ? 0u : 10u);
        EXPECT_EQ(server.udp->GetChildState(0), c.accept ? 0u : 10u);
        if (c.accept) {
            const std::uint8_t hi[] = {1, 2};
            client.udp->SendToParent(hi, 2);
            ASSERT_TRUE(server.events.WaitFor(Kind::ReceiveFromChild));
        }
    }
}

TEST(UdpLink, WithoutASinkTheRequestIsAcceptedWithNoAnswerBytes) {
    Node server(1), client(0);
    server.udp->SetReceiveCallback(nullptr);
    ASSERT_TRUE(client.ConnectTo(server, Bytes(600, 3)));
    ASSERT_TRUE(client.events.WaitFor(Kind::ConnectComplete));
    EXPECT_TRUE(client.events.Events()[0].data.empty());
    EXPECT_EQ(client.events.Events()[0].value, 0u);
}

TEST(UdpLink, KeepLengthAndNullHostRetryLikeReconnect) {
    Node server(2), client(0);
    server.Answer(false, 5, {});
    const auto request = Bytes(800, 4);
    ASSERT_TRUE(client.ConnectTo(server, request));
    ASSERT_TRUE(client.events.WaitFor(Kind::ConnectReject, 1));
    ASSERT_TRUE(client.udp->Connect(nullptr, 0, nullptr, 0xFFFF));
    ASSERT_TRUE(client.events.WaitFor(Kind::ConnectReject, 2));
    client.udp->Reconnect();
    ASSERT_TRUE(client.events.WaitFor(Kind::ConnectReject, 3));
    const auto requests = server.events.Events();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& e : requests) EXPECT_EQ(e.data, request);
}

TEST(UdpLink, RefusedConnects) {
    Node server(1), client(0);
    const std::vector<std::uint8_t> huge(65535, 1);
    EXPECT_FALSE(client.ConnectTo(server, huge));  // 65535 would read as "keep"
    EXPECT_EQ(client.udp->GetConnectState(), 1u);
    EXPECT_FALSE(client.udp->Connect("no-such-host.invalid", 1, nullptr, 0));
    EXPECT_EQ(client.udp->GetConnectState(), 1u);
    auto closed = UDP::Create();
    EXPECT_FALSE(closed->Connect("127.0.0.1", 1, nullptr, 0));  // never opened
}

// A retry before any Connect has no target (the node's own endpoint stands in for none), and no
// way of naming this node makes it its own parent and child.
TEST(UdpLink, ANodeNeverLinksToItself) {
    Node self(2);
    self.Answer(true, 0, {});
    self.udp->Reconnect();
    EXPECT_EQ(self.udp->GetConnectState(), 1u);
    EXPECT_FALSE(self.udp->Connect(nullptr, 0, nullptr, 0xFFFF));
    EXPECT_EQ(self.udp->GetConnectState(), 1u);
    const std::uint16_t port = self.udp->LocalEndpoint().port;
    EXPECT_FALSE(self.udp->Connect("127.0.0.1", port, Bytes(3, 1)));
    EXPECT_EQ(self.udp->GetConnectState(), 1u);
    self.udp->Reconnect();  // that target was refused, not stored
    EXPECT_EQ(self.udp->GetConnectState(), 1u);

    // Another address of this host reaches the same socket: the handshakes come back and are
    // not taken, so the attempt stays Handshaking and no request arrives.
    ASSERT_TRUE(self.udp->Connect("127.0.0.2", port, Bytes(3, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // five passes
    EXPECT_EQ(self.udp->GetConnectState(), 3u);
    EXPECT_EQ(self.events.Count(Kind::ConnectRequest), 0u);
    EXPECT_EQ(self.udp->GetChildState(0), 1u);
    self.udp->Disconnect();
}

TEST(UdpLink, AFullNodeRedirectsToItsConfirmedChild) {
    Node server(1), first(1), second(1);
    server.Answer(true, 0, {});
    first.Answer(true, 0, {});
    ASSERT_TRUE(first.ConnectTo(server, Bytes(3, 1)));
    ASSERT_TRUE(first.events.WaitFor(Kind::ConnectComplete));
    ASSERT_TRUE(second.ConnectTo(server, Bytes(3, 2)));
    // The server introduces the two, learns that the child hears other peers, and sends the
    // newcomer on to it.
    ASSERT_TRUE(second.events.WaitFor(Kind::ConnectComplete));
    EXPECT_EQ(second.udp->GetConnectState(), 0u);
    EXPECT_EQ(first.udp->GetChildState(0), 0u);
    EXPECT_EQ(server.udp->GetChildState(0), 0u);
    EXPECT_EQ(server.events.Count(Kind::ConnectRequest), 1u);
    EXPECT_EQ(first.events.Count(Kind::ConnectRequest), 1u);
}

// A child that connected through a relay (qv_udp_proxy) is known to the server by the relay's
// socket, which carries datagrams only to and from the server: a newcomer the server introduces
// never reaches the child, the server never learns that it did and sends it nowhere. Both sides
// say why in the log; straight over loopback the newcomer is sent on and nothing is said.
TEST(UdpLink, ANewcomerThatCannotReachAChildBehindARelayIsNamedInTheLogOnBothSides) {
    for (const bool relay : {false, true}) {
        SCOPED_TRACE(relay ? "the child behind a relay" : "straight");
        LogLines log;
        Node server(1), child(1), newcomer(0);
        server.Answer(true, 0, {});
        child.Answer(true, 0, {});
        std::optional<NetTest::UdpProxy> proxy;
        if (relay) proxy.emplace(NetTest::ProxyOptions{server.udp->LocalEndpoint(), 0, 1, {}, {}});
        const std::uint16_t port = relay ? proxy->ListenEndpoint().port : server.udp->LocalEndpoint().port;
        ASSERT_TRUE(child.udp->Connect("127.0.0.1", port, Bytes(3, 1)));
        ASSERT_TRUE(child.events.WaitFor(Kind::ConnectComplete));
        ASSERT_TRUE(newcomer.ConnectTo(server, Bytes(3, 2)));
        const std::string childPort = std::to_string(child.udp->LocalEndpoint().port);
        const std::string newcomerAt = newcomer.udp->LocalEndpoint().ToString();
        if (!relay) {
            ASSERT_TRUE(newcomer.events.WaitFor(Kind::ConnectComplete));
            EXPECT_EQ(log.All(), "");
            continue;
        }
        // The child: the server sees it at another port, and the newcomer would have to come
        // through there.
        EXPECT_TRUE(log.WaitFor({"UDP: the parent 127.0.0.1:" + std::to_string(port) + " sees this node as 127.0.0.1:",
                                 "not at its own port " + childPort, "relay"}))
            << log.All();
        EXPECT_TRUE(log.WaitFor({"UDP: newcomer " + newcomerAt + " was introduced by the parent"})) << log.All();
        // The newcomer: introduced to the relay's socket again and again, never heard from there,
        // and greeted from the child's own port instead.
        EXPECT_TRUE(log.WaitFor({"UDP: " + server.udp->LocalEndpoint().ToString() + " introduced this node 8 times to its child",
                                 "nothing came from that address",
                                 "a hello came from 127.0.0.1:" + childPort + " instead"}))
            << log.All();
        EXPECT_EQ(newcomer.events.Count(Kind::ConnectComplete), 0u);
        EXPECT_EQ(child.events.Count(Kind::ConnectRequest), 0u);
        newcomer.udp->Disconnect();
    }
}

TEST(UdpLink, AttemptsCompleteThroughALossyLink) {
    const NetTest::LinkConditions lossy{0.2, 0.2, 0.2, 0, 3};
    LogLines log;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Node server(2), client(0);
        const auto request = Bytes(2000, 7), reply = Bytes(1500, 8);
        server.Answer(true, 3, reply);
        NetTest::UdpProxy proxy({server.udp->LocalEndpoint(), 0, seed, lossy, lossy});
        ASSERT_TRUE(client.udp->Connect("127.0.0.1", proxy.ListenEndpoint().port, request));
        ASSERT_TRUE(client.events.WaitFor(Kind::ConnectComplete, 1, 10000));
        EXPECT_EQ(client.events.Events()[0].data, reply);
        const auto requests = server.events.Events();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].data, request);
        EXPECT_GT(proxy.Forwarded(NetTest::ProxyDirection::ToTarget), 0u);
        // A node without child slots is never sent a newcomer: it says nothing of the relay.
        EXPECT_EQ(log.Find({"sees this node as"}), "");
    }
}

TEST(UdpLink, ARequestInThreeFragmentsCompletesInEveryOrderOfArrival) {
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                          {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const std::pair<std::uint16_t, std::uint16_t> spans[] = {{0, 512}, {512, 1024}, {1024, 1025}};
    const auto request = Bytes(1025, 4), reply = Bytes(1025, 5);
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        Node server(1), client(0);
        server.Answer(true, 1, reply);
        NetTest::UdpProxy proxy({server.udp->LocalEndpoint(), 0, 1, {}, {}, true});
        proxy.Scramble(NetTest::ProxyDirection::ToTarget, kRequestFragment, order);
        ASSERT_TRUE(client.udp->Connect("127.0.0.1", proxy.ListenEndpoint().port, request));
        ASSERT_TRUE(client.events.WaitFor(Kind::ConnectComplete));
        EXPECT_EQ(client.events.Events()[0].data, reply);
        const auto got = server.events.Events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, request);
        // What the server was given, in order: the first pass's fragments, permuted.
        std::vector<std::size_t> arrived;
        for (const auto& d : proxy.Sent(NetTest::ProxyDirection::ToTarget)) {
            const auto f = ReadRequestFragment(d);
            if (!f || arrived.size() == 3) continue;
            arrived.push_back(f->fragment.index);
            EXPECT_EQ(f->fragment.count, 3u);
            EXPECT_EQ(f->fragment.total, 1025u);
            EXPECT_EQ(std::make_pair(f->fragment.offset, f->fragment.end), spans[f->fragment.index]);
        }
        EXPECT_EQ(arrived, order);
    }
}

TEST(UdpLink, OutsidersFloodingAnAttemptDoNotStopItReachingItsParent) {
    Node server(2), client(0);
    server.Answer(true, 0, Bytes(10, 1));
    NetTest::DatagramHarness outsider(1);
    const Endpoint victim = client.udp->LocalEndpoint();
    ASSERT_TRUE(client.ConnectTo(server, Bytes(1100, 2)));
    const std::uint8_t junk[4] = {};
    const std::vector<std::vector<std::uint8_t>> flood = {
        Encode(ProbeAnswer{}),
        Encode(PeerList{2, victim, {outsider.EndpointOf(0), outsider.EndpointOf(0)}}),
        Encode(AcceptFragment{0, 0, victim, 0, {0, 4, 4, 0, 1}, junk}),
        Encode(RejectFragment{1, {0, 0, 0, 0, 1}, {}}),
        Encode(Handshake{MakePacketTag(nullptr), 1}),
    };
    for (int round = 0; !client.events.Count(Kind::ConnectComplete) && round < 2000; ++round) {
        for (const auto& d : flood) outsider.Send(0, victim, d);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(client.events.WaitFor(Kind::ConnectComplete));
    EXPECT_EQ(client.events.Events().size(), 1u);
    EXPECT_EQ(client.udp->GetConnectState(), 0u);
    EXPECT_EQ(server.udp->GetChildState(0), 0u);
}

TEST(RedirectPicks, ChoosesReachableChildrenFillingTheFullestSubtreeFirst) {
    using S = RedirectSlot;
    struct Case {
        const char* what;
        std::vector<S> slots;
        std::uint32_t maxPicks;
        std::vector<std::uint32_t> picks;
    } cases[] = {
        {"nobody reachable", {{true, false, 3, 3}, {true, false, 1, 1}}, 2, {}},
        {"not connected", {{false, true, 3, 3}}, 1, {}},
        {"smallest non-zero subtree free", {{true, true, 1, 5}, {true, true, 1, 2}, {true, true, 1, 3}}, 3, {1, 2, 0}},
        {"full subtrees fall back to the last eligible",
         {{true, true, 0, 0}, {true, true, 0, 0}},
         2,
         {1, 0}},
        {"free slots below the threshold are passed over",
         {{true, true, 2, 0}, {true, true, 1, 1}, {true, true, 2, 0}},
         3,
         {2, 0, 1}},
        {"at most maxPicks", {{true, true, 1, 1}, {true, true, 1, 1}}, 1, {0}},
        {"at most four",
         {{true, true, 1, 1}, {true, true, 1, 1}, {true, true, 1, 1}, {true, true, 1, 1}, {true, true, 1, 1}},
         5,
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(RedirectPicks(c.slots, c.maxPicks), c.picks) << c.what;
}

// --- Under the fake clock, against hand-played peers ---

using UdpLinkFake = UdpFixture;

// Runs the fake clock until `done` or `limitMs` of fake time, each step once `waiters` threads
// wait with deadlines ahead (all have done their work) and `ready` holds; the fake milliseconds it
// took.
template <class Pred, class Ready = bool (*)()>
std::uint64_t RunUntil(platform::FakeClock& clock, std::size_t waiters, Pred done, std::uint64_t limitMs,
                       Ready ready = [] { return true; }) {
    const std::uint64_t start = clock.NowNs();
    auto settled = [&] {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return false;
            if (clock.WaitForSettledWaiters(waiters, 0) && ready()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    };
    while (clock.NowNs() - start < limitMs * 1'000'000u && settled()) clock.AdvanceNs(clock.EarliestWaitNs() - clock.NowNs());
    return (clock.NowNs() - start) / 1'000'000u;
}

TEST_F(UdpLinkFake, UnansweredAttemptsFailAfterEightCyclesWithCodeOne) {
    struct Case {
        const char* what;
        std::uint32_t maxChildren;
        const char* name;
    } cases[] = {{"silent peer", 0, nullptr}, {"foreign tag", 2, "another game"}, {"no child slots", 0, nullptr}};
    constexpr std::uint64_t kHandshakes = 32 + 7 * 33;  // 32 + 7 windows of 33 passes, one handshake each
    LogLines log;
    Open(0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The silent peer is a harness socket; the others are transports that must not answer.
        const bool silent = &c == &cases[0];
        std::shared_ptr<UDP> target;
        if (!silent) {
            target = UDP::Create();
            ASSERT_TRUE(target->Open(c.maxChildren, 0, c.name));
        }
        const std::uint16_t port = silent ? Peer(0).port : target->LocalEndpoint().port;
        events_.Clear();
        const std::uint64_t connectNs = clock_->NowNs();
        ASSERT_TRUE(udp_->Connect("127.0.0.1", port, nullptr, 0));
        // A pass every 128 ms sends one handshake: each step waits until the silent peer holds
        // every one sent so far, so a burst never outruns its socket's receive buffer.
        auto caughtUp = [&] {
            const std::uint64_t passes = std::min<std::uint64_t>((clock_->NowNs() - connectNs) / 128'000'000u + 1, kHandshakes);
            return !silent || harness_->WaitFor(0, kHandshake, passes, 0);
        };
        const std::uint64_t ms = RunUntil(*clock_, target ? 3 : 2, [&] { return events_.Count(Kind::ConnectReject) > 0; }, 40'000, caughtUp);
        ASSERT_TRUE(events_.WaitFor(Kind::ConnectReject));
        EXPECT_EQ(ms, (kHandshakes + 1) * 128);  // the failing pass comes a pass after the last handshake
        const auto e = events_.Events();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].value, 1u);
        EXPECT_TRUE(e[0].data.empty());
        EXPECT_EQ(udp_->GetConnectState(), 7u);
        // Said in the log, which the code alone does not tell from a peer's refusal.
        EXPECT_NE(log.Find({"UDP: no answer from 127.0.0.1:" + std::to_string(port) + ": the attempt gave up"}), "")
            << log.All();
        if (target) target->Close();
    }
    harness_->WaitQuiet();
    EXPECT_EQ(harness_->ReceivedOfType(0, kHandshake).size(), kHandshakes);
}

TEST_F(UdpLinkFake, DisconnectEndsAnAttemptWithoutACallback) {
    Open(0, 1);
    ASSERT_TRUE(udp_->Connect("127.0.0.1", Peer(0).port, nullptr, 0));
    ASSERT_TRUE(harness_->WaitFor(0, kHandshake));
    udp_->Disconnect();
    EXPECT_EQ(udp_->GetConnectState(), 3u);
    RunUntil(*clock_, 1, [] { return false; }, 40'000);
    harness_->WaitQuiet();
    EXPECT_EQ(harness_->ReceivedOfType(0, kHandshake).size(), 1u);
    EXPECT_TRUE(events_.Events().empty());
    EXPECT_EQ(udp_->GetConnectState(), 3u);
}

// Socket 0 plays the full node connected to, socket 1 the child it names in its peer list.
TEST_F(UdpLinkFake, APeerListTurnsTheAttemptToTheChildWithProbesAskedOfTheIntroducer) {
    Open(0, 2);
    ASSERT_TRUE(udp_->Connect("127.0.0.1", Peer(0).port, nullptr, 0));
    ASSERT_TRUE(harness_->WaitFor(0, kHandshake));
    // An entry without a port is passed over.
    SendFrom(0, PeerList{2, Local(), {Endpoint::Loopback(0), Peer(1)}});
    SendFrom(0, ProbeRelay{Peer(1)});  // answered once everything sent before it was handled
    ASSERT_TRUE(harness_->WaitFor(1, kProbeAnswer));
    RunUntil(*clock_, 2, [&] { return harness_->ReceivedOfType(0, kHandshake).size() >= 2; }, 10'000);
    harness_->WaitQuiet();
    // One window of 32 passes at the child, a probe request every odd pass from the third on;
    // then the next cycle starts again at the connect target.
    EXPECT_EQ(harness_->ReceivedOfType(1, kHandshake).size(), 32u);
    const auto probes = harness_->ReceivedOfType(0, kProbeRequest);
    EXPECT_EQ(probes.size(), 15u);
    for (const auto& p : probes) EXPECT_EQ(ReadProbeRequest(p.bytes)->candidate, Peer(1));
    EXPECT_GE(harness_->ReceivedOfType(0, kHandshake).size(), 2u);
    EXPECT_TRUE(events_.Events().empty());
}

// Socket 0 plays the node being connected to; socket 1 an outsider.
TEST_F(UdpLinkFake, OnlyTheTargetSteersTheAttemptAndOnlyAWholeAnswerCompletesIt) {
    Open(0, 2);
    ASSERT_TRUE(udp_->Connect("127.0.0.1", Peer(0).port, nullptr, 0));
    ASSERT_TRUE(harness_->WaitFor(0, kHandshake));
    std::size_t relays = 0;
    auto handled = [&] {  // a relay by the target is answered after everything sent before it
        SendFrom(0, ProbeRelay{Peer(1)});
        return harness_->WaitFor(1, kProbeAnswer, ++relays);
    };
    SendFrom(1, ProbeAnswer{});
    SendFrom(1, PeerList{1, Local(), {Peer(1)}});
    ASSERT_TRUE(handled());
    EXPECT_EQ(UDPTestAccess::CurrentTarget(*udp_), Peer(0));
    SendFrom(0, ProbeAnswer{});
    ASSERT_TRUE(Eventually([&] { return udp_->GetConnectState() == 4u; }));
    // The request (empty) comes as one fragment with count 1 and total 0.
    ASSERT_TRUE(clock_->WaitForWaiters(2));  // the connect thread waits too, not only the ping thread
    clock_->AdvanceToNextWait();
    ASSERT_TRUE(harness_->WaitFor(0, kRequestFragment));
    const auto request = ReadRequestFragment(harness_->ReceivedOfType(0, kRequestFragment)[0].bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fragment, (FragmentHeader{0, 0, 0, 0, 1}));
    const std::uint32_t link = request->linkId;

    const auto reply = Bytes(600, 5);
    auto part = [&](std::uint16_t total, std::uint8_t index, std::uint8_t count, std::uint16_t offset,
                    std::uint16_t end, std::uint32_t linkId = 0) {
        return AcceptFragment{3, linkId ? linkId : link, Local(), 8, {offset, end, total, index, count},
                              std::span(reply.data() + offset, end - offset)};
    };
    SendFrom(1, part(600, 0, 2, 0, 512));                          // not the target
    SendFrom(0, part(600, 0, 2, 0, 512, link + 1));                // another attempt's link
    SendFrom(0, part(600, 1, 2, 512, 600));                        // starts the answer
    SendFrom(0, part(600, 1, 2, 512, 600));                        // again: ignored
    SendFrom(0, RejectFragment{9, {0, 0, 0, 0, 1}, {}});           // another kind of answer
    SendFrom(0, AcceptFragment{3, link, Local(), 8, {0, 512, 1100, 0, 3}, std::span(reply.data(), 512)});
    ASSERT_TRUE(handled());
    EXPECT_EQ(udp_->GetConnectState(), 4u);
    EXPECT_TRUE(events_.Events().empty());
    SendFrom(0, part(600, 0, 2, 0, 512));
    ASSERT_TRUE(events_.WaitFor(Kind::ConnectComplete));
    const auto e = events_.Events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].index, 3u);
    EXPECT_EQ(e[0].value, 8u);
    EXPECT_EQ(e[0].data, reply);
    EXPECT_EQ(udp_->GetConnectState(), 0u);
}

// The harness plays a newcomer (socket 0) and an outsider (socket 1).
TEST_F(UdpLinkFake, RequestFragmentsInAnyOrderAndAnswersResentOncePerInterval) {
    Open(2, 2);
    const PacketTag tag = MakePacketTag(nullptr);
    SendFrom(0, Handshake{tag, 77});
    ASSERT_TRUE(harness_->WaitFor(0, kProbeAnswer));
    const auto request = Bytes(1025, 6);
    auto fragment = [&](std::size_t k, std::uint32_t link = 77) {
        const FragmentHeader f = Fragments(1025)[k];
        return RequestFragment{tag, link, 0, f, std::span(request.data() + f.offset, f.end - f.offset)};
    };
    EXPECT_EQ(fragment(1).fragment, (FragmentHeader{512, 1024, 1025, 1, 3}));
    EXPECT_EQ(fragment(2).fragment, (FragmentHeader{1024, 1025, 1025, 2, 3}));
    SendFrom(0, fragment(2));
    SendFrom(0, fragment(2));
    RequestFragment bigger = fragment(0);
    bigger.fragment.total = 1100;  // differs from the reassembly in progress
    SendFrom(0, bigger);
    SendFrom(0, RequestFragment{MakePacketTag("x"), 77, 0, fragment(0).fragment, fragment(0).data});
    SendFrom(1, fragment(0));  // an outsider's own request takes the other slot
    SendFrom(0, fragment(0));
    ASSERT_TRUE(Eventually([&] { return udp_->GetChildState(1) == 2u; }));
    EXPECT_EQ(events_.Count(Kind::ConnectRequest), 0u);
    SendFrom(0, fragment(1));
    ASSERT_TRUE(events_.WaitFor(Kind::ConnectRequest));
    const auto e = events_.Events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].index, 0u);
    EXPECT_EQ(e[0].data, request);

    const auto reply = Bytes(1025, 2);
    udp_->AcceptChild(0, 4, reply.data(), 1025);
    ASSERT_TRUE(harness_->WaitFor(0, kAcceptFragment, 3));
    // Repeats within one interval are not answered; after it, once.
    for (int i = 0; i < 4; ++i) SendFrom(0, fragment(1));
    harness_->WaitQuiet();
    EXPECT_EQ(harness_->ReceivedOfType(0, kAcceptFragment).size(), 3u);
    clock_->AdvanceNs(128'000'000);
    for (int i = 0; i < 4; ++i) SendFrom(0, fragment(1));
    ASSERT_TRUE(harness_->WaitFor(0, kAcceptFragment, 6));
    harness_->WaitQuiet();
    const auto answers = harness_->ReceivedOfType(0, kAcceptFragment);
    ASSERT_EQ(answers.size(), 6u);
    std::vector<std::uint8_t> joined;
    for (std::size_t k = 3; k < 6; ++k) {
        const auto a = ReadAcceptFragment(answers[k].bytes);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->linkId, 77u);
        EXPECT_EQ(a->value, 4u);
        joined.insert(joined.end(), a->data.begin(), a->data.end());
    }
    EXPECT_EQ(joined, reply);
    // The same for a rejected request.
    udp_->RejectChild(1, 6, nullptr, 0);
    clock_->AdvanceNs(128'000'000);
    for (int i = 0; i < 3; ++i) SendFrom(1, fragment(0));
    ASSERT_TRUE(harness_->WaitFor(1, 12, 2));
    harness_->WaitQuiet();
    EXPECT_EQ(harness_->ReceivedOfType(1, 12).size(), 2u);
}

// Fragment headers that do not describe a part of their own payload: every one is dropped,
// neither taking a slot nor writing into a reassembly in progress.
struct BadFragment {
    const char* what;
    FragmentHeader f;
};
const BadFragment kUnfitFragments[] = {
    {"index not below count", {1024, 1025, 1025, 3, 3}},
    {"end past total", {1024, 1030, 1025, 2, 3}},
    {"count not ceil(total / 512)", {512, 1024, 1025, 1, 4}},
    {"end before offset", {600, 512, 1025, 1, 3}},
    {"no fragments", {0, 0, 0, 0, 0}},
};

// Socket 0 is a newcomer with a request in progress, socket 1 a stranger, socket 2 the node
// this transport is connecting to.
TEST_F(UdpLinkFake, FragmentsThatDoNotFitAreDroppedOnBothSides) {
    Open(2, 3);
    const PacketTag tag = MakePacketTag(nullptr);
    const std::vector<std::uint8_t> junk(1100, 0xEE);
    auto bad = [&](const FragmentHeader& f) {
        const std::size_t n = f.end >= f.offset ? f.end - f.offset : 0;
        return std::span(junk.data(), n);
    };
    const auto request = Bytes(1025, 6);
    auto fragment = [&](std::size_t k) {
        const FragmentHeader f = Fragments(1025)[k];
        return RequestFragment{tag, 77, 0, f, std::span(request.data() + f.offset, f.end - f.offset)};
    };
    SendFrom(0, fragment(0));
    ASSERT_TRUE(Eventually([&] { return udp_->GetChildState(0) == 2u; }));
    for (const BadFragment& b : kUnfitFragments) {
        SendFrom(0, RequestFragment{tag, 77, 0, b.f, bad(b.f)});
        SendFrom(1, RequestFragment{tag, 78, 0, b.f, bad(b.f)});
    }
    // A fitting fragment of another total than the one in progress is dropped as well.
    SendFrom(0, RequestFragment{tag, 77, 0, {512, 1024, 1100, 1, 3}, std::span(junk.data(), 512)});
    SendFrom(0, fragment(1));
    SendFrom(0, fragment(2));
    ASSERT_TRUE(events_.WaitFor(Kind::ConnectRequest));
    EXPECT_EQ(events_.Events().at(0).data, request);
    EXPECT_EQ(udp_->GetChildState(1), 1u);  // the stranger took nothing

    // The same toward an answer: the attempt stays Requesting until the whole answer arrives.
    events_.Clear();
    ASSERT_TRUE(udp_->Connect("127.0.0.1", Peer(2).port, nullptr, 0));
    ASSERT_TRUE(harness_->WaitFor(2, kHandshake));
    SendFrom(2, ProbeAnswer{});
    ASSERT_TRUE(Eventually([&] { return udp_->GetConnectState() == 4u; }));
    ASSERT_TRUE(clock_->WaitForWaiters(2));  // the connect thread waits too, not only the ping thread
    clock_->AdvanceToNextWait();
    ASSERT_TRUE(harness_->WaitFor(2, kRequestFragment));
    const std::uint32_t link = ReadRequestFragment(harness_->ReceivedOfType(2, kRequestFragment)[0].bytes)->linkId;
    const auto reply = Bytes(1025, 8);
    for (const BadFragment& b : kUnfitFragments) {
        SendFrom(2, AcceptFragment{1, link, Local(), 3, b.f, bad(b.f)});
        SendFrom(2, RejectFragment{5, b.f, bad(b.f)});
    }
    for (const FragmentHeader& f : Fragments(1025))
        SendFrom(2, AcceptFragment{1, link, Local(), 3, f, std::span(reply.data() + f.offset, f.end - f.offset)});
    ASSERT_TRUE(events_.WaitFor(Kind::ConnectComplete));
    const auto e = events_.Events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].data, reply);
    EXPECT_EQ(udp_->GetConnectState(), 0u);
}

// Socket 0 is the only child, socket 1 a newcomer.
TEST_F(UdpLinkFake, AFullNodeRedirectsOnlyToAChildThatHeardAnotherPeer) {
    Open(1, 2);
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 10);
    const PacketTag tag = MakePacketTag(nullptr);
    SendFrom(1, Handshake{tag, 5});
    ASSERT_TRUE(harness_->WaitFor(0, kIntroduction));
    ASSERT_TRUE(harness_->WaitFor(1, kIntroduction));
    harness_->WaitQuiet();
    EXPECT_TRUE(harness_->ReceivedOfType(1, kPeerList).empty());
    EXPECT_TRUE(harness_->ReceivedOfType(1, kProbeAnswer).empty());
    // The child confirms that a hello reached it: from now on it is offered.
    SendFrom(0, Introduction{2, Peer(1)});
    SendFrom(1, Handshake{tag, 5});
    ASSERT_TRUE(harness_->WaitFor(1, kPeerList));
    const auto list = ReadPeerList(harness_->ReceivedOfType(1, kPeerList)[0].bytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->newcomer, Peer(1));
    EXPECT_EQ(list->peers[0], Peer(0));
    EXPECT_TRUE(harness_->ReceivedOfType(1, kProbeAnswer).empty());
}

TEST_F(UdpLinkFake, TheLastFreeSlotWaitsForAConfirmedNewcomerOrRedirectsAfterEight) {
    Open(2, 3);  // socket 0: a connected child; 1: a newcomer; 2: a confirmed newcomer
    UDPTestAccess::LinkChild(*udp_, 0, Peer(0), 10);
    UDPTestAccess::Introductions(*udp_).Confirm(Peer(0), platform::ProcessMs());
    const PacketTag tag = MakePacketTag(nullptr);
    for (int i = 0; i < 7; ++i) SendFrom(1, Handshake{tag, 5});
    ASSERT_TRUE(harness_->WaitFor(0, 7, 7));  // the child hears of the newcomer each time
    harness_->WaitQuiet();
    EXPECT_TRUE(harness_->ReceivedOfType(1, kProbeAnswer).empty());
    EXPECT_TRUE(harness_->ReceivedOfType(1, kPeerList).empty());
    SendFrom(1, Handshake{tag, 5});
    ASSERT_TRUE(harness_->WaitFor(1, kPeerList));
    const auto list = ReadPeerList(harness_->ReceivedOfType(1, kPeerList)[0].bytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->peers[0], Peer(0));
    UDPTestAccess::Introductions(*udp_).Confirm(Peer(2), platform::ProcessMs());
    SendFrom(2, Handshake{tag, 6});
    ASSERT_TRUE(harness_->WaitFor(2, kProbeAnswer));
}

}  // namespace
}  // namespace ZQ4
