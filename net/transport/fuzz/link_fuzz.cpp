// Fuzz target: sequences of link-making datagrams (handshakes, request and answer fragments, peer
// lists) from a few senders, handled by a transport without a socket in each parent link state.
// Byte 0 picks the state; then records of [sender, tag flag, length, bytes], the first byte of
// each datagram mapped onto the link types.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/transport/fuzz/checking_callback.h"
#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using ZQ4::Endpoint;
    using ZQ4::ParentState;
    const Endpoint peers[] = {Endpoint::Loopback(5000), Endpoint::Loopback(5001), Endpoint::Loopback(5002),
                              Endpoint::Loopback(5003)};
    constexpr std::uint8_t kTypes[] = {8, 9, 11, 12, 13};
    constexpr ParentState kStates[] = {ParentState::Handshaking, ParentState::Requesting, ParentState::Connected,
                                       ParentState::Disconnected};
    auto udp = ZQ4::UDP::Create();
    ZQ4::FuzzSupport::CheckingCallback callback;
    udp->SetReceiveCallback(&callback);
    ZQ4::UDPTestAccess::Prepare(*udp, data[0] & 0x10 ? 0 : 3);
    ZQ4::UDPTestAccess::StartConnecting(*udp, peers[0], 1);
    ZQ4::UDPTestAccess::Parent(*udp).Set(kStates[data[0] % 4]);
    std::size_t at = 1;
    std::vector<std::uint8_t> datagram;
    while (at + 3 <= size) {
        const Endpoint& sender = peers[data[at] % 4];
        const bool tagged = data[at + 1] & 1;
        const std::size_t length = std::min<std::size_t>(data[at + 2] * 8u + (data[at + 1] >> 1), size - at - 3);
        at += 3;
        datagram.assign(data + at, data + at + length);
        at += length;
        if (datagram.empty()) continue;
        datagram[0] = kTypes[datagram[0] % 5];
        // Handshakes and requests need the tag to get past the first check.
        if (tagged && (datagram[0] == 8 || datagram[0] == 9) && datagram.size() >= 17)
            std::copy(ZQ4::kPacketTagNamespace.begin(), ZQ4::kPacketTagNamespace.end(), datagram.begin() + 1);
        ZQ4::UDPTestAccess::Dispatch(*udp, sender, datagram);
    }
    return 0;
}
