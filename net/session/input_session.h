// Varnok::NetworkInputSession: one lockstep input session. Every player's input is a stream of
// input frame words in one recorder; the local player's frames are taken from the local device,
// sent to the peers in InputFrames messages (at most five frames past each peer's
// acknowledgement) and the peers' frames are appended to their streams as they arrive. The game
// may step while every stream holds an unplayed frame.
//
// Threads: the game thread sets the session up before anyone else sees it, then runs Handshake,
// ExchangeFrame and FramesAvailable; the receive thread runs Join, TakeFrames and Answer. The
// session id, the local index and each peer's confirmed id and acknowledged count are atomics;
// streams are guarded by the recorder's lock; the frame buffer belongs to the game thread and
// the answer buffer to the receive thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/input_sound/input_device.h"
#include "engine/input_sound/input_recorder.h"
#include "net/session/network_message.h"

namespace Varnok {

class NetworkInputSession {
public:
    using SendFunction = std::function<void(const std::uint8_t* data, std::size_t length)>;
    // The link's round trip in milliseconds.
    using DelayFunction = std::function<std::uint32_t()>;

    struct Peer {
        std::atomic<std::uint32_t> confirmedId{0};  // the session id the peer last sent frames with
        std::atomic<std::uint32_t> acknowledged{0};  // how many local frames the peer holds
        SendFunction send;
        DelayFunction delay;
    };

    // Frames one InputFrames message carries, and how far a node runs ahead of a peer.
    static constexpr std::uint32_t kFramesPerMessage = 5;
    // The player counts a session accepts: with more players the clients would never receive the
    // other clients' frames, so no session could step.
    static constexpr unsigned kMinPlayers = 1;
    static constexpr unsigned kMaxPlayers = 2;
    static constexpr std::uint8_t kNoPeer = 0xFF;

    // A session of `playerCount` players (kMinPlayers..kMaxPlayers) over the recorder's streams
    // 0..playerCount-1. Not started: id 0.
    NetworkInputSession(std::uint8_t playerCount, std::shared_ptr<ZQ4::InputRecorder> recorder);
    NetworkInputSession(const NetworkInputSession&) = delete;
    NetworkInputSession& operator=(const NetworkInputSession&) = delete;

    // --- set-up, game thread, before the session is shared ---
    Peer& AddPeer(SendFunction send, DelayFunction delay);
    // Player `player`'s frames come from and go to peer `peer`.
    void MapPlayer(std::uint8_t player, std::uint8_t peer);
    // The session runs with this id as player `localIndex` (the server at its start).
    void Start(std::uint32_t id, std::uint8_t localIndex);

    // --- game thread ---
    // Server: an InputJoin to every peer that has not yet sent frames of this session; true when
    // none needed one.
    bool Handshake();
    // Takes a local frame when neither the frame delay nor a peer's acknowledgement holds it
    // back, then sends every peer the frames after its acknowledgement. Nothing before the start.
    void ExchangeFrame();
    // Unplayed frames of the scarcest stream, at most kFramesPerMessage.
    std::uint32_t FramesAvailable() const;
    // One "SyncInput" step on a started session with the node's frames-left counter.
    bool Step(std::int32_t& framesLeft);
    // The frame delay: half the largest round trip in 16 ms frames, rounded up.
    std::uint32_t FrameDelay() const;

    // --- receive thread ---
    // Client: the server's InputJoin starts a session that has not started, when the index is a
    // player of it and the player count agrees. True when it started.
    bool Join(const InputJoin& join);
    // Frames and acknowledgement of player `player` (already tied to its link by the caller).
    void TakeFrames(const InputFrames& frames);
    // A replaced session answers player `player`'s peer with the frames after its acknowledgement.
    void Answer(std::uint8_t player);

    std::uint32_t Id() const { return sessionId_.load(std::memory_order_acquire); }
    std::uint8_t LocalIndex() const { return localIndex_.load(std::memory_order_relaxed); }
    std::uint8_t PlayerCount() const { return playerCount_; }
    const std::shared_ptr<ZQ4::InputRecorder>& Recorder() const { return recorder_; }
    std::size_t PeerCount() const { return peers_.size(); }
    Peer& PeerAt(std::size_t index) { return *peers_[index]; }
    // The peer of a player, or null.
    Peer* PeerOf(std::uint8_t player);

    // Game thread: the device recorded as the local player's input (none: every word is 0).
    std::weak_ptr<ZQ4::IInputDevice> localDevice;
    bool flag = false;  // kept for scripts; network play does not use it
    // The per-player devices that play the streams, in player order.
    std::vector<std::shared_ptr<ZQ4::IInputDevice>> devices;

private:
    // Fills `buffer` for `peer`: every stream's count, then the local frames after the peer's
    // acknowledgement (at most five) and the own count that ends them. Returns its length.
    std::size_t Fill(InputFrames& m, std::vector<std::uint8_t>& buffer, const Peer& peer, std::uint32_t id);
    std::uint32_t Count(unsigned stream) const;

    const std::uint8_t playerCount_;
    std::shared_ptr<ZQ4::InputRecorder> recorder_;
    std::atomic<std::uint32_t> sessionId_{0};
    std::atomic<std::uint8_t> localIndex_{0};
    std::vector<std::uint8_t> peerMap_;
    std::vector<std::unique_ptr<Peer>> peers_;
    InputFrames frameMessage_;                // game thread
    std::vector<std::uint8_t> frameBuffer_;   // game thread
    InputFrames answerMessage_;               // receive thread
    std::vector<std::uint8_t> answerBuffer_;  // receive thread
};

}  // namespace Varnok
