// Fuzz target: sequences of link-making datagrams (handshakes, request and answer fragments, peer
// lists) from a few senders, handled by a transport in each parent link state, with requests
// answered by the sink (as a node does on the receive thread) or later by the caller, and the
// clock moving between records (the input is described in link_fuzz_input.h). The transport has
// a socket but no threads; the senders are sockets of this program that nobody reads, so every
// send goes out and nowhere else. A fake clock makes the caller's pauses between answer
// fragments cost no time.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "net/transport/fuzz/checking_callback.h"
#include "net/transport/fuzz/link_fuzz_input.h"
#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"
#include "platform/clock/clock.h"

namespace {

using ZQ4::Endpoint;
using namespace ZQ4::FuzzSupport;

// Four sockets on 127.0.0.1 that play the senders and swallow what the transport sends them.
const std::array<Endpoint, 4>& Senders() {
    static const std::array<Endpoint, 4> senders = [] {
        std::array<Endpoint, 4> out{};
        for (Endpoint& e : out) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            const int small = 4096;
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
                std::abort();
            e = Endpoint::Loopback(ntohs(addr.sin_port));
        }
        return out;
    }();
    return senders;
}

// Checks every event and answers completed requests as the record being handled says.
class AnsweringCallback final : public ZQ4::FuzzSupport::CheckingCallback {
public:
    explicit AnsweringCallback(ZQ4::UDP& udp) : udp_(udp) {}
    void SetPolicy(std::uint8_t h0) {
        how_ = static_cast<SinkAnswer>((h0 >> 4) & 3);
        size_ = kSinkAnswerSizes[h0 >> 6];
    }
    void OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                          std::uint32_t length) override {
        CheckingCallback::OnConnectRequest(childIndex, value, data, length);
        const std::vector<std::uint8_t> reply(size_, static_cast<std::uint8_t>(value));
        const auto n = static_cast<std::int32_t>(reply.size());
        switch (how_) {
        case SinkAnswer::Accept: udp_.AcceptChild(childIndex, value, reply.data(), n); break;
        case SinkAnswer::Reject: udp_.RejectChild(childIndex, value, reply.data(), n); break;
        case SinkAnswer::AcceptEmpty: udp_.AcceptChild(childIndex, value, nullptr, 0); break;
        case SinkAnswer::None: break;
        }
    }

private:
    ZQ4::UDP& udp_;
    SinkAnswer how_ = SinkAnswer::None;
    std::uint32_t size_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto& peers = Senders();
    auto clock = std::make_shared<platform::FakeClock>(1'000'000'000);
    platform::SetClock(clock);
    {
        auto udp = ZQ4::UDP::Create();
        AnsweringCallback callback(*udp);
        udp->SetReceiveCallback(&callback);
        ZQ4::UDPTestAccess::Prepare(*udp, data[0] & 0x10 ? 0 : 3);
        if (!ZQ4::UDPTestAccess::BindSocket(*udp)) std::abort();
        ZQ4::UDPTestAccess::StartConnecting(*udp, peers[0], 1);
        ZQ4::UDPTestAccess::Parent(*udp).Set(kLinkFuzzStates[(data[0] & 7) % std::size(kLinkFuzzStates)]);
        std::size_t at = 1;
        std::vector<std::uint8_t> datagram;
        while (at + 3 <= size) {
            const std::uint8_t h0 = data[at], h1 = data[at + 1], h2 = data[at + 2];
            at += 3;
            const std::uint32_t kind = (h0 >> 2) & 3;
            if (kind == 2) {
                const std::vector<std::uint8_t> reply(h2 == 255 ? 0 : h2 * 9u, h1);
                const std::int32_t n = h2 == 255 ? -1 : static_cast<std::int32_t>(reply.size());
                try {
                    if (h1 & 4)
                        udp->AcceptChild(h1 % 4, h1, reply.data(), n);
                    else
                        udp->RejectChild(h1 % 4, h1, reply.data(), n);
                } catch (const std::system_error&) {
                    // A send the system refused: the caller's to handle, not a fault here.
                }
                continue;
            }
            if (kind == 3) {
                clock->AdvanceMs(2u * h1);
                continue;
            }
            const std::size_t length = std::min<std::size_t>(h2 * 8u + (h1 >> 1), size - at);
            datagram.assign(data + at, data + at + length);
            at += length;
            if (datagram.empty()) continue;
            if (std::find(std::begin(kLinkFuzzTypes), std::end(kLinkFuzzTypes), datagram[0]) == std::end(kLinkFuzzTypes))
                datagram[0] = kLinkFuzzTypes[datagram[0] % std::size(kLinkFuzzTypes)];
            // Handshakes and requests need the tag to get past the first check.
            if ((h1 & 1) && (datagram[0] == 8 || datagram[0] == 9) && datagram.size() >= 17)
                std::copy(ZQ4::kPacketTagNamespace.begin(), ZQ4::kPacketTagNamespace.end(), datagram.begin() + 1);
            callback.SetPolicy(h0);
            ZQ4::UDPTestAccess::Dispatch(*udp, peers[h0 % 4], datagram);
        }
    }
    platform::SetClock(nullptr);
    return 0;
}
