// Making links: connect attempts, handshakes, requests and answers, peer lists. Link making is
// not built yet: Connect refuses, answers send nothing and the link datagrams are dropped, so a
// transport serves the links the test access makes.
#include "net/transport/udp.h"

namespace ZQ4 {

bool UDP::Connect(const char*, std::uint16_t, const void*, std::uint16_t) { return false; }

void UDP::Reconnect() {}

void UDP::AcceptChild(std::uint32_t, std::uint32_t, const void*, std::int32_t) {}

void UDP::RejectChild(std::uint32_t, std::uint32_t, const void*, std::int32_t) {}

void UDP::StopConnectThread() {
    if (!connectThread_.joinable() || connectThread_.get_id() == std::this_thread::get_id()) return;
    stopConnect_.Raise();
    connectThread_.join();
    stopConnect_.Reset();
}

void UDP::HandleHandshake(const Endpoint&, const Handshake&) {}
void UDP::HandleRequestFragment(const Endpoint&, const RequestFragment&) {}
void UDP::HandleAcceptFragment(const Endpoint&, const AcceptFragment&) {}
void UDP::HandleRejectFragment(const Endpoint&, const RejectFragment&) {}
void UDP::HandlePeerList(const Endpoint&, const PeerList&) {}

}  // namespace ZQ4
