// The duplicate filter of one link: the reliable sequence numbers received on it, with the process
// clock at their arrival.
//
// A number is forgotten when a new number arrives and it is older than the window, or, once the
// filter holds kCapacity numbers, when it is the oldest: a flood of distinct numbers (from a peer
// or from anyone who can reach the port) holds a bounded amount of memory. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

namespace Varnok {

class DuplicateFilter {
public:
    // Numbers held longer than this (unsigned age, above the limit) go on the next arrival.
    static constexpr std::uint32_t kWindowMs = 4096;
    // Far above what a script can send reliably in one window.
    static constexpr std::size_t kCapacity = 16384;

    // True when sequence is held: a duplicate. Otherwise the old numbers go and sequence is entered
    // with now as its arrival.
    bool Seen(std::uint32_t sequence, std::uint32_t now);
    void Clear();
    std::size_t Size() const { return held_.size(); }

private:
    std::set<std::uint32_t> held_;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> arrivals_;  // (sequence, arrival), oldest first
};

}  // namespace Varnok
