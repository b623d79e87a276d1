// Connect, Disconnect and AcceptChild on caller threads against the receive, ping and connect
// threads of two transports on the system clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/testing/recording_callback.h"
#include "net/transport/udp.h"

namespace ZQ4 {
namespace {

using Kind = NetTest::NetEvent::Kind;

TEST(UdpLinkThreads, ConnectDisconnectAndAcceptRaceTheTransportThreads) {
    NetTest::RecordingCallback serverEvents, clientEvents;
    auto server = UDP::Create();
    auto client = UDP::Create();
    server->SetReceiveCallback(&serverEvents);
    client->SetReceiveCallback(&clientEvents);
    ASSERT_TRUE(server->Open(2, 0, nullptr));
    ASSERT_TRUE(client->Open(0, 0, nullptr));
    const std::vector<std::uint8_t> request(900, 3), reply(700, 4);

    std::atomic<bool> stop{false};
    // The server's answers come from a caller thread, as a network node's would.
    std::thread acceptor([&] {
        while (!stop.load()) {
            for (std::uint32_t i = 0; i < 2; ++i) {
                if (server->GetChildState(i) == 2u)
                    server->AcceptChild(i, 1, reply.data(), static_cast<std::int32_t>(reply.size()));
                (void)server->GetChildDelay(i);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Attempts cut short at different points.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(client->Connect("127.0.0.1", server->LocalEndpoint().port, request));
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
        (void)client->GetConnectState();
        client->Disconnect();
    }
    // An attempt above may have completed before its Disconnect, and its report may come after
    // the count: the last attempt is known by its state, then by one report more.
    const std::size_t completed = clientEvents.Count(Kind::ConnectComplete);
    ASSERT_TRUE(client->Connect("127.0.0.1", server->LocalEndpoint().port, request));
    bool connected = false;
    for (int i = 0; i < 5000 && !connected; ++i) {
        connected = client->GetConnectState() == 0u;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(clientEvents.WaitFor(Kind::ConnectComplete, completed + 1));
    stop.store(true);
    acceptor.join();
    client->Close();
    server->Close();
}

}  // namespace
}  // namespace ZQ4
