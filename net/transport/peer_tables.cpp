// Bounded per-endpoint tables.
#include "net/transport/peer_tables.h"

#include <algorithm>

namespace ZQ4 {
namespace {

// Drops entries older than `lifetimeMs`; when none is that old and the map is full, the least
// recently touched one.
template <class Map>
void MakeRoom(Map& map, std::size_t capacity, std::uint32_t nowMs, std::uint32_t lifetimeMs) {
    // Runs only before a new key is inserted: below capacity nothing is dropped, and at capacity
    // at least one entry goes, so the map never holds more than capacity entries.
    if (map.size() < capacity) return;
    std::erase_if(map, [&](const auto& kv) { return nowMs - kv.second.touchedMs > lifetimeMs; });
    if (map.size() < capacity) return;
    // Ages are unsigned differences, so they stay right across a wrap of the millisecond clock;
    // the largest age is the least recently touched entry.
    auto oldest = std::max_element(map.begin(), map.end(), [&](const auto& a, const auto& b) {
        return nowMs - a.second.touchedMs < nowMs - b.second.touchedMs;
    });
    map.erase(oldest);
}

}  // namespace

IntroductionTable::Entry& IntroductionTable::Touch(const Endpoint& peer, std::uint32_t nowMs) {
    auto it = entries_.find(peer);
    if (it == entries_.end()) {
        MakeRoom(entries_, kCapacity, nowMs, kLifetimeMs);
        it = entries_.emplace(peer, Entry{}).first;
    }
    it->second.touchedMs = nowMs;
    return it->second;
}

std::uint32_t IntroductionTable::Introduce(const Endpoint& newcomer, std::uint32_t nowMs) {
    std::lock_guard lock(mutex_);
    return ++Touch(newcomer, nowMs).introductions;
}

void IntroductionTable::Confirm(const Endpoint& peer, std::uint32_t nowMs) {
    std::lock_guard lock(mutex_);
    Touch(peer, nowMs).confirmed = true;
}

std::optional<IntroductionTable::Entry> IntroductionTable::Find(const Endpoint& peer, std::uint32_t nowMs) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(peer);
    if (it == entries_.end()) return std::nullopt;
    // Expiry is checked lazily here with a strict comparison, so an entry exactly kLifetimeMs old
    // is still found; Find itself does not refresh touchedMs.
    if (nowMs - it->second.touchedMs > kLifetimeMs) {
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

std::size_t IntroductionTable::Size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool SourceLimit::Allow(const Endpoint& source, std::uint32_t nowMs) {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        // A bucket untouched for a second is full again, so forgetting it loses nothing.
        MakeRoom(buckets_, kCapacity, nowMs, 1000);
        it = buckets_.emplace(source, Bucket{kBurst, nowMs}).first;
    }
    Bucket& b = it->second;
    // Widened to 64 bits so that an elapsed time above about 67 million ms cannot overflow when
    // multiplied by kPerSecond.
    const std::uint64_t refill = std::uint64_t{nowMs - b.touchedMs} * kPerSecond / 1000;
    // touchedMs moves only when at least one token is earned, so fractions carry over: at 64 per
    // second, a bucket last refilled at 1000 earns 0 tokens at 1010 but 1 at 1016.
    if (refill > 0) {
        b.tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBurst, b.tokens + refill));
        b.touchedMs = nowMs;
    }
    if (b.tokens == 0) return false;
    --b.tokens;
    return true;
}

}  // namespace ZQ4
