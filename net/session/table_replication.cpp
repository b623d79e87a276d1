// The node's side of replicated tables: the repeating table task and the deltas it sends.
#include "app/core/system.h"
#include "net/session/network_node.h"
#include "net/session/network_table.h"

namespace Varnok {

void NetworkNode::StartTableTask() {
    if (tableTask_.connected()) return;
    auto system = GetSystem();
    if (!system) return;
    tableTask_ = system->GetUpdateSignal().connect_extended(
        [weak = weakSelf_](const boost::signals2::connection& self) {
            auto node = weak.lock();
            if (!node || node->SendTableUpdate()) self.disconnect();
        },
        boost::signals2::at_back);
}

bool NetworkNode::SendTableUpdate() {
    if (!transport_ || !tableSource_ || sendBuffer_.size() < kSendBufferSize) return true;
    const std::uint32_t version = tableSource_->Version();
    bool idle = true;
    auto offer = [&](int link, PeerLink& peer) {
        const std::uint32_t since = peer.acknowledgedVersion.load();
        if (since == version) return;
        idle = false;
        // A delta stops before the message would be too long for the transport; its version then
        // says how far it goes, and the rest follows once the neighbour acknowledged it.
        std::uint32_t through = version;
        const std::size_t length = tableSource_->SerializeDelta(
            sendBuffer_.data() + kMessageHeader, kMessageLimit - 1 - kMessageHeader, since, &through);
        if (length == 0) return;
        WriteHeader(MessageKind::TableDelta, through, sendBuffer_.data());
        SendTo(link, sendBuffer_.data(), kMessageHeader + length);
    };
    if (transport_->GetConnectState() == 0) offer(kParentLink, parentLink_);
    for (std::size_t i = 0; i < childLinks_.size(); ++i) {
        if (transport_->GetChildState(static_cast<std::uint32_t>(i)) == 0)
            offer(static_cast<int>(i), *childLinks_[i]);
    }
    return idle;
}

}  // namespace Varnok
