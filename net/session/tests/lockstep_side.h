// One side of a lockstep session for tests: its recorder, a device playing each stream, the
// local device whose state is recorded, and what the session sent to each of its peers. Peers'
// send and delay functions are the test's own, so tests deliver, drop or reorder messages by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/input_sound/input_device.h"
#include "engine/input_sound/input_recorder.h"
#include "net/session/input_session.h"
#include "net/session/network_message.h"

namespace NetTest {

struct LockstepSide {
    using Message = std::vector<std::uint8_t>;

    explicit LockstepSide(std::uint8_t players)
        : recorder(std::make_shared<ZQ4::InputRecorder>()),
          session(std::make_shared<Varnok::NetworkInputSession>(players, recorder)),
          local(std::make_shared<ZQ4::InputDevice>()) {
        for (unsigned i = 0; i < players; ++i) {
            auto device = std::make_shared<ZQ4::InputDevice>();
            recorder->SetDevice(i, device);
            recorder->BeginPlay(i);
            devices.push_back(device);
        }
        session->localDevice = local;
    }

    // A peer whose messages collect in outbox[its index] and whose round trip is delayMs[index].
    void AddPeer(std::uint32_t roundTripMs = 0) {
        const std::size_t index = outbox.size();
        outbox.emplace_back();
        delayMs.push_back(roundTripMs);
        session->AddPeer([this, index](const std::uint8_t* data,
                                       std::size_t length) { outbox[index].emplace_back(data, data + length); },
                         [this, index] { return delayMs[index]; });
    }
    // One game frame: every player's device plays its next frame.
    void Play() {
        for (auto& device : devices) device->Update();
    }
    std::uint32_t Count(unsigned stream) const { return recorder->GetStatus(stream)->count; }
    std::uint32_t Position(unsigned stream) const { return recorder->GetStatus(stream)->position; }
    // What went to peer `index` since the last call.
    std::vector<Message> Take(std::size_t index = 0) { return std::move(outbox[index]); }
    // The receive side of a message from the other side (InputJoin or InputFrames).
    void Receive(const Message& m) {
        if (auto join = Varnok::ReadInputJoin(m)) session->Join(*join);
        if (auto frames = Varnok::ReadInputFrames(m)) session->TakeFrames(*frames);
    }

    std::shared_ptr<ZQ4::InputRecorder> recorder;
    std::shared_ptr<Varnok::NetworkInputSession> session;
    std::shared_ptr<ZQ4::InputDevice> local;
    std::vector<std::shared_ptr<ZQ4::InputDevice>> devices;
    std::vector<std::vector<Message>> outbox;
    std::vector<std::uint32_t> delayMs;
};

// A server (player 0) and one client (player 1) of a two-player session with id `id`; the client
// has not joined yet.
struct LockstepPair {
    explicit LockstepPair(std::uint32_t id = 7, std::uint32_t roundTripMs = 0) {
        server.AddPeer(roundTripMs);
        server.session->MapPlayer(1, 0);
        server.session->Start(id, 0);
        client.AddPeer(roundTripMs);
        client.session->MapPlayer(0, 0);
        client.session->MapPlayer(1, 0);
    }
    // Everything each side sent reaches the other.
    void Deliver() {
        for (const auto& m : server.Take()) client.Receive(m);
        for (const auto& m : client.Take()) server.Receive(m);
    }
    // One step of both games: each exchanges, the messages arrive, each plays when it may.
    void Round() {
        server.session->Handshake();
        server.session->ExchangeFrame();
        client.session->ExchangeFrame();
        Deliver();
    }

    LockstepSide server{2};
    LockstepSide client{2};
};

}  // namespace NetTest
