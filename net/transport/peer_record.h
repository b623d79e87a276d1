// ZQ4::PeerRecord: the far end of one link (the parent link, or one child slot), and the link
// states. Fields that the receive, ping and caller threads all touch are atomic; the buffers and
// the round-trip history are guarded by the record's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/transport/endpoint.h"

namespace ZQ4 {

// Parent link states (GetConnectState).
enum class ParentState : std::uint32_t {
    Connected = 0,
    Disconnected = 1,
    Handshaking = 3,
    Requesting = 4,
    Failed = 7,
    Rejected = 10,
};
// Child slot states (GetChildState).
enum class ChildState : std::uint32_t {
    Connected = 0,
    Free = 1,
    Requesting = 2,
    Rejected = 10,
};

// A fresh link id: random, so that only a peer that saw it can name the link.
std::uint32_t RandomLinkId();

constexpr std::uint32_t kNoDelay = 0x0FFFFFFF;  // a link's delay before its first answer
constexpr std::uint32_t kMaxMisses = 10;       // pings without an answer before a link is dropped

// The last 32 round trips of a link, in milliseconds; the delay is their integer mean.
class RoundTripHistory {
public:
    static constexpr std::size_t kCapacity = 32;
    // Adds one round trip and returns the new mean.
    std::uint32_t Add(std::uint16_t ms);
    std::size_t Size() const { return size_; }

private:
    std::array<std::uint16_t, kCapacity> ring_{};
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

struct PeerRecord {
    std::atomic<std::uint64_t> endpoint{Endpoint{}.Packed()};
    std::atomic<std::uint32_t> state{1};  // ParentState or ChildState; 1 is Disconnected and Free
    std::atomic<std::uint32_t> index{0xFFFFFFFFu};
    std::atomic<std::uint32_t> linkId{0};
    std::atomic<std::uint32_t> misses{0};
    std::atomic<std::uint32_t> freeSlots{0};
    std::atomic<std::uint32_t> subtreeFree{0};
    std::atomic<std::uint32_t> value{0};
    std::atomic<std::uint32_t> delay{kNoDelay};
    std::atomic<bool> reachable{false};  // never cleared: it belongs to the slot
    std::atomic<std::uint32_t> pingTime{0};

    std::mutex lock;
    // Under `lock`:
    std::vector<std::uint8_t> requestData;
    std::vector<std::uint8_t> replyData;
    std::vector<bool> fragmentFlags;
    std::uint8_t answerType = 0;      // parent record: the datagram type of the answer being reassembled
    std::uint32_t answerSentMs = 0;   // child slot: when its answer was last sent
    RoundTripHistory history;  // stays with the slot when it is reused

    Endpoint GetEndpoint() const { return Endpoint::FromPacked(endpoint.load()); }
    void SetEndpoint(const Endpoint& e) { endpoint.store(e.Packed()); }
    bool Is(ChildState s) const { return state.load() == static_cast<std::uint32_t>(s); }
    bool Is(ParentState s) const { return state.load() == static_cast<std::uint32_t>(s); }
    void Set(ChildState s) { state.store(static_cast<std::uint32_t>(s)); }
    void Set(ParentState s) { state.store(static_cast<std::uint32_t>(s)); }
    // Moves the state from `from` to `to`; false when another thread changed it first.
    template <class S>
    bool Change(S from, S to) {
        std::uint32_t expected = static_cast<std::uint32_t>(from);
        return state.compare_exchange_strong(expected, static_cast<std::uint32_t>(to));
    }
    // Records a round trip measured from the last ping time.
    void AddRoundTrip(std::uint32_t nowMs);
};

}  // namespace ZQ4
