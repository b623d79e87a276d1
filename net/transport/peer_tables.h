// Bounded per-endpoint tables fed by datagrams from anyone: the introduction table and the
// per-source limit on sends to third parties. Each keeps at most a fixed number of endpoints,
// forgets entries not touched for a while, and when still full forgets the least recently used.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "net/transport/endpoint.h"

namespace ZQ4 {

// Which endpoints this node introduced to its children as newcomers, and which have confirmed
// that a datagram from another peer reached them.
class IntroductionTable {
public:
    static constexpr std::size_t kCapacity = 1024;
    static constexpr std::uint32_t kLifetimeMs = 5 * 60 * 1000;

    struct Entry {
        std::uint32_t introductions = 0;
        bool confirmed = false;
        std::uint32_t touchedMs = 0;
    };

    // Counts one introduction of `newcomer`; returns the new count.
    std::uint32_t Introduce(const Endpoint& newcomer, std::uint32_t nowMs);
    void Confirm(const Endpoint& peer, std::uint32_t nowMs);
    std::optional<Entry> Find(const Endpoint& peer, std::uint32_t nowMs);
    std::size_t Size();

private:
    Entry& Touch(const Endpoint& peer, std::uint32_t nowMs);
    std::mutex mutex_;
    std::map<Endpoint, Entry> entries_;
};

// A token bucket per source: kBurst sends at once, refilled at kPerSecond.
class SourceLimit {
public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::uint32_t kBurst = 64;
    static constexpr std::uint32_t kPerSecond = 64;

    // True when one more send on behalf of `source` is allowed now (and counts it).
    bool Allow(const Endpoint& source, std::uint32_t nowMs);

private:
    struct Bucket {
        std::uint32_t tokens = kBurst;
        std::uint32_t touchedMs = 0;
    };
    std::mutex mutex_;
    std::map<Endpoint, Bucket> buckets_;
};

// What a full node knows of one child slot when it redirects a newcomer.
struct RedirectSlot {
    bool connected = false;
    bool reachable = false;
    std::uint32_t freeSlots = 0;
    std::uint32_t subtreeFree = 0;
};
constexpr std::size_t kMaxRedirects = 4;  // children named in one peer list
// The child indices a peer list names, in order: up to maxPicks picks, each the reachable
// Connected slot not yet picked with the smallest non-zero subtree free among those whose free
// slots do not fall below the running threshold, or else the last such slot.
std::vector<std::uint32_t> RedirectPicks(std::span<const RedirectSlot> slots, std::uint32_t maxPicks);

}  // namespace ZQ4
