// The lockstep input session: taking, sending and receiving frames.
#include "net/session/input_session.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Varnok {

// Each message buffer reserves the size of a whole InputFrames message: 16 header bytes (kind,
// index, five 2-byte words, 4-byte id) plus 4 bytes per player count. Two players give 24 bytes,
// so writing a message never has to grow the buffer.
NetworkInputSession::NetworkInputSession(std::uint8_t playerCount, std::shared_ptr<ZQ4::InputRecorder> recorder)
    : playerCount_(playerCount), recorder_(std::move(recorder)), peerMap_(playerCount, kNoPeer) {
    const std::size_t length = 16 + 4 * static_cast<std::size_t>(playerCount);
    frameBuffer_.reserve(length);
    answerBuffer_.reserve(length);
    // Counts are sized to the player count so Fill can set counts[i] for every stream, and Write
    // then emits exactly one count per player.
    frameMessage_.counts.resize(playerCount);
    answerMessage_.counts.resize(playerCount);
}

NetworkInputSession::Peer& NetworkInputSession::AddPeer(SendFunction send, DelayFunction delay) {
    auto peer = std::make_unique<Peer>();
    peer->send = std::move(send);
    peer->delay = std::move(delay);
    peers_.push_back(std::move(peer));
    return *peers_.back();
}

void NetworkInputSession::MapPlayer(std::uint8_t player, std::uint8_t peer) {
    // Out-of-range player or peer indexes are ignored; a player never mapped keeps kNoPeer, so
    // PeerOf returns null for it.
    if (player < playerCount_ && peer < peers_.size()) peerMap_[player] = peer;
}

void NetworkInputSession::Start(std::uint32_t id, std::uint8_t localIndex) {
    // The local index is stored before the release store of the id. Id() loads with acquire, so a
    // thread that sees a nonzero id also sees this index.
    localIndex_.store(localIndex, std::memory_order_relaxed);
    sessionId_.store(id, std::memory_order_release);
}

NetworkInputSession::Peer* NetworkInputSession::PeerOf(std::uint8_t player) {
    if (player >= playerCount_ || peerMap_[player] == kNoPeer) return nullptr;
    return peers_[peerMap_[player]].get();
}

std::uint32_t NetworkInputSession::Count(unsigned stream) const {
    const auto status = recorder_->GetStatus(stream);
    // A stream with no status counts as 0 frames.
    return status ? status->count : 0;
}

// --- game thread ---

bool NetworkInputSession::Handshake() {
    const std::uint32_t id = Id();
    bool joined = true;
    std::vector<std::uint8_t> join;
    // A session with no peers returns true at once, because joined starts true.
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& peer = *peers_[i];
        if (peer.confirmedId.load() == id) continue;
        joined = false;
        // Write appends, so the buffer is cleared before each peer's join. The index sent is i +
        // 1: peer 0 learns it is player 1, and player 0 stays the server's.
        join.clear();
        Write(InputJoin{playerCount_, static_cast<std::uint8_t>(i + 1), id}, join);
        peer.send(join.data(), join.size());
    }
    return joined;
}

std::uint32_t NetworkInputSession::FrameDelay() const {
    std::uint32_t frames = 0;
    for (const auto& peer : peers_) {
        const std::uint32_t delay = peer->delay ? peer->delay() : 0;
        // A missing delay function counts as 0 ms. For example, 100 ms gives (50 + 15) >> 4 = 4
        // frames, 2 ms gives 1 frame, and 0 ms gives 0.
        frames = std::max(frames, ((delay >> 1) + 15) >> 4);
    }
    return frames;
}

void NetworkInputSession::ExchangeFrame() {
    const std::uint32_t id = Id();
    // Id 0 means the session has not started, so nothing is taken or sent.
    if (id == 0) return;
    const unsigned local = LocalIndex();
    const std::uint32_t delay = FrameDelay();
    const auto status = recorder_->GetStatus(local);
    if (!status) return;
    // A frame is taken only while the unplayed local frames fit in the delay plus one. For
    // example, with delay 2, count 10 and position 8, 2 <= 3, so it is taken. Each peer must also
    // have acknowledged more than count - 5, so unacknowledged frames always fit in one message.
    bool take = status->count - status->position <= delay + 1;
    for (const auto& peer : peers_)
        take = take && status->count < peer->acknowledged.load() + kFramesPerMessage;
    if (take) {
        std::uint16_t word = 0;
        // An expired or unset device gives word 0.
        if (auto device = localDevice.lock()) word = ZQ4::PackInputFrame(*device->GetState());
        recorder_->AppendFrame(local, word);
    }
    // Every peer gets a message on every call, even when no frame was taken, so frames that were
    // lost are sent again.
    for (const auto& peer : peers_) {
        const std::size_t length = Fill(frameMessage_, frameBuffer_, *peer, id);
        peer->send(frameBuffer_.data(), length);
    }
}

std::size_t NetworkInputSession::Fill(InputFrames& m, std::vector<std::uint8_t>& buffer, const Peer& peer,
                                      std::uint32_t id) {
    m.playerIndex = LocalIndex();
    m.sessionId = id;
    m.frames.fill(0);
    for (unsigned i = 0; i < playerCount_; ++i) m.counts[i] = Count(i);
    // Each peer gets the frames after its own acknowledgement, measured against the real count.
    const std::uint32_t own = m.counts[m.playerIndex];
    // Worked example: own 12 and acknowledged 4 give end min(12, 9) = 9, so frames 4..8 are sent.
    // Own 3 and acknowledged 0 give frames 0..2, and the remaining slots stay zero from fill(0).
    const std::uint32_t end = std::min(own, peer.acknowledged.load() + kFramesPerMessage);
    const std::uint32_t first = end > kFramesPerMessage ? end - kFramesPerMessage : 0;
    recorder_->GetFrames(m.playerIndex, m.frames.data(), first, end);
    // The local count is replaced by end so the receiver's window end-5..end lines up with the
    // frames carried.
    m.counts[m.playerIndex] = end;
    buffer.clear();
    Write(m, buffer);
    return buffer.size();
}

std::uint32_t NetworkInputSession::FramesAvailable() const {
    // The result starts at 5 and drops to the smallest unplayed count. A stream with no status
    // gives 0, which stops stepping.
    std::uint32_t available = kFramesPerMessage;
    for (unsigned i = 0; i < playerCount_; ++i) {
        const auto status = recorder_->GetStatus(i);
        const std::uint32_t unplayed = status ? status->count - status->position : 0;
        available = std::min(available, unplayed);
    }
    return available;
}

bool NetworkInputSession::Step(std::int32_t& framesLeft) {
    // The counter counts down between exchanges. With available 3, framesLeft becomes 2 (true),
    // then 1 (true), then 0 (false), and the next call exchanges again. With available 1, the max
    // makes it 1.
    if (framesLeft > 0) return --framesLeft > 0;
    ExchangeFrame();
    const std::uint32_t available = FramesAvailable();
    if (available == 0) {
        framesLeft = 0;
        return false;
    }
    framesLeft = std::max<std::int32_t>(static_cast<std::int32_t>(available) - 1, 1);
    return true;
}

// --- receive thread ---

bool NetworkInputSession::Join(const InputJoin& join) {
    // Only an unstarted session with a nonzero id can be joined.
    if (join.sessionId == 0 || Id() != 0) return false;
    // An index outside the session would put the local frames past the message's counts.
    // Player 0 is the server's own.
    if (join.playerCount != playerCount_ || join.playerIndex == 0 || join.playerIndex >= playerCount_)
        return false;
    Start(join.sessionId, join.playerIndex);
    return true;
}

void NetworkInputSession::TakeFrames(const InputFrames& frames) {
    const std::uint8_t player = frames.playerIndex;
    Peer* peer = PeerOf(player);
    // Messages from unmapped players, messages with a count vector of the wrong size, and messages
    // that claim the local index are dropped. The size check keeps counts[LocalIndex()] in range.
    if (peer == nullptr || frames.counts.size() != playerCount_ || player == LocalIndex()) return;
    const std::uint32_t own = Count(LocalIndex());
    // A peer cannot hold more local frames than there are.
    peer->acknowledged.store(std::min(frames.counts[LocalIndex()], own));
    peer->confirmedId.store(frames.sessionId);
    const std::uint32_t end = frames.counts[player];
    // Worked example: counts[player] = 7 gives first 2, so the five words are frames 2..6.
    const std::uint32_t first = end > kFramesPerMessage ? end - kFramesPerMessage : 0;
    // Appends only the part that continues the stream.
    recorder_->SetFrames(player, frames.frames.data(), first, end);
}

void NetworkInputSession::Answer(std::uint8_t player) {
    const std::uint32_t id = Id();
    Peer* peer = PeerOf(player);
    if (id == 0 || peer == nullptr) return;
    // Nothing is sent when the peer already holds every local frame. This path uses the answer
    // buffers, so it does not touch the game thread's buffers.
    if (Count(LocalIndex()) <= peer->acknowledged.load()) return;
    const std::size_t length = Fill(answerMessage_, answerBuffer_, *peer, id);
    peer->send(answerBuffer_.data(), length);
}

}  // namespace Varnok
