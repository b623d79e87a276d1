// Fuzz target: lockstep and stream messages into the receive side of a server with a current
// and a replaced session and a published stream, a joined client watching a started stream, and
// an unjoined client collecting start chunks, all on fake transports. The input is a series of
// messages, each as (route byte, length byte, bytes); the route picks the node and link, and its
// bit 3 runs a game step (exchange, handshake, play) after the message.
#include <squirrel.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/input_sound/input_recorder.h"
#include "net/session/network_node.h"
#include "net/session/node_sync.h"
#include "net/session/tests/fake_transport.h"
#include "script/sqrat/table.h"

namespace {

struct Session {
    std::shared_ptr<ZQ4::InputRecorder> recorder = std::make_shared<ZQ4::InputRecorder>();
    std::shared_ptr<Varnok::NetworkInputSession> session;
    std::vector<std::shared_ptr<ZQ4::InputDevice>> devices;

    Session(Varnok::NetworkNode& node, bool server, std::uint32_t id, std::uint8_t local) {
        session = std::make_shared<Varnok::NetworkInputSession>(2, recorder);
        for (unsigned i = 0; i < 2; ++i) {
            devices.push_back(std::make_shared<ZQ4::InputDevice>());
            recorder->SetDevice(i, devices.back());
            recorder->BeginPlay(i);
        }
        const int link = server ? 0 : Varnok::kParentLink;
        session->AddPeer([&node, link](const std::uint8_t* d, std::size_t n) { node.SendTo(link, d, n); },
                         [] { return 40u; });
        session->MapPlayer(server ? 1 : 0, 0);
        if (!server) session->MapPlayer(1, 0);
        if (id != 0) session->Start(id, local);
    }
    void Step() {
        session->Handshake();
        std::int32_t left = 0;
        while (session->Step(left))
            for (auto& d : devices) d->Update();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HSQUIRRELVM v = [] {
        Varnok::InstallNetworkSync();
        Varnok::SetTransportFactory([] { return std::make_shared<NetTest::FakeTransport>(); });
        return sq_open(1024);
    }();
    auto server = std::make_shared<Varnok::NetworkServer>();
    auto joined = std::make_shared<Varnok::NetworkClient>();
    auto collecting = std::make_shared<Varnok::NetworkClient>();
    server->Init(0, 2);
    joined->Init(0, 1);
    collecting->Init(0, 0);

    Session replaced(*server, true, 3, 0), current(*server, true, 4, 0);
    for (std::uint16_t w = 0; w < 7; ++w) replaced.recorder->AppendFrame(0, w);
    server->Sync().Replace(replaced.session);
    server->Sync().Replace(current.session);
    auto published = std::make_shared<Varnok::NetworkStreamingSession>();
    published->Publish(current.session, Sqrat::Table(v));
    server->Sync().SetStreaming(published);

    Session mine(*joined, false, 4, 1);
    joined->Sync().Replace(mine.session);
    Session watched(*joined, false, 4, 0);
    auto started = std::make_shared<Varnok::NetworkStreamingSession>(2);
    started->Started(watched.session);
    joined->Sync().SetStreaming(started);

    Session waiting(*collecting, false, 0, 0);
    collecting->Sync().Replace(waiting.session);
    auto chunks = std::make_shared<Varnok::NetworkStreamingSession>(2);
    collecting->Sync().SetStreaming(chunks);

    auto fake = [](const std::shared_ptr<Varnok::NetworkNode>& node) {
        return static_cast<NetTest::FakeTransport*>(node->Transport().get());
    };
    NetTest::ForEachRoutedMessage(data, size, [&](std::uint8_t route, std::span<const std::uint8_t> message) {
        switch (route & 7) {
            case 0: fake(server)->Deliver(0, message); break;
            case 1: fake(server)->Deliver(1, message); break;
            case 2: fake(joined)->Deliver(Varnok::kParentLink, message); break;
            case 3: fake(collecting)->Deliver(Varnok::kParentLink, message); break;
            case 4: fake(joined)->Deliver(0, message); break;
            default: fake(server)->Deliver(5, message); break;
        }
        if (route & 8) {
            current.Step();
            mine.Step();
            if (auto start = chunks->TakeStartData(); start && start->bytes.size() > 65535) std::abort();
        }
    });
    // Every stream stays within what the messages could add.
    for (Session* s : {&replaced, &current, &mine, &watched, &waiting}) {
        for (unsigned i = 0; i < 2; ++i)
            if (s->recorder->GetStatus(i)->count > 100000) std::abort();
    }
    return 0;
}
