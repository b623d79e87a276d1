// Raw messages from a transport to eight connected children on loopback: the cost of one
// SendToAllChildren (one datagram per child through the shared send buffer).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/transport/udp.h"
#include "net/transport/udp_test_access.h"

namespace {

// Sockets that never read: the kernel drops what overflows them, as a busy peer would.
struct SilentChildren {
    std::vector<int> fds;
    std::vector<ZQ4::Endpoint> endpoints;
    explicit SilentChildren(int n) {
        for (int i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            fds.push_back(fd);
            endpoints.push_back(ZQ4::Endpoint::Loopback(ntohs(a.sin_port)));
        }
    }
    ~SilentChildren() {
        for (int fd : fds) ::close(fd);
    }
};

void BM_SendToEightChildren(benchmark::State& state) {
    SilentChildren children(8);
    auto udp = ZQ4::UDP::Create();
    if (!udp->Open(8, 0, nullptr)) {
        state.SkipWithError("cannot open");
        return;
    }
    for (std::uint32_t i = 0; i < 8; ++i) ZQ4::UDPTestAccess::LinkChild(*udp, i, children.endpoints[i], i + 1);
    const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x42);
    for (auto _ : state) udp->SendToAllChildren(message.data(), static_cast<std::uint32_t>(message.size()));
    state.SetItemsProcessed(state.iterations() * 8);
    state.SetBytesProcessed(state.iterations() * 8 * state.range(0));
    udp->Close();
}
BENCHMARK(BM_SendToEightChildren)->Arg(64)->Arg(1279);

}  // namespace
