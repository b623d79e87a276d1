// Fuzz target: the receive dispatch of a client and a server on fake transports, with table and
// lockstep hooks that check what reaches them. The input is a series of messages, each as
// (route byte, length byte, bytes): the route picks the node and the link, a few past the last slot.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/session/network_node.h"
#include "net/session/tests/fake_transport.h"

namespace {

struct CheckingTables final : NetTest::TablesWithoutObjects {
    bool ApplyDelta(Varnok::NetworkNode& node, int link, std::uint32_t,
                    std::span<const std::uint8_t>) override {
        if (node.Link(link) == nullptr) std::abort();
        return true;
    }
};

struct CheckingSync final : Varnok::INetworkSync {
    void OnMessage(Varnok::NetworkNode& node, int link, std::span<const std::uint8_t> message) override {
        if (node.Link(link) == nullptr || !Varnok::IsWellFormed(message)) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        Varnok::SetNetworkTables(std::make_shared<CheckingTables>());
        Varnok::SetNetworkSync(std::make_shared<CheckingSync>());
        Varnok::SetTransportFactory([] { return std::make_shared<NetTest::FakeTransport>(); });
        return true;
    }();
    (void)installed;
    auto client = std::make_shared<Varnok::NetworkClient>();
    auto server = std::make_shared<Varnok::NetworkServer>();
    client->Init(0, 3);
    server->Init(0, 3);
    auto* clientTransport = static_cast<NetTest::FakeTransport*>(client->Transport().get());
    auto* serverTransport = static_cast<NetTest::FakeTransport*>(server->Transport().get());
    clientTransport->AcknowledgeAtOnce(true);
    NetTest::ForEachRoutedMessage(data, size, [&](std::uint8_t route, std::span<const std::uint8_t> message) {
        const int link = (route & 7) == 7 ? Varnok::kParentLink : (route & 7);
        if (route & 8) {
            serverTransport->Deliver(link == Varnok::kParentLink ? 0 : link, message);
        } else {
            clientTransport->Deliver(link, message);
        }
    });
    return 0;
}
