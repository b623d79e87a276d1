// ZQ4::Endpoint: an IPv4 address and UDP port, and its 28-byte wire form (the size of an IPv6
// socket address): family (2, little-endian), port and address in network byte order, 20 zero
// bytes that a receiver ignores.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace ZQ4 {

struct Endpoint {
    static constexpr std::size_t kWireSize = 28;
    static constexpr std::uint16_t kFamilyIPv4 = 2;

    std::uint16_t family = kFamilyIPv4;
    std::uint16_t port = 0;       // host byte order
    std::uint32_t address = 0;    // host byte order: 127.0.0.1 is 0x7F000001

    static Endpoint IPv4(std::uint32_t address, std::uint16_t port) { return {kFamilyIPv4, port, address}; }
    static Endpoint Loopback(std::uint16_t port) { return IPv4(0x7F000001u, port); }

    // Equal when family, address and port are; ordered by address, then port, then family.
    bool operator==(const Endpoint&) const = default;
    std::strong_ordering operator<=>(const Endpoint& o) const {
        if (auto c = address <=> o.address; c != 0) return c;
        if (auto c = port <=> o.port; c != 0) return c;
        return family <=> o.family;
    }

    // An address a node may be asked to send to: IPv4, a port, not the zero, broadcast or a
    // multicast address.
    bool IsUnicastWithPort() const;

    // The three compared fields in one word, for records read by several threads without a lock.
    std::uint64_t Packed() const {
        return (std::uint64_t{family} << 48) | (std::uint64_t{port} << 32) | address;
    }
    static Endpoint FromPacked(std::uint64_t v) {
        return {static_cast<std::uint16_t>(v >> 48), static_cast<std::uint16_t>(v >> 32),
                static_cast<std::uint32_t>(v)};
    }

    void Write(std::uint8_t* out) const;          // kWireSize bytes
    static Endpoint Read(const std::uint8_t* in);  // kWireSize bytes

    std::string ToString() const;  // "127.0.0.1:10800"
};

}  // namespace ZQ4
