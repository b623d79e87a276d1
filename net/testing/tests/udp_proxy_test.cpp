// The lossy proxy relays both ways, decides the same for the same seed, and can cut the link.
#include "net/testing/udp_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "net/testing/datagram_harness.h"

namespace ZQ4::NetTest {
namespace {

// Socket 0 is the target, socket 1 a client.
struct Relay {
    DatagramHarness harness{2};
    UdpProxy proxy;
    explicit Relay(std::uint64_t seed, LinkConditions to = {}, LinkConditions from = {}, bool record = false)
        : proxy(ProxyOptions{harness.EndpointOf(0), 0, seed, to, from, record}) {}

    // n numbered datagrams from the client; returns the numbers the target got, in order. Once
    // the proxy has decided on all n, it waits for as many as the decisions send on (a held
    // datagram goes out late, a loaded machine may be slower still), then for any stray extra.
    std::vector<int> SendNumbered(int n, bool traced = true) {
        const std::size_t decided = proxy.Trace(ProxyDirection::ToTarget).size(), had = harness.Received(0).size();
        for (int i = 0; i < n; ++i) {
            const std::vector<std::uint8_t> d{static_cast<std::uint8_t>(i)};
            EXPECT_TRUE(harness.Send(1, proxy.ListenEndpoint(), d));
        }
        auto allSent = [&] {
            const auto trace = proxy.Trace(ProxyDirection::ToTarget);
            if (trace.size() < decided + n) return false;
            std::size_t due = had;
            for (std::size_t k = decided; k < trace.size(); ++k) due += trace[k].dropped ? 0 : trace[k].duplicated ? 2 : 1;
            return harness.Received(0).size() >= due;
        };
        for (int i = 0; traced && i < 5000 && !allSent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        harness.WaitQuiet(150);
        std::vector<int> got;
        for (const ReceivedDatagram& d : harness.Received(0)) got.push_back(d.bytes[0]);
        return got;
    }
};

TEST(UdpProxy, RelaysBothWaysWithOneSourcePerClient) {
    Relay r(1);
    const std::vector<std::uint8_t> hello{1, 2, 3};
    ASSERT_TRUE(r.harness.Send(1, r.proxy.ListenEndpoint(), hello));
    ASSERT_TRUE(r.harness.WaitFor(0, 1));
    const ReceivedDatagram in = r.harness.Received(0)[0];
    EXPECT_EQ(in.bytes, hello);
    EXPECT_NE(in.from, r.harness.EndpointOf(1));  // the proxy's own socket for this client
    const std::vector<std::uint8_t> answer{9};
    ASSERT_TRUE(r.harness.Send(0, in.from, answer));
    ASSERT_TRUE(r.harness.WaitFor(1, 9));
    EXPECT_EQ(r.harness.Received(1)[0].from, r.proxy.ListenEndpoint());
    EXPECT_EQ(r.proxy.Forwarded(ProxyDirection::ToTarget), 1u);
    EXPECT_EQ(r.proxy.Forwarded(ProxyDirection::FromTarget), 1u);
}

TEST(UdpProxy, TheSameSeedDecidesTheSame) {
    const LinkConditions lossy{0.3, 0.2, 0.2, 0, 4};
    Relay a(77, lossy), b(77, lossy), c(78, lossy);
    const std::vector<int> gotA = a.SendNumbered(60);
    b.SendNumbered(60);
    c.SendNumbered(60);
    const auto trace = a.proxy.Trace(ProxyDirection::ToTarget);
    ASSERT_EQ(trace.size(), 60u);
    EXPECT_EQ(trace, b.proxy.Trace(ProxyDirection::ToTarget));
    EXPECT_NE(trace, c.proxy.Trace(ProxyDirection::ToTarget));

    // What arrived matches the decisions: each kept datagram once, twice when duplicated.
    std::size_t expected = 0;
    for (const ProxyDecision& d : trace) expected += d.dropped ? 0 : d.duplicated ? 2 : 1;
    EXPECT_EQ(gotA.size(), expected);
    for (const ProxyDecision& d : trace) {
        const auto copies = std::count(gotA.begin(), gotA.end(), static_cast<int>(d.sequence));
        EXPECT_EQ(copies, d.dropped ? 0 : d.duplicated ? 2 : 1) << d.sequence;
    }
    EXPECT_GT(std::count_if(trace.begin(), trace.end(), [](const ProxyDecision& d) { return d.dropped; }), 0);
    EXPECT_GT(std::count_if(trace.begin(), trace.end(), [](const ProxyDecision& d) { return d.duplicated; }), 0);
}

TEST(UdpProxy, ReorderedDatagramsFollowTheNextOne) {
    Relay r(5, LinkConditions{0, 0, 1.0, 0, 0});
    // Every datagram is held behind the next: pairs swap.
    const std::vector<int> got = r.SendNumbered(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got, (std::vector<int>{1, 0, 3, 2}));
}

TEST(UdpProxy, AScrambleSendsItsDatagramsInTheGivenOrder) {
    Relay r(1, {}, {}, true);
    EXPECT_THROW(r.proxy.Scramble(ProxyDirection::ToTarget, 9, {0, 0, 1}), std::invalid_argument);
    r.proxy.Scramble(ProxyDirection::ToTarget, 9, {2, 0, 1});
    const std::vector<std::vector<std::uint8_t>> in = {{9, 0}, {1, 0}, {9, 1}, {9, 2}, {9, 3}};
    for (const auto& d : in) ASSERT_TRUE(r.harness.Send(1, r.proxy.ListenEndpoint(), d));
    ASSERT_TRUE(r.harness.WaitFor(0, 9, 4));
    r.harness.WaitQuiet();
    std::vector<std::vector<std::uint8_t>> got;
    for (const ReceivedDatagram& d : r.harness.Received(0)) got.push_back(d.bytes);
    // Other types pass at once; the three held go out permuted; the scramble is then spent.
    const std::vector<std::vector<std::uint8_t>> expected = {{1, 0}, {9, 2}, {9, 0}, {9, 1}, {9, 3}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.proxy.Sent(ProxyDirection::ToTarget), expected);
    EXPECT_EQ(r.proxy.Trace(ProxyDirection::ToTarget).size(), 2u);
}

TEST(UdpProxy, ACutLinkDropsEverything) {
    Relay r(3);
    r.proxy.Cut(true);
    EXPECT_TRUE(r.SendNumbered(5, false).empty());
    r.proxy.Cut(false);
    EXPECT_EQ(r.SendNumbered(2).size(), 2u);
}

}  // namespace
}  // namespace ZQ4::NetTest
