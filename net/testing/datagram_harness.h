// ZQ4::NetTest::DatagramHarness: a set of loopback UDP sockets on distinct source ports that
// send crafted datagrams and record every datagram they receive, for tests that play a peer
// (or an outsider) by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/transport/endpoint.h"

namespace ZQ4::NetTest {

struct ReceivedDatagram {
    Endpoint from;
    std::vector<std::uint8_t> bytes;
};

class DatagramHarness {
public:
    // `sockets` sockets bound to 127.0.0.1 with ports the system picks.
    explicit DatagramHarness(std::size_t sockets = 1);
    ~DatagramHarness();
    DatagramHarness(const DatagramHarness&) = delete;
    DatagramHarness& operator=(const DatagramHarness&) = delete;

    std::size_t Size() const;
    Endpoint EndpointOf(std::size_t socket) const;

    // Sends from socket `socket`; false when the send failed.
    bool Send(std::size_t socket, const Endpoint& to, std::span<const std::uint8_t> datagram);
    bool Send(std::size_t socket, const Endpoint& to, const std::vector<std::uint8_t>& datagram) {
        return Send(socket, to, std::span<const std::uint8_t>(datagram));
    }

    // Everything socket `socket` has received so far.
    std::vector<ReceivedDatagram> Received(std::size_t socket);
    // The received datagrams whose first byte is `type`.
    std::vector<ReceivedDatagram> ReceivedOfType(std::size_t socket, std::uint8_t type);
    // Blocks (real time) until socket `socket` has received `count` datagrams of `type`.
    bool WaitFor(std::size_t socket, std::uint8_t type, std::size_t count = 1, std::uint32_t timeoutMs = 5000);
    // Waits until no datagram has arrived at any socket for quietMs, then returns.
    void WaitQuiet(std::uint32_t quietMs = 50);
    void Clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ZQ4::NetTest
