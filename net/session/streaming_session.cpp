// Spectator streaming: publishing, serving and receiving a stream.
#include "net/session/streaming_session.h"

#include <algorithm>

#include "app/core/packed_table.h"

namespace Varnok {

std::shared_ptr<NetworkInputSession> NetworkStreamingSession::Session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::uint32_t NetworkStreamingSession::SessionId() const {
    const auto session = Session();
    return session ? session->Id() : 0;
}

std::size_t NetworkStreamingSession::ChunksHeld() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

bool NetworkStreamingSession::Publish(const std::shared_ptr<NetworkInputSession>& session,
                                      const Sqrat::Object& userdata) {
    if (!session) return false;
    // Republishing the same session keeps its chunks; a different session repacks its userdata and
    // replaces both the chunks and the session.
    if (Session() == session) return true;
    // One byte more than the largest start data, so that data too long to publish shows.
    std::vector<std::uint8_t> packed(kMaxStartBytes + 1);
    // A failed pack (length 0 or below) or a table longer than kMaxStartBytes is refused, and the
    // earlier publication stays in place.
    const int length = PackTable(userdata, packed.data(), static_cast<int>(packed.size()));
    if (length <= 0 || static_cast<std::size_t>(length) > kMaxStartBytes) return false;
    const auto total = static_cast<std::uint16_t>(length);
    // Ceiling division: a total of 1200 bytes gives 3 chunks covering [0,512), [512,1024) and
    // [1024,1200).
    const std::size_t count = (static_cast<std::size_t>(total) + kMaxStartChunk - 1) / kMaxStartChunk;
    std::vector<std::vector<std::uint8_t>> chunks(count);
    for (std::size_t k = 0; k < count; ++k) {
        StreamStart m;
        m.playerCount = session->PlayerCount();
        m.sessionId = session->Id();
        m.chunkIndex = static_cast<std::uint8_t>(k);
        m.chunkCount = static_cast<std::uint8_t>(count);
        m.offset = static_cast<std::uint16_t>(k * kMaxStartChunk);
        m.end = static_cast<std::uint16_t>(std::min<std::size_t>(m.offset + kMaxStartChunk, total));
        m.total = total;
        m.data = std::span<const std::uint8_t>(packed).subspan(m.offset, m.end - m.offset);
        Write(m, chunks[k]);
    }
    // The chunks are built before the lock is taken, so Serve on the receive thread sees either
    // the old chunks and session or the new ones, never a mix.
    std::lock_guard lock(mutex_);
    chunks_ = std::move(chunks);
    session_ = session;
    return true;
}

// --- receive thread ---

void NetworkStreamingSession::Serve(const StreamRequest& request, const SendFunction& send) {
    const auto done = [&](std::uint32_t id) {
        reply_.clear();
        Write(StreamDone{id}, reply_);
        send(reply_.data(), reply_.size());
    };
    // A request for the stream this spectator left is answered StreamDone before any session
    // check.
    if (ignoredId_ != 0 && request.sessionId == ignoredId_) return done(request.sessionId);
    const auto session = Session();
    const std::uint32_t id = session ? session->Id() : 0;
    // Nothing published or started yet: the request goes unanswered.
    if (id == 0) return;
    if (request.sessionId == 0) {
        {
            std::lock_guard lock(mutex_);
            if (chunks_.empty()) return;
            // Id 0 asks for start data and chunksHeld names the chunk wanted: with 3 chunks, a
            // child holding 1 gets chunk 1, and an out-of-range count such as 3 gets chunk 0.
            reply_ = chunks_[request.chunksHeld < chunks_.size() ? request.chunksHeld : 0];
        }
        // The chunk carries the id of the session being served.
        for (int b = 0; b < 4; ++b) reply_[4 + b] = static_cast<std::uint8_t>(id >> (8 * b));
        send(reply_.data(), reply_.size());
        return;
    }
    if (request.sessionId != id) return done(request.sessionId);
    const std::uint8_t players = session->PlayerCount();
    if (request.frames.size() != players) return;
    ZQ4::InputRecorder& recorder = *session->Recorder();
    bool finished = true;
    for (unsigned i = 0; i < players; ++i) {
        const auto status = recorder.GetStatus(i);
        // Finished only when every player's recording has stopped and the child holds all of its
        // frames; a player without a status keeps the stream open.
        finished = finished && status && status->stopped && status->count <= request.frames[i];
    }
    if (finished) return done(id);
    frames_.playerCount = players;
    frames_.sessionId = id;
    frames_.entries.resize(players);
    std::uint32_t carried = 0;
    for (unsigned i = 0; i < players; ++i) {
        StreamFrames::Entry& entry = frames_.entries[i];
        entry.first = request.frames[i];
        entry.words.resize(kMaxFramesPerEntry);
        // ~first is the room left below 2^32, so the end never wraps: a first of 0xFFFFFFF0 asks
        // for at most 15 frames.
        const std::uint32_t k = recorder.GetFrames(i, entry.words.data(), entry.first,
                                                   entry.first + std::min(kMaxFramesPerEntry, ~entry.first));
        entry.words.resize(k);
        entry.end = entry.first + k;
        carried += k;
    }
    // No player had new frames: nothing is sent, and the next request asks again.
    if (carried == 0) return;
    reply_.clear();
    Write(frames_, reply_);
    send(reply_.data(), reply_.size());
}

bool NetworkStreamingSession::ReceiveStart(const StreamStart& chunk) {
    // Id 0 means no session and the ignored id is the stream left behind, so neither can start
    // one.
    if (chunk.sessionId == 0 || chunk.sessionId == ignoredId_) return false;
    if (chunk.playerCount < NetworkInputSession::kMinPlayers || chunk.playerCount > NetworkInputSession::kMaxPlayers)
        return false;
    // The layout publishing makes: chunk k holds the bytes [512k, min(512k + 512, total)).
    const std::size_t count = (static_cast<std::size_t>(chunk.total) + kMaxStartChunk - 1) / kMaxStartChunk;
    const std::size_t offset = static_cast<std::size_t>(chunk.chunkIndex) * kMaxStartChunk;
    // Each chunk must sit exactly where Publish would put it, which lets TakeStartData copy each
    // one at its offset without further checks.
    if (chunk.chunkCount == 0 || chunk.chunkCount != count || chunk.chunkIndex >= count || chunk.offset != offset ||
        chunk.end != std::min<std::size_t>(offset + kMaxStartChunk, chunk.total))
        return false;
    std::lock_guard lock(mutex_);
    if (session_ || startPending_) return false;
    if (!chunks_.empty()) {
        const auto first = ReadStreamStart(chunks_.front());
        if (first->sessionId != chunk.sessionId) {
            chunks_.clear();  // a new stream: start over
        } else if (first->total != chunk.total || first->playerCount != chunk.playerCount) {
            return false;
        }
    }
    // Only the next chunk in order is kept; duplicates and gaps are dropped, and ChunksHeld tells
    // which index comes next.
    if (chunk.chunkIndex != chunks_.size()) return false;
    Write(chunk, chunks_.emplace_back());
    // True only for the last chunk; startPending_ then blocks further chunks, so the start task is
    // posted once.
    if (chunks_.size() < count) return false;
    startPending_ = true;
    return true;
}

void NetworkStreamingSession::ReceiveFrames(const StreamFrames& frames) {
    const auto session = Session();
    // Frames for another session, or with a different player count, are ignored.
    if (!session || session->Id() != frames.sessionId || frames.playerCount != session->PlayerCount()) return;
    ZQ4::InputRecorder& recorder = *session->Recorder();
    for (unsigned i = 0; i < frames.entries.size(); ++i) {
        const StreamFrames::Entry& entry = frames.entries[i];
        // The reader keeps every span within 24 frames; SetFrames appends only what continues
        // the stream, so a stream grows by at most 24 frames a message.
        if (entry.words.empty()) continue;
        recorder.SetFrames(i, entry.words.data(), entry.first, entry.end);
    }
}

// --- spectator, game thread ---

std::optional<NetworkStreamingSession::StartData> NetworkStreamingSession::TakeStartData() const {
    std::lock_guard lock(mutex_);
    // Nothing until ReceiveStart completed the set; the chunks are only read, so a second call
    // returns the same data.
    if (!startPending_ || chunks_.empty()) return std::nullopt;
    StartData data;
    for (const auto& bytes : chunks_) {
        const auto chunk = ReadStreamStart(bytes);
        // The first chunk sizes the buffer to the full total; ReceiveStart made every chunk share
        // that total, so each copy stays inside it.
        if (data.bytes.empty()) {
            data.sessionId = chunk->sessionId;
            data.playerCount = chunk->playerCount;
            data.bytes.assign(chunk->total, 0);
        }
        std::copy(chunk->data.begin(), chunk->data.end(), data.bytes.begin() + chunk->offset);
    }
    return data;
}

void NetworkStreamingSession::Started(std::shared_ptr<NetworkInputSession> session) {
    std::lock_guard lock(mutex_);
    // With session_ set, ReceiveStart refuses further chunks, while Serve can hand the kept chunks
    // on to this node's own children.
    session_ = std::move(session);
    startPending_ = false;
}

}  // namespace Varnok
