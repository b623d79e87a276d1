// ZQ4::UDPTestAccess: what tests and fuzz targets need of a transport beyond its interface:
// links made as a completed handshake would make them, a dispatch without a socket, and a look
// at the records. Not for product code.
#pragma once

#include <span>

#include "net/transport/udp.h"

namespace ZQ4 {

class UDPTestAccess {
public:
    // Gives an unopened transport maxChildren free slots (no socket, no threads): sends fail and
    // are dropped, as a send error while handling a datagram is.
    static void Prepare(UDP& udp, std::uint32_t maxChildren) {
        udp.maxChildren_ = maxChildren;
        udp.children_ = std::make_unique<PeerRecord[]>(maxChildren);
        for (std::uint32_t i = 0; i < maxChildren; ++i) udp.children_[i].index.store(i);
    }
    // Gives a prepared transport a socket on 127.0.0.1 (still no threads), so its sends go out;
    // false when none can be bound.
    static bool BindSocket(UDP& udp);
    // Slot `index` becomes Connected to `child` with this link id.
    static void LinkChild(UDP& udp, std::uint32_t index, const Endpoint& child, std::uint32_t linkId) {
        PeerRecord& slot = udp.children_[index];
        std::lock_guard lock(slot.lock);
        slot.SetEndpoint(child);
        slot.linkId.store(linkId);
        slot.misses.store(0);
        slot.Set(ChildState::Connected);
    }
    // The parent link becomes Connected to `parent`, which gave this node `childIndex`.
    static void LinkParent(UDP& udp, const Endpoint& parent, std::uint32_t linkId, std::uint32_t childIndex) {
        SetConnectTarget(udp, parent);
        std::lock_guard lock(udp.parent_.lock);
        udp.parent_.SetEndpoint(parent);
        udp.parent_.linkId.store(linkId);
        udp.parent_.index.store(childIndex);
        udp.parent_.misses.store(0);
        udp.parent_.Set(ParentState::Connected);
    }
    // The parent link becomes Handshaking toward `target` (connect target, introducer, current
    // target and the only candidate), with this link id.
    static void StartConnecting(UDP& udp, const Endpoint& target, std::uint32_t linkId) {
        SetConnectTarget(udp, target);
        udp.parent_.linkId.store(linkId);
        udp.parent_.Set(ParentState::Handshaking);
    }
    static void SetCandidates(UDP& udp, std::span<const Endpoint> candidates) {
        std::lock_guard lock(udp.candidateLock_);
        udp.candidateCount_ = static_cast<std::uint32_t>(std::min<std::size_t>(candidates.size(), 4));
        std::copy_n(candidates.begin(), udp.candidateCount_, udp.candidates_.begin());
        udp.candidateIndex_ = 0;
    }
    static void Dispatch(UDP& udp, const Endpoint& sender, std::span<const std::uint8_t> datagram) {
        udp.HandleDatagram(sender, datagram);
    }
    static PeerRecord& Parent(UDP& udp) { return udp.parent_; }
    static PeerRecord& Child(UDP& udp, std::uint32_t index) { return udp.children_[index]; }
    static IntroductionTable& Introductions(UDP& udp) { return udp.introductions_; }
    static Endpoint CurrentTarget(UDP& udp) { return Endpoint::FromPacked(udp.currentTarget_.load()); }
    static std::uint32_t MaxChildren(UDP& udp) { return udp.maxChildren_; }

private:
    static void SetConnectTarget(UDP& udp, const Endpoint& target) {
        udp.connectTarget_.store(target.Packed());
        udp.introducer_.store(target.Packed());
        udp.currentTarget_.store(target.Packed());
        SetCandidates(udp, std::span(&target, 1));
    }
};

}  // namespace ZQ4
