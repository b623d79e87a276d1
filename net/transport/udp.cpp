// The transport object: opening and closing, the receive thread and its dispatch, the ping
// thread, leaving and dropping, raw messages.
#include "net/transport/udp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <exception>

#include "net/transport/udp_test_access.h"
#include "platform/log/log.h"

namespace ZQ4 {

namespace asio = boost::asio;
using asio::ip::udp;

// Asio state behind the transport. The context runs on the receive thread alone. Only one receive
// is ever pending, so receiveBuffer and sender are written by one completion at a time and read by
// that same completion.
struct UDP::Io {
    asio::io_context context{1};
    udp::socket socket{context};
    std::vector<std::uint8_t> receiveBuffer = std::vector<std::uint8_t>(kDatagramBuffer);
    udp::endpoint sender;
};

namespace {

// A sender that is not IPv4 is not made into an IPv4 endpoint; it becomes an Endpoint built from
// zeros that keeps only the port.
Endpoint FromAsio(const udp::endpoint& e) {
    if (!e.address().is_v4()) return Endpoint{0, e.port(), 0};
    return Endpoint::IPv4(e.address().to_v4().to_uint(), e.port());
}

// Child indices travel as one byte.
constexpr std::uint32_t kMaxChildren = 256;

}  // namespace

// Every transport is made here and owned through a shared_ptr. Threads start only in Open.
std::shared_ptr<UDP> UDP::Create() { return std::make_shared<UDP>(); }

// The send buffer gets kDatagramBuffer bytes up front, so SendRaw can build any raw message in
// place without allocating.
UDP::UDP() : io_(std::make_unique<Io>()), sendBuffer_(kDatagramBuffer) {}

// Close does its work only on the first call, so an explicit Close followed by destruction tears
// down once.
UDP::~UDP() { Close(); }

// A second Open is refused, and so is any Open after Close, because closed_ is never reset. When
// open, bind or local_endpoint fails, the socket is closed and open_ stays false, so no thread is
// started.
bool UDP::Open(std::uint32_t maxChildren, std::uint16_t port, const char* name) {
    if (open_.load() || closed_.load()) return false;
    boost::system::error_code ec;
    io_->socket.open(udp::v4(), ec);
    if (!ec) io_->socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    // Port 0 binds a port the system picks; the socket says which.
    const udp::endpoint bound = ec ? udp::endpoint() : io_->socket.local_endpoint(ec);
    if (ec) {
        io_->socket.close(ec);
        return false;
    }
    // The local endpoint is loopback plus the bound port, not the host's real address.
    // connectTarget_ gets the same value, and HasConnectTarget reads that equality as "no Connect
    // has named a target yet".
    const Endpoint local = Endpoint::Loopback(bound.port());
    localEndpoint_.store(local.Packed());
    connectTarget_.store(local.Packed());
    tag_ = MakePacketTag(name);
    // Child indices travel as one byte, so a request for 1000 children gets 256 slots.
    maxChildren_ = std::min(maxChildren, kMaxChildren);
    children_ = std::make_unique<PeerRecord[]>(maxChildren_);
    // Each slot stores its own index, so code that holds only a PeerRecord can still name it to
    // the callback or put it on the wire.
    for (std::uint32_t i = 0; i < maxChildren_; ++i) children_[i].index.store(i);
    // open_ is set before the threads start, so Connect called from a callback already sees the
    // transport as open.
    open_.store(true);
    receiveThread_ = std::thread([this] { ReceiveThread(); });
    pingThread_ = std::thread([this] { PingThread(); });
    return true;
}

// Test hook: it opens the socket and binds it to loopback on a system-chosen port. It starts no
// thread and sets neither the local endpoint nor the child slots.
bool UDPTestAccess::BindSocket(UDP& udp) {
    boost::system::error_code ec;
    udp.io_->socket.open(udp::v4(), ec);
    if (!ec) udp.io_->socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    return !ec;
}

// The exchange lets only the first caller proceed. The flag it sets also makes any later Open or
// Connect fail.
void UDP::Close() {
    if (closed_.exchange(true)) return;
    // Disconnect throws when its Leave cannot be sent. The error is swallowed so that the children
    // are still dropped and the threads still stop.
    try {
        Disconnect();
    } catch (const std::system_error&) {
    }
    // notify is true only when a Connect has named a target. It becomes the flag in each child's
    // Dropped datagram.
    const bool notify = connectTarget_.load() != localEndpoint_.load();
    // If Open never succeeded, maxChildren_ is 0 and this loop does nothing.
    for (std::uint32_t i = 0; i < maxChildren_; ++i) {
        try {
            DisconnectChild(i, notify);
        } catch (const std::system_error&) {
        }
    }
    // The ping thread is stopped and joined before the context is stopped. Stopping the context
    // makes run() return on the receive thread even though a receive is still pending, so that
    // join cannot hang.
    stopPing_.Raise();
    if (pingThread_.joinable()) pingThread_.join();
    io_->context.stop();
    if (receiveThread_.joinable()) receiveThread_.join();
    // The child slots stay until destruction, so a getter called after Close reads a Free slot.
}

// The parent state is returned as its raw enumerator value.
std::uint32_t UDP::GetConnectState() { return parent_.state.load(); }

// An index past the slot count reads as Free instead of failing.
std::uint32_t UDP::GetChildState(std::uint32_t index) {
    const PeerRecord* slot = Slot(index);
    return slot ? slot->state.load() : static_cast<std::uint32_t>(ChildState::Free);
}

std::uint32_t UDP::GetParentDelay() { return parent_.delay.load(); }

// An index past the slot count reads as a delay of 0.
std::uint32_t UDP::GetChildDelay(std::uint32_t index) {
    const PeerRecord* slot = Slot(index);
    return slot ? slot->delay.load() : 0;
}

// This release store pairs with the acquire load in Callback(). A callback object set here is
// fully visible to the receive, ping and connect threads.
void UDP::SetReceiveCallback(IUDPReceiveCallback* callback) { callback_.store(callback, std::memory_order_release); }

// --- Sending ---

std::error_code UDP::SendTo(const Endpoint& to, std::span<const std::uint8_t> datagram) {
    // sendto on the native handle: safe beside the pending receive and other senders.
    sockaddr_in addr{};
    // The address and port go into network byte order. The Endpoint holds them in host order.
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    addr.sin_addr.s_addr = htonl(to.address);
    // A non-IPv4 endpoint is refused with an error code rather than sent.
    if (to.family != Endpoint::kFamilyIPv4) return std::make_error_code(std::errc::address_family_not_supported);
    // Once the socket is closed, a send returns bad_file_descriptor instead of throwing.
    const int fd = io_->socket.is_open() ? io_->socket.native_handle() : -1;
    if (fd < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. errno is turned into a
    // system_category error for the caller.
    if (::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                 sizeof addr) < 0)
        return {errno, std::system_category()};
    return {};
}

// Used by operations a caller starts (Disconnect, DisconnectChild, Answer), so that a failed send
// reaches that caller.
void UDP::SendOrThrow(const Endpoint& to, std::span<const std::uint8_t> datagram) {
    if (const std::error_code ec = SendTo(to, datagram)) throw std::system_error(ec, "send_to");
}

// build writes the message into the shared buffer and returns its size. The lock is held across
// every send, so no other raw message can overwrite the buffer partway through the loop. Every
// endpoint is tried, and only the first error is thrown, after the lock is released.
template <class Build>
void UDP::SendRaw(std::span<const Endpoint> to, Build&& build) {
    std::error_code first;
    {
        std::lock_guard lock(sendLock_);
        const std::size_t size = build(sendBuffer_.data());
        for (const Endpoint& e : to) {
            const std::error_code ec = SendTo(e, std::span(sendBuffer_.data(), size));
            if (ec && !first) first = ec;
        }
    }
    if (first) throw std::system_error(first, "send_to");
}

// Data that is too long, or that arrives while there is no Connected parent, is dropped without a
// word. ChildData carries the index the parent assigned this node.
void UDP::SendToParent(const void* data, std::uint32_t length) {
    if (length >= kRawMessageLimit || !parent_.Is(ParentState::Connected)) return;
    const Endpoint to = parent_.GetEndpoint();
    const ChildData d{static_cast<std::uint8_t>(parent_.index.load()),
                      {static_cast<const std::uint8_t*>(data), length}};
    SendRaw(std::span(&to, 1), [&](std::uint8_t* out) { return Write(d, out); });
}

// An unknown index, a slot that is not Connected, or an over-long message is dropped without a
// word.
void UDP::SendToChild(std::uint32_t index, const void* data, std::uint32_t length) {
    PeerRecord* slot = Slot(index);
    if (length >= kRawMessageLimit || !slot || !slot->Is(ChildState::Connected)) return;
    const Endpoint to = slot->GetEndpoint();
    const ParentData d{{static_cast<const std::uint8_t*>(data), length}};
    SendRaw(std::span(&to, 1), [&](std::uint8_t* out) { return Write(d, out); });
}

// The endpoints are copied first, so the build-and-send runs once under the send lock. The
// 256-entry array is enough because maxChildren_ never exceeds kMaxChildren.
void UDP::SendToAllChildren(const void* data, std::uint32_t length) {
    if (length >= kRawMessageLimit) return;
    std::array<Endpoint, kMaxChildren> to;
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < maxChildren_; ++i)
        if (children_[i].Is(ChildState::Connected)) to[count++] = children_[i].GetEndpoint();
    if (count == 0) return;
    const ParentData d{{static_cast<const std::uint8_t*>(data), length}};
    SendRaw(std::span(to.data(), count), [&](std::uint8_t* out) { return Write(d, out); });
}

// --- Leaving and dropping ---

void UDP::Disconnect() {
    // The connect thread is stopped first, so it cannot move parent_ back into an attempt after
    // this.
    StopConnectThread();
    Endpoint to;
    Leave leave;
    {
        std::lock_guard lock(parent_.lock);
        // Under the parent lock, only one caller can turn Connected into Disconnected. A parent
        // that is not Connected gets no Leave, and repeated calls send at most one.
        if (!parent_.Change(ParentState::Connected, ParentState::Disconnected)) return;
        to = parent_.GetEndpoint();
        leave = {parent_.linkId.load(), static_cast<std::uint8_t>(parent_.index.load())};
    }
    // The Leave is written and sent outside the lock, with the endpoint and link id captured while
    // the lock was held.
    std::array<std::uint8_t, Leave::kSize> buf;
    SendOrThrow(to, std::span(buf.data(), Write(leave, buf.data())));
}

// Only a Connected slot is dropped; a Requesting or Rejected slot is left alone. The Change
// happens under the slot lock, so concurrent drops of one child send one Dropped.
void UDP::DisconnectChild(std::uint32_t index, bool notify) {
    PeerRecord* slot = Slot(index);
    if (!slot) return;
    Endpoint to;
    Dropped dropped;
    {
        std::lock_guard lock(slot->lock);
        if (!slot->Change(ChildState::Connected, ChildState::Free)) return;
        to = slot->GetEndpoint();
        // The flag tells the child that this node has a parent of its own.
        const bool hasParent = connectTarget_.load() != localEndpoint_.load();
        // For example, with notify true and a connect target named, the flag is 1. When either is
        // missing, it is 0.
        dropped = {slot->linkId.load(), static_cast<std::uint8_t>(notify && hasParent ? 1 : 0)};
    }
    std::array<std::uint8_t, Dropped::kSize> buf;
    SendOrThrow(to, std::span(buf.data(), Write(dropped, buf.data())));
}

// --- Receiving ---

void UDP::ReceiveThread() {
    // post re-arms itself from its completion handler, so exactly one receive is pending at any
    // time. Handlers run on this thread inside run(). The local post outlives every handler
    // because run() returns only after the context is stopped.
    Io& io = *io_;
    std::function<void()> post;
    post = [&] {
        io.socket.async_receive_from(asio::buffer(io.receiveBuffer), io.sender,
                                     [&](const boost::system::error_code& ec, std::size_t size) {
                                         // operation_aborted means the socket is going away, so
                                         // the receive is not re-armed.
                                         if (ec == asio::error::operation_aborted) return;
                                         // Any other error skips the datagram but keeps receiving.
                                         if (!ec)
                                             HandleDatagram(FromAsio(io.sender),
                                                            std::span(io.receiveBuffer.data(), size));
                                         post();
                                     });
    };
    post();
    io.context.run();
}

bool UDP::IsParent(const Endpoint& e) const {
    return parent_.Is(ParentState::Connected) && parent_.GetEndpoint() == e;
}

bool UDP::IsConnecting() const { return parent_.Is(ParentState::Handshaking) || parent_.Is(ParentState::Requesting); }

// The target and the introducer are compared through atomics. The candidate list needs
// candidateLock_. The min with 4 keeps the search inside the candidates_ array.
bool UDP::IsConnectPeer(const Endpoint& e, bool currentCandidateOnly) {
    if (e == Endpoint::FromPacked(connectTarget_.load()) || e == Endpoint::FromPacked(introducer_.load()))
        return true;
    std::lock_guard lock(candidateLock_);
    if (currentCandidateOnly) return candidateIndex_ < candidateCount_ && candidates_[candidateIndex_] == e;
    return std::find(candidates_.begin(), candidates_.begin() + std::min<std::uint32_t>(candidateCount_, 4), e) !=
           candidates_.begin() + std::min<std::uint32_t>(candidateCount_, 4);
}

// This is a linear scan. The first Connected slot with endpoint e wins.
PeerRecord* UDP::ConnectedChildAt(const Endpoint& e) {
    for (std::uint32_t i = 0; i < maxChildren_; ++i)
        if (children_[i].Is(ChildState::Connected) && children_[i].GetEndpoint() == e) return &children_[i];
    return nullptr;
}

// An empty datagram has no type byte, so it is dropped before Dispatch reads datagram[0].
void UDP::HandleDatagram(const Endpoint& sender, std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) return;
    if (watchingIntroduced_.load(std::memory_order_relaxed)) NoteHeard(sender);
    try {
        Dispatch(sender, datagram);
    } catch (const std::exception& e) {
        // A callback that throws loses its datagram, not the receive thread.
        platform::log::Write("UDP: datagram handling failed: %s", e.what());
    }
}

// The first byte selects the handler. Each Read returns an empty optional for a malformed
// datagram, which is then ignored. Unknown types are ignored too. The callback is read once per
// datagram.
void UDP::Dispatch(const Endpoint& sender, std::span<const std::uint8_t> datagram) {
    IUDPReceiveCallback* const cb = Callback();
    switch (static_cast<DatagramType>(datagram[0])) {
    case DatagramType::ParentPong:
        // A pong counts only from the Connected parent and only for the current link id. It then
        // records a round trip ending now.
        if (auto d = ReadParentPong(datagram); d && IsParent(sender) && d->linkId == parent_.linkId.load())
            parent_.AddRoundTrip(platform::ProcessMs());
        break;
    case DatagramType::ChildPong:
        if (auto d = ReadChildPong(datagram)) {
            PeerRecord* slot = Slot(d->childIndex);
            if (slot && slot->Is(ChildState::Connected) && slot->GetEndpoint() == sender &&
                slot->linkId.load() == d->linkId)
                slot->AddRoundTrip(platform::ProcessMs());
        }
        break;
    case DatagramType::ProbeRequest:
        if (auto d = ReadProbeRequest(datagram)) HandleProbeRequest(sender, *d);
        break;
    case DatagramType::ProbeRelay:
        if (auto d = ReadProbeRelay(datagram)) HandleProbeRelay(sender, *d);
        break;
    case DatagramType::ProbeAnswer:
        if (ReadProbeAnswer(datagram)) HandleProbeAnswer(sender);
        break;
    case DatagramType::ParentPing:
        // A ping from the parent proves the link is alive. It resets the parent miss count and
        // echoes the parent's time back with this node's index.
        if (auto d = ReadParentPing(datagram); d && IsParent(sender) && d->linkId == parent_.linkId.load()) {
            parent_.misses.store(0);
            Reply(sender, ChildPong{static_cast<std::uint8_t>(parent_.index.load()), d->linkId, d->time});
        }
        break;
    case DatagramType::ChildPing:
        // A child's ping refreshes the free-slot counts that redirection reads, and resets that
        // child's miss count.
        if (auto d = ReadChildPing(datagram)) {
            PeerRecord* slot = Slot(d->childIndex);
            if (slot && slot->Is(ChildState::Connected) && slot->GetEndpoint() == sender &&
                slot->linkId.load() == d->linkId) {
                slot->freeSlots.store(d->freeSlots);
                slot->subtreeFree.store(d->subtreeFree);
                slot->misses.store(0);
                Reply(sender, ParentPong{d->linkId, d->time});
            }
        }
        break;
    case DatagramType::Introduction:
        if (auto d = ReadIntroduction(datagram)) HandleIntroduction(sender, *d);
        break;
    case DatagramType::Handshake:
        if (auto d = ReadHandshake(datagram)) HandleHandshake(sender, *d);
        break;
    case DatagramType::RequestFragment:
        if (auto d = ReadRequestFragment(datagram)) HandleRequestFragment(sender, *d);
        break;
    case DatagramType::AcceptFragment:
        // Answer fragments are taken only from currentTarget_, the peer this attempt is requesting
        // from.
        if (auto d = ReadAcceptFragment(datagram); d && sender == Endpoint::FromPacked(currentTarget_.load()))
            HandleAcceptFragment(sender, *d);
        break;
    case DatagramType::RejectFragment:
        if (auto d = ReadRejectFragment(datagram); d && sender == Endpoint::FromPacked(currentTarget_.load()))
            HandleRejectFragment(sender, *d);
        break;
    case DatagramType::PeerList:
        // A peer list counts only during an attempt and only from the target, the introducer or a
        // listed candidate.
        if (auto d = ReadPeerList(datagram); d && IsConnecting() && IsConnectPeer(sender, false))
            HandlePeerList(sender, *d);
        break;
    case DatagramType::Dropped:
        if (auto d = ReadDropped(datagram)) HandleDropped(sender, *d);
        break;
    case DatagramType::Leave:
        if (auto d = ReadLeave(datagram)) HandleLeave(sender, *d);
        break;
    case DatagramType::ParentData:
        if (auto d = ReadParentData(datagram); d && IsParent(sender)) {
            parent_.misses.store(0);
            if (cb) cb->OnReceiveFromParent(d->data.data(), static_cast<std::uint32_t>(d->data.size()));
        }
        break;
    case DatagramType::ChildData:
        // The child index in the datagram must belong to a Connected slot at the sender's
        // endpoint. Data under another child's index is dropped.
        if (auto d = ReadChildData(datagram)) {
            PeerRecord* slot = Slot(d->childIndex);
            if (slot && slot->Is(ChildState::Connected) && slot->GetEndpoint() == sender) {
                slot->misses.store(0);
                if (cb) cb->OnReceiveFromChild(d->childIndex, d->data.data(), static_cast<std::uint32_t>(d->data.size()));
            }
        }
        break;
    default:
        break;
    }
}

// The relay goes to the candidate and not to the sender, so the candidate sends a datagram toward
// the newcomer.
void UDP::HandleProbeRequest(const Endpoint& sender, const ProbeRequest& d) {
    // Only a newcomer this node knows may ask, and only for a probe of one of its children.
    if (!d.candidate.IsUnicastWithPort() || !ConnectedChildAt(d.candidate)) return;
    const std::uint32_t now = platform::ProcessMs();
    // The sender must have an entry in introductions_ (written when its handshakes were answered),
    // and relayLimit_ caps how often one source can trigger relays.
    if (!introductions_.Find(sender, now) || !relayLimit_.Allow(sender, now)) return;
    Reply(d.candidate, ProbeRelay{sender});
}

// The ProbeAnswer goes straight to the newcomer named in the relay. Only this node's parent, or
// the candidate being tried now, can ask for it.
void UDP::HandleProbeRelay(const Endpoint& sender, const ProbeRelay& d) {
    if (!d.newcomer.IsUnicastWithPort() || !(IsParent(sender) || IsConnectPeer(sender, true))) return;
    if (!relayLimit_.Allow(sender, platform::ProcessMs())) return;
    Reply(d.newcomer, ProbeAnswer{});
}

// The peer that answered becomes currentTarget_, so its answer fragments pass Dispatch. The Change
// moves the attempt to Requesting only if it is still Handshaking.
void UDP::HandleProbeAnswer(const Endpoint& sender) {
    if (!IsConnecting() || !IsConnectPeer(sender, false)) return;
    currentTarget_.store(sender.Packed());
    parent_.Change(ParentState::Handshaking, ParentState::Requesting);
}

void UDP::HandleIntroduction(const Endpoint& sender, const Introduction& d) {
    const std::uint32_t now = platform::ProcessMs();
    switch (static_cast<IntroductionStep>(d.step)) {
    case IntroductionStep::Introduce:
        // A hello to the newcomer the introducer names, carrying the introducer.
        if (!d.peer.IsUnicastWithPort() || !(IsParent(sender) || IsConnectPeer(sender, true))) return;
        // While connecting, the named peer is a child of the introducer and is noted for the log.
        // Once connected, a peer named by the parent is a newcomer.
        if (IsConnecting())
            NoteIntroducedChild(d.peer);
        else if (IsParent(sender))
            NoteNewcomer(d.peer);
        if (relayLimit_.Allow(sender, now)) Reply(d.peer, Introduction{1, sender});
        break;
    case IntroductionStep::Hello: {
        // Tell our own target that a datagram from another peer reached us.
        const Endpoint target = Endpoint::FromPacked(currentTarget_.load());
        if (IsConnecting()) NoteHello(sender);
        if (target.IsUnicastWithPort() && relayLimit_.Allow(sender, now)) Reply(target, Introduction{2, sender});
        break;
    }
    case IntroductionStep::Confirm:
        // The confirmation marks the sender's entry in introductions_. HandleHandshake later reads
        // that entry as proof the peer was reachable.
        introductions_.Confirm(sender, now);
        break;
    }
}

// Only the current parent endpoint with the current link id can drop this node. The state becomes
// Disconnected whatever it was. If it was already Disconnected, the callback is skipped, so it
// runs once per drop.
void UDP::HandleDropped(const Endpoint& sender, const Dropped& d) {
    {
        std::lock_guard lock(parent_.lock);
        if (parent_.GetEndpoint() != sender || parent_.linkId.load() != d.linkId) return;
        if (parent_.state.exchange(static_cast<std::uint32_t>(ParentState::Disconnected)) ==
            static_cast<std::uint32_t>(ParentState::Disconnected))
            return;
    }
    // The callback runs after the lock is released.
    if (IUDPReceiveCallback* cb = Callback()) cb->OnDisconnectParent();
}

// The child index comes from the datagram, but the slot must hold the sender's endpoint and link
// id. The exchange to Free makes a repeated Leave a no-op.
void UDP::HandleLeave(const Endpoint& sender, const Leave& d) {
    PeerRecord* slot = Slot(d.childIndex);
    if (!slot) return;
    {
        std::lock_guard lock(slot->lock);
        if (slot->GetEndpoint() != sender || slot->linkId.load() != d.linkId) return;
        if (slot->state.exchange(static_cast<std::uint32_t>(ChildState::Free)) ==
            static_cast<std::uint32_t>(ChildState::Free))
            return;
    }
    if (IUDPReceiveCallback* cb = Callback()) cb->OnDisconnectChild(d.childIndex);
}

// --- Pings ---

void UDP::PingThread() {
    // The loop ends when a wait is interrupted by Close. An exception thrown by a callback ends
    // the thread after a log line.
    try {
        while (PingPass()) {
        }
    } catch (const std::exception& e) {
        platform::log::Write("UDP: ping thread ended: %s", e.what());
    }
}

bool UDP::PingPass() {
    // Spread one pass over about a second: n Connected children seen by the previous pass.
    const std::uint32_t sleepMs = 1000 / (connectedCount_.load() + 1) + 1;
    IUDPReceiveCallback* cb = nullptr;
    std::uint32_t connected = 0;
    std::uint32_t subtreeFree = 0;
    for (std::uint32_t i = 0; i < maxChildren_; ++i) {
        PeerRecord& slot = children_[i];
        if (slot.Is(ChildState::Connected)) {
            const std::uint32_t now = platform::ProcessMs();
            slot.pingTime.store(now);
            // A failed ping counts as sent: a peer that stays unreachable times out as usual.
            Reply(slot.GetEndpoint(), ParentPing{slot.linkId.load(), now});
            // misses goes up once per pass and is reset by the child's pings and data. After
            // kMaxMisses silent passes, the slot is freed. The callback runs only if this Change,
            // and not a concurrent drop, freed it.
            if (slot.misses.fetch_add(1) + 1 >= kMaxMisses) {
                if (slot.Change(ChildState::Connected, ChildState::Free) && (cb = Callback())) cb->OnDisconnectChild(i);
            } else {
                ++connected;
                subtreeFree += slot.subtreeFree.load();
            }
            if (!Wait(sleepMs)) return false;
        } else if (slot.Is(ChildState::Requesting)) {
            // A request that stopped arriving gives its slot back without a word.
            if (slot.misses.fetch_add(1) + 1 >= kMaxMisses) slot.Change(ChildState::Requesting, ChildState::Free);
        }
    }
    if (parent_.Is(ParentState::Connected)) {
        const std::uint32_t now = platform::ProcessMs();
        // For example, with 4 slots and 3 live children whose subtree counts are 2, 0 and 5, the
        // ping reports 1 free slot here and 8 in the subtree.
        const std::uint32_t free = maxChildren_ - connected;
        parent_.pingTime.store(now);
        Reply(parent_.GetEndpoint(), ChildPing{static_cast<std::uint8_t>(parent_.index.load()), parent_.linkId.load(),
                                               free, free + subtreeFree, now});
        // The parent miss count is reset by the parent's pings and data. On the kMaxMisses-th
        // silent pass, the link is dropped and the callback is called once.
        if (parent_.misses.fetch_add(1) + 1 >= kMaxMisses &&
            parent_.Change(ParentState::Connected, ParentState::Disconnected) && (cb = Callback()))
            cb->OnDisconnectParent();
    }
    // This count paces the next pass.
    connectedCount_.store(connected);
    return Wait(sleepMs);
}

}  // namespace ZQ4
