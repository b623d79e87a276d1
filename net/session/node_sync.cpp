// Lockstep input and spectator streaming on a network node.
#include "net/session/node_sync.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "app/core/packed_table.h"
#include "app/core/script_callback.h"
#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "engine/input_sound/input_classes.h"
#include "engine/input_sound/input_recorder_class.h"
#include "net/session/network_node.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

// --- the node's state ---

NodeSync::~NodeSync() = default;

std::shared_ptr<NetworkInputSession> NodeSync::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::shared_ptr<NetworkInputSession> NodeSync::Previous() const {
    std::lock_guard lock(mutex_);
    return previous_;
}

std::shared_ptr<NetworkStreamingSession> NodeSync::Streaming() const {
    std::lock_guard lock(mutex_);
    return streaming_;
}

// Returns the session it displaced, or null when current_ equals previous_ (two nulls at first,
// for instance). Example: current A, previous null, Replace(B) makes previous A and current B, and
// returns A. Replace(C) then makes previous B and returns B. The previous session is kept so that
// OnMessage can still recognise its id for late joins and frames.
std::shared_ptr<NetworkInputSession> NodeSync::Replace(std::shared_ptr<NetworkInputSession> session) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<NetworkInputSession> replaced;
    if (current_ != previous_) {
        previous_ = current_;
        replaced = current_;
    }
    current_ = std::move(session);
    return replaced;
}

void NodeSync::SetStreaming(std::shared_ptr<NetworkStreamingSession> streaming) {
    std::lock_guard lock(mutex_);
    streaming_ = std::move(streaming);
}

// Disconnects the running task before storing the new one, so at most one watch task stays
// connected through this holder.
void NodeSync::SetWatchTask(boost::signals2::connection task) {
    std::lock_guard lock(mutex_);
    watchTask_.disconnect();
    watchTask_ = task;
}

// Reports whether a task was still connected. OnMessage relies on this so that only the first
// matching StreamDone posts FinishWatching; later ones find the task already gone.
bool NodeSync::EndWatchTask() {
    std::lock_guard lock(mutex_);
    const bool connected = watchTask_.connected();
    watchTask_.disconnect();
    return connected;
}

bool NodeSync::Watching() const {
    std::lock_guard lock(mutex_);
    return watchTask_.connected();
}

namespace {

// Throws std::runtime_error, which reaches the script as an error, when there is no system or it
// has no VM.
HSQUIRRELVM GameVM() {
    auto system = GetSystem();
    if (!system || system->GetVM() == nullptr) throw std::runtime_error("network play needs the game's script VM");
    return system->GetVM();
}

template <class T>
Sqrat::Object InstanceOf(HSQUIRRELVM v, const std::shared_ptr<T>& object) {
    // The guard restores the stack top after the push; the returned Object keeps its own reference
    // to the instance.
    Sqrat::detail::StackGuard guard(v);
    Sqrat::PushVar(v, object);
    return Sqrat::Object::FromStack(v, -1);
}

// The devices of a session: one new "InputSingle" per player playing its stream of `recorder`,
// as a script array in player order.
Sqrat::Array MakePlayerDevices(HSQUIRRELVM v, ZQ4::InputRecorder& recorder, unsigned players,
                               std::vector<std::shared_ptr<ZQ4::IInputDevice>>& devices) {
    Sqrat::Array array(v);
    // Device i is bound to recorder stream i, then rewound and set playing. It goes both into the
    // script array and into `devices`, in the same player order.
    for (unsigned i = 0; i < players; ++i) {
        auto device = Sqrat::SharedPoolAllocator<InputSingle>::Make();
        array.Append(InstanceOf(v, device));
        recorder.SetDevice(i, device);
        recorder.Rewind(i);
        recorder.BeginPlay(i);
        devices.push_back(device);
    }
    return array;
}

void StopStreams(ZQ4::InputRecorder& recorder) {
    // Stops every stream the recorder reports, not just the session's player count.
    const auto count = static_cast<unsigned>(recorder.GetStreamCount());
    for (unsigned i = 0; i < count; ++i) recorder.Stop(i);
}

// The local device: an "InputSingle" or "InputMulti", anything else none.
std::weak_ptr<ZQ4::IInputDevice> LocalDeviceOf(const Sqrat::Object& device) {
    // Any other object, null included, yields an empty weak_ptr, so the session has no local
    // device.
    if (!IsInputSingleInstance(device) && !IsInputMultiInstance(device)) return {};
    return GetInputDevice(device);
}

// A script closure called with the root table as this; a script error is logged and play goes on.
void CallClosure(const char* where, const Sqrat::Object& closure) {
    // Values that are not closures, such as null, are skipped silently; so is every call when
    // there is no system.
    if (closure.GetType() != OT_CLOSURE) return;
    auto system = GetSystem();
    if (!system) return;
    const Sqrat::Function function(system->GetRootTable(), closure);
    RunGuarded(where, closure.GetVM(), [&] { ScriptCallback::InvokeArgs(function); });
}

void StartSession(NetworkNode& node, bool server, std::uint32_t* sessionCounter, std::int32_t& framesLeft,
                  const Sqrat::Object& device, SQInteger playerCount, bool flag) {
    // Rejects counts outside the session's kMinPlayers..kMaxPlayers before anything is built, so a
    // failed call leaves the node unchanged.
    if (playerCount < static_cast<SQInteger>(NetworkInputSession::kMinPlayers) ||
        playerCount > static_cast<SQInteger>(NetworkInputSession::kMaxPlayers)) {
        throw std::runtime_error("BeginSyncInput: a session has 1 or 2 players");
    }
    HSQUIRRELVM v = GameVM();
    const auto players = static_cast<std::uint8_t>(playerCount);
    auto recorder = Sqrat::SharedPoolAllocator<InputRecorder>::Make();
    const Sqrat::Object recorderInstance = InstanceOf(v, recorder);
    auto session = std::make_shared<NetworkInputSession>(players, recorder);
    session->localDevice = LocalDeviceOf(device);
    session->flag = flag;
    const Sqrat::Array devices = MakePlayerDevices(v, *recorder, players, session->devices);

    if (server) {
        // Player i + 1 is child slot i.
        for (unsigned i = 0; i + 1 < players; ++i) {
            const int link = static_cast<int>(i);
            session->AddPeer([&node, link](const std::uint8_t* data,
                                           std::size_t length) { node.SendTo(link, data, length); },
                             [&node, link] { return node.GetChildDelay(link); });
            session->MapPlayer(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i));
        }
        // Skips 0 on wraparound: 0xFFFFFFFF increments to 0 and becomes 1. The client treats id 0
        // as a session that has not started.
        if (++*sessionCounter == 0) *sessionCounter = 1;
        session->Start(*sessionCounter, 0);
    } else {
        // A client has one peer, its parent, and maps every player to it. It does not call Start
        // here, so its id stays 0 and SyncInput returns false until the session gets its id some
        // other way.
        session->AddPeer([&node](const std::uint8_t* data,
                                 std::size_t length) { node.SendTo(kParentLink, data, length); },
                         [&node] { return node.GetParentDelay(); });
        for (unsigned i = 0; i < players; ++i) session->MapPlayer(static_cast<std::uint8_t>(i), 0);
    }
    framesLeft = 0;
    // The node gets the new recorder and devices before the swap. The displaced session's streams
    // are then stopped.
    node.recorder = recorderInstance;
    node.device = devices;
    if (auto replaced = node.Sync().Replace(session)) StopStreams(*replaced->Recorder());
}

}  // namespace

// --- script methods ---

void BeginSyncInput(NetworkServer& node, const Sqrat::Object& device, SQInteger playerCount, bool flag) {
    StartSession(node, true, &node.sessionCounter, node.framesLeft, device, playerCount, flag);
}

void BeginSyncInput(NetworkClient& node, const Sqrat::Object& device, SQInteger playerCount, bool flag) {
    // The counter is null here; StartSession only uses it on the server branch.
    StartSession(node, false, nullptr, node.framesLeft, device, playerCount, flag);
}

bool SyncInput(NetworkServer& node) {
    const auto session = node.Sync().Current();
    // With no session the server reports true. It reports false until the handshake completes, and
    // only then steps the frames.
    if (!session) return true;
    if (!session->Handshake()) return false;
    return session->Step(node.framesLeft);
}

bool SyncInput(NetworkClient& node) {
    const auto session = node.Sync().Current();
    // A client without a session, or whose session still has id 0, does not step.
    if (!session || session->Id() == 0) return false;
    return session->Step(node.framesLeft);
}

void SetLocalInputDevice(NetworkNode& node, const Sqrat::Object& device) {
    // With no current session the device is dropped.
    if (const auto session = node.Sync().Current()) session->localDevice = LocalDeviceOf(device);
}

bool BeginStreaming(NetworkNode& node) {
    const auto session = node.Sync().Current();
    if (!session) return false;
    auto streaming = std::make_shared<NetworkStreamingSession>();
    // Publishes the session and its recorder's userdata only when the recorder really is an
    // InputRecorder. Otherwise the streaming session is still installed, and the call still
    // returns true.
    if (const auto recorder = std::dynamic_pointer_cast<InputRecorder>(session->Recorder()))
        streaming->Publish(session, recorder->userdata);
    node.Sync().SetStreaming(std::move(streaming));
    return true;
}

void EndStreaming(NetworkNode& node) {
    const auto streaming = node.Sync().Streaming();
    // Stops the streamed session's recorder streams. The streaming object itself stays installed.
    if (const auto session = streaming ? streaming->Session() : nullptr) StopStreams(*session->Recorder());
}

namespace {

// The watch task's request: the frames held per player once the stream started, else the number
// of start chunks held.
void RequestStream(NetworkNode& node, const NetworkStreamingSession& streaming) {
    StreamRequest request;
    const auto session = streaming.Session();
    // Once the stream has an id, the request lists how many frames each player's stream holds (0
    // without a status). Before that it reports only how many start chunks have arrived.
    if (session && session->Id() != 0) {
        request.sessionId = session->Id();
        for (unsigned i = 0; i < session->PlayerCount(); ++i) {
            const auto status = session->Recorder()->GetStatus(i);
            request.frames.push_back(status ? status->count : 0);
        }
    } else {
        request.chunksHeld = static_cast<std::uint8_t>(streaming.ChunksHeld());
    }
    std::vector<std::uint8_t> message;
    Write(request, message);
    node.SendTo(kParentLink, message.data(), message.size());
}

// The start task: the session, recorder and devices rebuilt from the start data.
void StartWatching(NetworkNode& node, const std::shared_ptr<NetworkStreamingSession>& streaming) {
    // Start data can arrive for a streaming object that BeginStreamingPlay has since replaced;
    // this posted task is then dropped.
    if (node.Sync().Streaming() != streaming) return;  // watching started over since
    const auto data = streaming->TakeStartData();
    if (!data) return;
    HSQUIRRELVM v = GameVM();
    auto recorder = Sqrat::SharedPoolAllocator<InputRecorder>::Make();
    const Sqrat::Object recorderInstance = InstanceOf(v, recorder);
    // Start data that does not unpack leaves the userdata empty; the stream still plays.
    UnpackTableFromVector(recorder->userdata, data->bytes);
    auto session = std::make_shared<NetworkInputSession>(data->playerCount, recorder);
    const Sqrat::Array devices = MakePlayerDevices(v, *recorder, data->playerCount, session->devices);
    // The session takes the streamed id and starts at 0. The node's recorder and devices are set
    // before Started and the start closure run, so the closure sees them.
    session->Start(data->sessionId, 0);
    node.recorder = recorderInstance;
    node.device = devices;
    streaming->Started(std::move(session));
    CallClosure("the stream-start closure of \"BeginStreamingPlay\"", node.Sync().startFunction);
}

void FinishWatching(NetworkNode& node, std::uint32_t id) {
    const auto streaming = node.Sync().Streaming();
    const auto session = streaming ? streaming->Session() : nullptr;
    // Ignores a done message whose session is no longer the one being watched; the watched stream
    // may have changed between the post and this run.
    if (!session || session->Id() != id) return;
    StopStreams(*session->Recorder());
    CallClosure("the stream-done closure of \"BeginStreamingPlay\"", node.Sync().doneFunction);
}

}  // namespace

bool BeginStreamingPlay(NetworkClient& node, const Sqrat::Object& startClosure, const Sqrat::Object& doneClosure) {
    NodeSync& sync = node.Sync();
    // Ends any earlier watch task first, so two tasks never request streams at once.
    sync.EndWatchTask();
    const auto previous = sync.Streaming();
    // The new streaming object is given the previous one's session id, or 0 when there was none.
    auto streaming = std::make_shared<NetworkStreamingSession>(previous ? previous->SessionId() : 0);
    sync.SetStreaming(streaming);
    node.framesLeft = 0;
    sync.startFunction = startClosure;
    sync.doneFunction = doneClosure;
    auto system = GetSystem();
    // Without a system no watch task is connected, yet the call still reports success.
    if (!system) return true;
    std::weak_ptr<NetworkNode> weak = node.WeakSelf();
    sync.SetWatchTask(system->GetUpdateSignal().connect_extended(
        [weak, streaming, runs = std::uint32_t{0}](const boost::signals2::connection& self) mutable {
            auto node = weak.lock();
            if (!node) {
                self.disconnect();
                return;
            }
            if (++runs % kStreamRequestEvery == 0) RequestStream(*node, *streaming);
        },
        boost::signals2::at_back));
    return true;
}

bool StreamingPlay(NetworkClient& node) {
    const auto streaming = node.Sync().Streaming();
    const auto session = streaming ? streaming->Session() : nullptr;
    if (!session || session->Id() == 0) return false;
    // With framesLeft n set, the following calls count it down: n-1 of them return true, and the
    // n-th returns false.
    if (node.framesLeft > 0) return --node.framesLeft > 0;
    std::uint32_t buffered = std::numeric_limits<std::uint32_t>::max();
    // `buffered` becomes the fewest unplayed frames (count minus position) over all players; a
    // player without a status counts as 0.
    for (unsigned i = 0; i < session->PlayerCount(); ++i) {
        const auto status = session->Recorder()->GetStatus(i);
        buffered = std::min(buffered, status ? status->count - status->position : 0);
    }
    if (buffered == 0) return false;
    // Small backlogs play one frame; larger ones take buffered-2 steps, capped at kCatchUpSteps.
    // Example: 3 buffered with kCatchUpSteps at least 3 gives 1, so this call returns true and the
    // next returns false.
    node.framesLeft = buffered <= kCatchUpSteps ? 1 : static_cast<std::int32_t>(std::min(buffered - 2, kCatchUpSteps));
    return true;
}

// --- receive thread ---

void NetworkSync::OnMessage(NetworkNode& node, int link, std::span<const std::uint8_t> message) {
    NodeSync& sync = node.Sync();
    // Runs on the receive thread. Work that builds script objects (StartWatching, FinishWatching)
    // is handed to node.Post rather than done here.
    switch (static_cast<MessageKind>(message[0])) {
        case MessageKind::InputJoin: {
            const auto join = ReadInputJoin(message);
            const auto previous = sync.Previous();
            // A join carrying the replaced session's id is late traffic and is dropped instead of
            // reaching the new session.
            if (!join || (previous && previous->Id() == join->sessionId)) return;
            if (const auto current = sync.Current()) current->Join(*join);
            return;
        }
        case MessageKind::InputFrames: {
            const auto frames = ReadInputFrames(message);
            // Only kinds a link takes arrive here: a client hears its parent (player 0), a
            // server its children (child slot i is player i + 1).
            if (!frames || frames->sessionId == 0) return;
            // Frames whose player index is not the one its link carries are dropped. On a server,
            // child link 1 may only send player 2.
            const unsigned sender = link == kParentLink ? 0u : static_cast<unsigned>(link) + 1;
            if (frames->playerIndex != sender) return;
            if (const auto current = sync.Current(); current && current->Id() == frames->sessionId) {
                current->TakeFrames(*frames);
            } else if (const auto previous = sync.Previous(); previous && previous->Id() == frames->sessionId) {
                // Frames for the replaced session are not applied; that session only answers the
                // player.
                previous->Answer(frames->playerIndex);
            }
            return;
        }
        case MessageKind::StreamRequest: {
            const auto request = ReadStreamRequest(message);
            const auto streaming = sync.Streaming();
            if (!request || !streaming) return;
            // The request is answered on the link it came from.
            streaming->Serve(*request, [&node, link](const std::uint8_t* data, std::size_t length) {
                node.SendTo(link, data, length);
            });
            return;
        }
        case MessageKind::StreamStart: {
            const auto chunk = ReadStreamStart(message);
            const auto streaming = sync.Streaming();
            // A watch start is posted only when ReceiveStart returns true for the chunk.
            if (!chunk || !streaming || !streaming->ReceiveStart(*chunk)) return;
            node.Post([streaming](NetworkNode& n) { StartWatching(n, streaming); });
            return;
        }
        case MessageKind::StreamFrames: {
            const auto frames = ReadStreamFrames(message);
            if (const auto streaming = sync.Streaming(); frames && streaming) streaming->ReceiveFrames(*frames);
            return;
        }
        case MessageKind::StreamDone: {
            const auto done = ReadStreamDone(message);
            const auto streaming = sync.Streaming();
            // Only the end of the stream being watched ends the watching.
            if (!done || !streaming || streaming->SessionId() != done->sessionId || done->sessionId == 0) return;
            // A repeated StreamDone finds the task already ended and posts nothing.
            if (!sync.EndWatchTask()) return;
            node.Post([id = done->sessionId](NetworkNode& n) { FinishWatching(n, id); });
            return;
        }
        default:
            return;
    }
}

void InstallNetworkSync() {
    SetNetworkSync(std::make_shared<NetworkSync>());
}

}  // namespace Varnok
