// Recording event sink.
#include "net/testing/recording_callback.h"

#include <algorithm>
#include <chrono>

namespace ZQ4::NetTest {
namespace {
// A zero length never reads data, so a null pointer with length 0 is accepted.
std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::uint32_t length) {
    return length ? std::vector<std::uint8_t>(data, data + length) : std::vector<std::uint8_t>{};
}
}  // namespace

// Each callback becomes one NetEvent, with 0 in the fields that event lacks and the payload
// copied.
void RecordingCallback::OnConnectRequest(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                         std::uint32_t length) {
    Record({NetEvent::Kind::ConnectRequest, childIndex, value, Bytes(data, length)});
}
void RecordingCallback::OnDisconnectChild(std::uint32_t childIndex) {
    Record({NetEvent::Kind::DisconnectChild, childIndex, 0, {}});
}
void RecordingCallback::OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data, std::uint32_t length) {
    Record({NetEvent::Kind::ReceiveFromChild, childIndex, 0, Bytes(data, length)});
}
void RecordingCallback::OnConnectComplete(std::uint32_t childIndex, std::uint32_t value, const std::uint8_t* data,
                                          std::uint32_t length) {
    Record({NetEvent::Kind::ConnectComplete, childIndex, value, Bytes(data, length)});
}
void RecordingCallback::OnConnectReject(std::uint32_t code, const std::uint8_t* data, std::uint32_t length) {
    Record({NetEvent::Kind::ConnectReject, 0, code, Bytes(data, length)});
}
void RecordingCallback::OnDisconnectParent() { Record({NetEvent::Kind::DisconnectParent, 0, 0, {}}); }
void RecordingCallback::OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) {
    Record({NetEvent::Kind::ReceiveFromParent, 0, 0, Bytes(data, length)});
}

// The hook is copied under the lock but called after releasing it, on the reporting thread, so a
// hook may call Events, Count or SetHook without deadlock. Waiters are notified before the hook
// runs.
void RecordingCallback::Record(NetEvent event) {
    std::function<void(const NetEvent&)> hook;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        hook = hook_;
        changed_.notify_all();
    }
    if (hook) hook(event);
}

std::vector<NetEvent> RecordingCallback::Events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t RecordingCallback::Count(NetEvent::Kind kind) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const NetEvent& e) { return e.kind == kind; }));
}

// Counts all events since the last Clear, including those recorded before the call.
bool RecordingCallback::WaitFor(NetEvent::Kind kind, std::size_t count, std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                      [&](const NetEvent& e) { return e.kind == kind; })) >= count;
    });
}

void RecordingCallback::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// A Record already past its copy may still call the previous hook once.
void RecordingCallback::SetHook(std::function<void(const NetEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace ZQ4::NetTest
