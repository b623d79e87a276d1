// Lockstep input and spectator streaming on a network node: the node's sessions, the script
// methods ("BeginSyncInput", "SyncInput", "SetLocalInputDevice", "BeginStreaming",
// "EndStreaming", "BeginStreamingPlay", "StreamingPlay") and the receive side of InputJoin,
// InputFrames, StreamRequest, StreamStart, StreamFrames and StreamDone.
//
// Threads: the script methods and the tasks run on the game thread; OnMessage on the receive
// thread. The session pointers are swapped under the state's mutex and read as copies.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "net/session/input_session.h"
#include "net/session/session_hooks.h"
#include "net/session/streaming_session.h"
#include "script/sqrat/object.h"

namespace Varnok {

class NetworkNode;
class NetworkClient;
class NetworkServer;

// The lockstep and streaming state one node holds.
class NodeSync {
public:
    ~NodeSync();

    std::shared_ptr<NetworkInputSession> Current() const;
    std::shared_ptr<NetworkInputSession> Previous() const;
    std::shared_ptr<NetworkStreamingSession> Streaming() const;
    // The new session becomes the current one; the one it replaces (returned) the previous.
    std::shared_ptr<NetworkInputSession> Replace(std::shared_ptr<NetworkInputSession> session);
    void SetStreaming(std::shared_ptr<NetworkStreamingSession> streaming);

    // The stream-watch task (any thread); ending it tells whether it was still running.
    void SetWatchTask(boost::signals2::connection task);
    bool EndWatchTask();
    bool Watching() const;

    // Game thread: the closures of "BeginStreamingPlay".
    Sqrat::Object startFunction, doneFunction;

private:
    mutable std::mutex mutex_;
    boost::signals2::scoped_connection watchTask_;
    std::shared_ptr<NetworkInputSession> current_, previous_;
    std::shared_ptr<NetworkStreamingSession> streaming_;
};

// --- script methods, game thread ---
// Starts a session of playerCount players (1 or 2; anything else throws, a script error, and
// leaves the node's sessions as they were).
void BeginSyncInput(NetworkServer& node, const Sqrat::Object& device, SQInteger playerCount, bool flag);
void BeginSyncInput(NetworkClient& node, const Sqrat::Object& device, SQInteger playerCount, bool flag);
bool SyncInput(NetworkServer& node);
bool SyncInput(NetworkClient& node);
void SetLocalInputDevice(NetworkNode& node, const Sqrat::Object& device);
bool BeginStreaming(NetworkNode& node);
void EndStreaming(NetworkNode& node);
bool BeginStreamingPlay(NetworkClient& node, const Sqrat::Object& startClosure, const Sqrat::Object& doneClosure);
bool StreamingPlay(NetworkClient& node);

// The receive side: messages of kinds 4, 7, 10-13 that passed their readers.
class NetworkSync final : public INetworkSync {
public:
    void OnMessage(NetworkNode& node, int link, std::span<const std::uint8_t> message) override;
};

// Installs NetworkSync as the node's lockstep hook (before nodes are made).
void InstallNetworkSync();

// Tests: the watch task asks its parent every this many update steps.
constexpr std::uint32_t kStreamRequestEvery = 4;
// "StreamingPlay" steps at most this many times an update when behind, keeping two in hand.
constexpr std::uint32_t kCatchUpSteps = 16;

}  // namespace Varnok
