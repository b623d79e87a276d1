// Varnok::NetworkStreamingSession: a lockstep session offered to spectators, or the stream a
// spectator watches. A source publishes its session's start data (the recorder's packed
// "userdata") as StreamStart chunks of up to 512 bytes and serves chunks and frames to the
// requests of its children. A spectator collects the chunks in order; the start task rebuilds
// the session from them.
//
// Threads: publishing and the start task run on the game thread; serving and receiving on the
// receive thread. The session pointer, the chunks and the start-pending flag are guarded by the
// session's mutex; a source's chunks never change once it is published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "net/session/input_session.h"
#include "net/session/network_message.h"
#include "script/sqrat/object.h"

namespace Varnok {

class NetworkStreamingSession {
public:
    using SendFunction = std::function<void(const std::uint8_t* data, std::size_t length)>;

    // Largest packed start data: offsets and totals are 16-bit.
    static constexpr std::size_t kMaxStartBytes = 65535;

    // ignoredId: a spectator's previous stream (0 when none; 0 for a source).
    explicit NetworkStreamingSession(std::uint32_t ignoredId = 0) : ignoredId_(ignoredId) {}

    std::uint32_t IgnoredId() const { return ignoredId_; }
    std::shared_ptr<NetworkInputSession> Session() const;
    // The session's id, 0 without one.
    std::uint32_t SessionId() const;
    std::size_t ChunksHeld() const;

    // --- source, game thread ---
    // Publishes `session` with `userdata` (a table) as its start data. False when there is no
    // session, or the table does not pack into kMaxStartBytes. Publishing the session already
    // published succeeds with nothing to do.
    bool Publish(const std::shared_ptr<NetworkInputSession>& session, const Sqrat::Object& userdata);

    // --- receive thread ---
    // Answers a child's StreamRequest through `send` (chunk, frames or StreamDone).
    void Serve(const StreamRequest& request, const SendFunction& send);
    // A spectator's StreamStart from its parent. True when it completed the start data: the
    // caller posts the start task, and further chunks wait until the task ran (Started).
    bool ReceiveStart(const StreamStart& chunk);
    // A spectator's StreamFrames: appends the parts of the entries that continue the streams.
    void ReceiveFrames(const StreamFrames& frames);

    // --- spectator, game thread ---
    struct StartData {
        std::uint32_t sessionId = 0;
        std::uint8_t playerCount = 0;
        std::vector<std::uint8_t> bytes;  // the packed start data
    };
    // The collected start data joined, when complete.
    std::optional<StartData> TakeStartData() const;
    // The start task made the session: it becomes this stream's session.
    void Started(std::shared_ptr<NetworkInputSession> session);

private:
    const std::uint32_t ignoredId_;
    mutable std::mutex mutex_;
    std::shared_ptr<NetworkInputSession> session_;
    // The StreamStart messages, whole, in chunk order.
    std::vector<std::vector<std::uint8_t>> chunks_;
    bool startPending_ = false;
    // Receive thread: the reply being built.
    std::vector<std::uint8_t> reply_;
    StreamFrames frames_;
};

}  // namespace Varnok
