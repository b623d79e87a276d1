// ZQ4::NetTest::UdpProxy: a UDP relay between clients and one target that drops, duplicates,
// delays and reorders datagrams in each direction, decided by a seeded generator (the same seed
// and the same traffic give the same decisions), and can cut the link. Each client gets its own
// socket toward the target, so the target sees one source per client.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/transport/endpoint.h"

namespace ZQ4::NetTest {

struct LinkConditions {
    double drop = 0;       // probability that a datagram is lost
    double duplicate = 0;  // probability that it is sent twice
    double reorder = 0;    // probability that it is held back behind the next datagram
    std::uint32_t delayMinMs = 0;
    std::uint32_t delayMaxMs = 0;  // each datagram waits a delay drawn from [min, max]
};

enum class ProxyDirection { ToTarget = 0, FromTarget = 1 };

// What became of one datagram, in the order the proxy received them in one direction.
struct ProxyDecision {
    std::uint64_t sequence = 0;
    bool dropped = false;
    bool duplicated = false;
    bool reordered = false;
    std::uint32_t delayMs = 0;
    bool operator==(const ProxyDecision&) const = default;
};

struct ProxyOptions {
    Endpoint target;
    std::uint16_t listenPort = 0;  // on 127.0.0.1; 0: a port the system picks
    std::uint64_t seed = 1;
    LinkConditions toTarget;
    LinkConditions fromTarget;
    bool record = false;  // keep every datagram sent on, for Sent()
};

class UdpProxy {
public:
    explicit UdpProxy(const ProxyOptions& options);  // starts relaying at once; throws when it cannot bind
    ~UdpProxy();
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    // Where clients send to reach the target.
    Endpoint ListenEndpoint() const;
    void SetConditions(ProxyDirection direction, const LinkConditions& conditions);
    // While cut, every datagram of both directions is dropped (and not traced).
    void Cut(bool cut);
    // Holds the next order.size() datagrams of this direction whose first byte is `type`, then
    // sends them at once, the k-th sent being the order[k]-th held (a permutation). They are not
    // traced and the conditions do not apply to them; other datagrams pass as usual.
    void Scramble(ProxyDirection direction, std::uint8_t type, std::vector<std::size_t> order);
    std::vector<ProxyDecision> Trace(ProxyDirection direction);
    // Datagrams sent on (duplicates count twice).
    std::uint64_t Forwarded(ProxyDirection direction);
    // The datagrams sent on, in the order sent (only with ProxyOptions::record).
    std::vector<std::vector<std::uint8_t>> Sent(ProxyDirection direction);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ZQ4::NetTest
