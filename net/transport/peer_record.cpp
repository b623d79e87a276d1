// Round trips of a link.
#include "net/transport/peer_record.h"

#include <random>

namespace ZQ4 {

std::uint32_t RandomLinkId() {
    std::random_device device;
    std::uint32_t id;
    // Draws again on 0, so a fresh id never equals the 0 that a PeerRecord's linkId starts at.
    do id = device();
    while (id == 0);
    return id;
}

std::uint32_t RoundTripHistory::Add(std::uint16_t ms) {
    ring_[next_] = ms;
    next_ = (next_ + 1) % kCapacity;
    if (size_ < kCapacity) ++size_;
    std::uint32_t sum = 0;
    // Until the ring fills, only the first size_ slots have been written, so the mean skips the
    // zero-initialised rest; 32 16-bit values cannot overflow the 32-bit sum.
    for (std::size_t i = 0; i < size_; ++i) sum += ring_[i];
    return static_cast<std::uint32_t>(sum / size_);
}

void PeerRecord::AddRoundTrip(std::uint32_t nowMs) {
    // Taken modulo 65536: the history keeps 16-bit times.
    const auto ms = static_cast<std::uint16_t>(nowMs - pingTime.load());
    std::lock_guard guard(lock);
    delay.store(history.Add(ms));
}

}  // namespace ZQ4
