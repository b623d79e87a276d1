// The duplicate filter of a link: window and capacity.
#include "net/session/duplicate_filter.h"

namespace Varnok {

bool DuplicateFilter::Seen(std::uint32_t sequence, std::uint32_t now) {
    if (held_.contains(sequence)) return true;
    // Arrivals are in clock order, so the old numbers are at the front.
    while (!arrivals_.empty() &&
           (now - arrivals_.front().second > kWindowMs || arrivals_.size() >= kCapacity)) {
        held_.erase(arrivals_.front().first);
        arrivals_.pop_front();
    }
    held_.insert(sequence);
    arrivals_.emplace_back(sequence, now);
    return false;
}

void DuplicateFilter::Clear() {
    held_.clear();
    arrivals_.clear();
}

}  // namespace Varnok
