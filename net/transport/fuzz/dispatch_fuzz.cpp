// Fuzz target: the receive dispatch of a transport with a parent and children, without a socket.
// Byte 0 picks the sender (and whether the node is connecting); the rest is the datagram.
#include <cstdint>
#include <cstdlib>

#include "net/transport/fuzz/checking_callback.h"
#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using ZQ4::Endpoint;
    const Endpoint peers[] = {Endpoint::Loopback(5000), Endpoint::Loopback(5001), Endpoint::Loopback(5002),
                              Endpoint::Loopback(5003), Endpoint::Loopback(5004), Endpoint::IPv4(0x0A000001u, 5000)};
    auto udp = ZQ4::UDP::Create();
    ZQ4::FuzzSupport::CheckingCallback callback;
    udp->SetReceiveCallback(&callback);
    ZQ4::UDPTestAccess::Prepare(*udp, 4);
    if (data[0] & 0x80) {
        ZQ4::UDPTestAccess::StartConnecting(*udp, peers[0], 1);
    } else {
        ZQ4::UDPTestAccess::LinkParent(*udp, peers[0], 1, 2);
    }
    for (std::uint32_t i = 0; i < 3; ++i) ZQ4::UDPTestAccess::LinkChild(*udp, i, peers[i + 1], 10 + i);
    ZQ4::UDPTestAccess::Introductions(*udp).Introduce(peers[5], 0);
    const Endpoint& sender = peers[(data[0] & 0x7F) % 6];
    ZQ4::UDPTestAccess::Dispatch(*udp, sender, {data + 1, size - 1});
    return 0;
}
