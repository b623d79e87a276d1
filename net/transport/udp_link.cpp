// Making links: connect attempts, handshakes, introductions and redirection, requests and
// answers in fragments, peer lists.
#include "net/transport/udp.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

#include "platform/log/log.h"

namespace ZQ4 {

namespace {

// For example, a window of 32 passes lasts about 4 s per candidate.
constexpr std::uint32_t kPassMs = 128;         // between passes of the connect thread
constexpr std::uint32_t kWindowTicks = 32;     // passes per candidate (the first window one less)
constexpr std::uint32_t kCycles = 8;           // passes over the candidate list before failing
constexpr std::uint32_t kIntroductionsBeforeRedirect = 8;
constexpr std::size_t kPeersTold = 16;  // peers named in each kind of log line, per transport

// The first IPv4 address of host:port, or nothing.
std::optional<Endpoint> Resolve(const char* host, std::uint16_t port) {
    namespace asio = boost::asio;
    // The lookup blocks on a private io_context. Only IPv4 results count, and the first one is
    // used.
    asio::io_context context;
    asio::ip::udp::resolver resolver(context);
    boost::system::error_code ec;
    const auto results = resolver.resolve(asio::ip::udp::v4(), host, std::to_string(port), ec);
    if (ec) return std::nullopt;
    for (const auto& r : results)
        if (r.endpoint().address().is_v4())
            return Endpoint::IPv4(r.endpoint().address().to_v4().to_uint(), r.endpoint().port());
    return std::nullopt;
}

template <class D>
std::vector<std::uint8_t> Fragment(const D& d) {
    // The buffer is sized for the header plus the data, then trimmed to the byte count that Write
    // reports.
    std::vector<std::uint8_t> out(D::kHeaderSize + d.data.size());
    out.resize(Write(d, out.data()));
    return out;
}

}  // namespace

// Each round scans the slots and skips any slot that is not connected, not reachable, already
// picked, or below a threshold. The threshold rises to each accepted slot's freeSlots. Example:
// freeSlots 2,1,3 with subtreeFree 5,0,4 picks 2, then 0, then 1, the last through the fallback
// because its subtree count is 0.
std::vector<std::uint32_t> RedirectPicks(std::span<const RedirectSlot> slots, std::uint32_t maxPicks) {
    std::vector<std::uint32_t> picks;
    for (std::uint32_t pick = 0; pick < maxPicks && picks.size() < kMaxRedirects; ++pick) {
        std::uint32_t threshold = 0;
        std::optional<std::uint32_t> best, fallback;
        for (std::uint32_t i = 0; i < slots.size(); ++i) {
            const RedirectSlot& s = slots[i];
            if (!s.connected || !s.reachable || s.freeSlots < threshold ||
                std::find(picks.begin(), picks.end(), i) != picks.end())
                continue;
            threshold = s.freeSlots;
            fallback = i;
            // The child whose subtree has the fewest (but some) free slots fills up first.
            if (s.subtreeFree > 0 && (!best || s.subtreeFree < slots[*best].subtreeFree)) best = i;
        }
        // When no slot qualifies, picking stops early, so there can be fewer picks than maxPicks.
        if (!best && !fallback) break;
        picks.push_back(best ? *best : *fallback);
    }
    return picks;
}

// --- The connecting side ---

bool UDP::Connect(const char* host, std::uint16_t port, const void* request, std::uint16_t length) {
    // Connect is refused before Open and after Close.
    if (!open_.load() || closed_.load()) return false;
    // The previous attempt's thread is stopped before the parent record is rewritten.
    StopConnectThread();
    {
        std::lock_guard lock(parent_.lock);
        // A length of 0xFFFF keeps the stored request, as a retry does. A null request with any
        // other length clears it.
        if (length != 0xFFFF) {
            const auto* bytes = static_cast<const std::uint8_t*>(request);
            if (bytes)
                parent_.requestData.assign(bytes, bytes + length);
            else
                parent_.requestData.clear();
        }
        parent_.replyData.clear();
    }
    // A null host reuses the target stored by an earlier Connect. With a host, the parent is
    // marked Disconnected first, so a failed lookup leaves no attempt running.
    if (host) {
        parent_.Set(ParentState::Disconnected);
        const std::optional<Endpoint> target = Resolve(host, port);
        // A node never becomes its own parent.
        if (!target || *target == Endpoint::FromPacked(localEndpoint_.load())) return false;
        connectTarget_.store(target->Packed());
    }
    if (!HasConnectTarget()) return false;  // a retry before any Connect named a target
    StartAttempt();
    return true;
}

void UDP::Reconnect() {
    if (!open_.load() || closed_.load() || !HasConnectTarget()) return;
    StopConnectThread();
    StartAttempt();
}

// Open stores the same packed value in both fields, so they differ only after a Connect stores a
// resolved target.
bool UDP::HasConnectTarget() const { return connectTarget_.load() != localEndpoint_.load(); }

// Every attempt begins from the named target alone, with a fresh link id. Replies to an earlier
// attempt carry the old link id and do not match.
void UDP::StartAttempt() {
    const Endpoint target = Endpoint::FromPacked(connectTarget_.load());
    {
        std::lock_guard lock(parent_.lock);
        parent_.index.store(0);
        parent_.replyData.clear();
        parent_.fragmentFlags.clear();
        parent_.answerType = 0;
        parent_.linkId.store(RandomLinkId());
        parent_.Set(ParentState::Handshaking);
    }
    {
        std::lock_guard lock(candidateLock_);
        candidates_[0] = target;
        candidateCount_ = 1;
        candidateIndex_ = 0;
        tickCounter_ = 0;
        currentTarget_.store(target.Packed());
        introducer_.store(target.Packed());
    }
    {
        std::lock_guard lock(notesLock_);
        introduced_.clear();
        strayHello_ = Endpoint{};
        watchingIntroduced_.store(false);
        seenAs_.store(0);
    }
    // A callback on the connect thread that starts a new attempt lets its own thread finish.
    if (connectThread_.joinable()) connectThread_.detach();
    connectThread_ = std::thread([this] { ConnectThread(); });
}

void UDP::StopConnectThread() {
    // Joining its own thread would fail, so a call from the connect thread returns without
    // stopping anything.
    if (!connectThread_.joinable() || connectThread_.get_id() == std::this_thread::get_id()) return;
    stopConnect_.Raise();
    connectThread_.join();
    // The interrupt is reset after the join, so the next attempt's waits are not cut short.
    stopConnect_.Reset();
}

void UDP::ConnectThread() {
    // The request is split into fragments once, under the parent lock, with the link id of this
    // attempt.
    std::vector<std::vector<std::uint8_t>> fragments;
    Handshake handshake{tag_, 0};
    {
        std::lock_guard lock(parent_.lock);
        handshake.linkId = parent_.linkId.load();
        const std::vector<std::uint8_t>& request = parent_.requestData;
        for (const FragmentHeader& f : Fragments(request.size()))
            fragments.push_back(Fragment(RequestFragment{
                tag_, handshake.linkId, 0, f, std::span(request.data() + f.offset, f.end - f.offset)}));
    }
    std::uint32_t cycle = 0;
    // The loop runs while the attempt is Handshaking or Requesting. The answer handler (Connected,
    // Rejected), HandlePeerList and the passes (Failed) change that state.
    while (IsConnecting()) {
        const bool sent = parent_.Is(ParentState::Handshaking) ? HandshakePass(cycle, handshake) : RequestPass(fragments);
        if (!sent) return;
        // An interrupted wait is Disconnect or a new attempt: it ends this one without a word.
        if (!platform::Clock().WaitForMs(kPassMs, stopConnect_)) return;
    }
    // Only a Failed attempt is reported here, with code 1 and no reply. Accepted and rejected
    // attempts are reported by HandleAnswerFragment.
    if (parent_.Is(ParentState::Failed)) {
        platform::log::Write("UDP: no answer from %s: the attempt gave up after %u passes over its candidates%s",
                             Endpoint::FromPacked(connectTarget_.load()).ToString().c_str(), kCycles,
                             SilentChildren().c_str());
        if (IUDPReceiveCallback* cb = Callback()) cb->OnConnectReject(1, nullptr, 0);
    }
}

bool UDP::HandshakePass(std::uint32_t& cycle, const Handshake& handshake) {
    Endpoint candidate;
    std::uint32_t tick = 0;
    {
        std::lock_guard lock(candidateLock_);
        // After the window, the next candidate is tried. When the list runs out, one cycle is
        // counted and the list goes back to the target. After kCycles, the attempt is Failed, and
        // true is returned so the loop ends on the state.
        if (++tickCounter_ > kWindowTicks) {
            ++candidateIndex_;
            tickCounter_ = 0;
        }
        if (candidateIndex_ >= candidateCount_) {
            if (++cycle >= kCycles) {
                candidateIndex_ = 0;
                candidateCount_ = 1;
                candidates_[0] = Endpoint::FromPacked(connectTarget_.load());
                parent_.Change(ParentState::Handshaking, ParentState::Failed);
                return true;
            }
            candidates_[0] = Endpoint::FromPacked(connectTarget_.load());
            candidateCount_ = 1;
            candidateIndex_ = 0;
        }
        candidate = candidates_[candidateIndex_];
        tick = tickCounter_;
    }
    std::array<std::uint8_t, 64> buf;
    // A failed send returns false, which ends the thread without any callback.
    if (SendTo(candidate, std::span(buf.data(), Write(handshake, buf.data())))) return false;
    const Endpoint introducer = Endpoint::FromPacked(introducer_.load());
    // On ticks 3, 5, 7 and so on, the introducer is also asked to relay a probe to the candidate,
    // which then answers this node directly.
    if (candidate != introducer && tick > 2 && tick % 2 == 1)
        if (SendTo(introducer, std::span(buf.data(), Write(ProbeRequest{candidate}, buf.data())))) return false;
    return true;
}

// Fragments go to currentTarget_ 1 ms apart. An interrupted wait returns true, and the thread's
// next wait then sees the same interrupt and ends.
bool UDP::RequestPass(std::span<const std::vector<std::uint8_t>> fragments) {
    const Endpoint target = Endpoint::FromPacked(currentTarget_.load());
    for (const auto& f : fragments) {
        if (SendTo(target, f)) return false;
        if (!platform::Clock().WaitForMs(1, stopConnect_)) return true;
    }
    std::lock_guard lock(candidateLock_);
    // After kWindowTicks passes with no complete answer, the attempt fails and the candidate list
    // goes back to the target.
    if (++tickCounter_ > kWindowTicks) {
        candidates_[0] = Endpoint::FromPacked(connectTarget_.load());
        candidateCount_ = 1;
        candidateIndex_ = 0;
        tickCounter_ = 0;
        parent_.Change(ParentState::Requesting, ParentState::Failed);
    }
    return true;
}

void UDP::HandlePeerList(const Endpoint& sender, const PeerList& d) {
    {
        std::lock_guard lock(parent_.lock);
        // A peer list during Requesting sends the attempt back to Handshaking. Any partial answer
        // is cleared, so fragments from the new target start afresh.
        if (!parent_.Change(ParentState::Requesting, ParentState::Handshaking) && !parent_.Is(ParentState::Handshaking))
            return;
        // An answer begun by the previous target is not finished by another.
        parent_.replyData.clear();
        parent_.fragmentFlags.clear();
        parent_.answerType = 0;
    }
    std::lock_guard lock(candidateLock_);
    // The peer that sent the list becomes the introducer that ProbeRequests go to.
    introducer_.store(sender.Packed());
    const std::uint32_t n = std::min<std::uint32_t>(d.count, kMaxRedirects);
    const Endpoint current = Endpoint::FromPacked(currentTarget_.load());
    // If the peer being tried is listed, the list is ignored. Otherwise only unicast entries
    // replace the candidates, and a list without any leaves them unchanged.
    if (std::find(d.peers.begin(), d.peers.begin() + n, current) != d.peers.begin() + n) return;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (d.peers[i].IsUnicastWithPort()) candidates_[count++] = d.peers[i];
    if (count == 0) return;
    candidateCount_ = count;
    candidateIndex_ = 0;
    tickCounter_ = 0;
}

void UDP::HandleAcceptFragment(const Endpoint& sender, const AcceptFragment& d) {
    HandleAnswerFragment(sender, DatagramType::AcceptFragment, d.fragment, d.data, &d, 0);
}

void UDP::HandleRejectFragment(const Endpoint& sender, const RejectFragment& d) {
    HandleAnswerFragment(sender, DatagramType::RejectFragment, d.fragment, d.data, nullptr, d.code);
}

// The first fragment fixes the answer's kind, total length and fragment count. Later fragments
// must match all three. A repeated index is ignored. Only accept fragments carry a link id to
// check.
void UDP::HandleAnswerFragment(const Endpoint& sender, DatagramType type, const FragmentHeader& f,
                               std::span<const std::uint8_t> data, const AcceptFragment* accept,
                               std::uint32_t code) {
    std::vector<std::uint8_t> reply;
    {
        std::lock_guard lock(parent_.lock);
        if (!parent_.Is(ParentState::Requesting)) return;
        // An answer names the link of this attempt.
        if (accept && accept->linkId != parent_.linkId.load()) return;
        const auto kind = static_cast<std::uint8_t>(type);
        if (parent_.answerType == 0) {
            parent_.answerType = kind;
            // For example, a 3000-byte answer in 3 fragments gets 3000 zero bytes and 3 false
            // flags, filled in as fragments arrive in any order.
            parent_.replyData.assign(f.total, 0);
            parent_.fragmentFlags.assign(f.count, false);
        } else if (parent_.answerType != kind || parent_.replyData.size() != f.total ||
                   parent_.fragmentFlags.size() != f.count) {
            return;  // not part of the answer in progress
        }
        if (parent_.fragmentFlags[f.index]) return;
        std::copy(data.begin(), data.end(), parent_.replyData.begin() + f.offset);
        parent_.fragmentFlags[f.index] = true;
        if (std::find(parent_.fragmentFlags.begin(), parent_.fragmentFlags.end(), false) !=
            parent_.fragmentFlags.end())
            return;
        // The reply is copied out, so the callback runs after the parent lock is released.
        reply = parent_.replyData;
        parent_.fragmentFlags.clear();
        parent_.answerType = 0;
        if (accept) {
            // The sender of the completing fragment becomes the parent. The miss count is reset so
            // the ping thread does not count misses from before the link.
            parent_.SetEndpoint(sender);
            parent_.index.store(accept->childIndex);
            parent_.misses.store(0);
            parent_.Set(ParentState::Connected);
        } else {
            parent_.Set(ParentState::Rejected);
        }
    }
    watchingIntroduced_.store(false);  // the attempt is answered
    // The accept carries this node as the parent saw it.
    if (accept) NoteSeenAs(accept->child);
    IUDPReceiveCallback* cb = Callback();
    if (!cb) return;
    const auto size = static_cast<std::uint32_t>(reply.size());
    if (accept)
        cb->OnConnectComplete(accept->childIndex, accept->value, reply.data(), size);
    else
        cb->OnConnectReject(code, reply.data(), size);
}

// --- Why a newcomer is not sent on ---

void UDP::NoteIntroducedChild(const Endpoint& child) {
    // The line is built under notesLock_ and written after the lock is released. Up to
    // kMaxRedirects children are tracked per attempt.
    std::string line;
    {
        std::lock_guard lock(notesLock_);
        auto it = std::find_if(introduced_.begin(), introduced_.end(), [&](const auto& c) { return c.peer == child; });
        if (it == introduced_.end()) {
            if (introduced_.size() >= kMaxRedirects) return;
            it = introduced_.insert(introduced_.end(), IntroducedChild{child});
            watchingIntroduced_.store(true);
        }
        // The line is written on the eighth introduction of a child that was never heard from, and
        // at most once per child per attempt.
        if (it->heard || it->told || ++it->introductions < kIntroductionsBeforeRedirect) return;
        it->told = true;
        // Said once per child: a later attempt's failure line names it again.
        if (silentTold_.size() >= kPeersTold ||
            std::find(silentTold_.begin(), silentTold_.end(), child) != silentTold_.end())
            return;
        silentTold_.push_back(child);
        line = "UDP: " + Endpoint::FromPacked(introducer_.load()).ToString() + " introduced this node " +
               std::to_string(it->introductions) + " times to its child " + child.ToString() +
               ", and nothing came from that address; a full node sends a newcomer on only to a child it knows "
               "the newcomer reached";
        if (strayHello_ != Endpoint{})
            line += " (a hello came from " + strayHello_.ToString() +
                    " instead: that child is behind a relay or NAT, and its parent knows it by an address that "
                    "carries nothing from here)";
    }
    platform::log::WriteText(line);
}

void UDP::NoteHeard(const Endpoint& sender) {
    std::lock_guard lock(notesLock_);
    for (IntroducedChild& c : introduced_)
        if (c.peer == sender) c.heard = true;
}

void UDP::NoteHello(const Endpoint& sender) {
    std::lock_guard lock(notesLock_);
    // Only the latest stray hello is kept.
    if (std::none_of(introduced_.begin(), introduced_.end(), [&](const auto& c) { return c.peer == sender; }))
        strayHello_ = sender;
}

// The suffix is empty when every introduced child was heard from, and then the failure line ends
// after the pass count.
std::string UDP::SilentChildren() {
    std::lock_guard lock(notesLock_);
    std::string silent;
    for (const IntroducedChild& c : introduced_)
        if (!c.heard) silent += (silent.empty() ? "" : ", ") + c.peer.ToString();
    if (silent.empty()) return {};
    std::string text = "; it introduced this node to its child " + silent + ", from which nothing came";
    if (strayHello_ != Endpoint{})
        text += " (a hello came from " + strayHello_.ToString() + " instead: a relay or NAT in front of that child)";
    return text;
}

void UDP::NoteSeenAs(const Endpoint& seenAs) {
    seenAs_.store(seenAs.Packed());
    const Endpoint local = Endpoint::FromPacked(localEndpoint_.load());
    // Only a node with child slots is ever sent newcomers.
    if (maxChildren_ == 0 || seenAs.port == local.port) return;
    platform::log::Write(
        "UDP: the parent %s sees this node as %s, not at its own port %u (a relay or NAT between them): "
        "newcomers it introduces must reach this node through that address, and a relay to one target such as "
        "qv_udp_proxy does not carry them",
        parent_.GetEndpoint().ToString().c_str(), seenAs.ToString().c_str(), local.port);
}

void UDP::NoteNewcomer(const Endpoint& newcomer) {
    const std::uint64_t packed = seenAs_.load();
    const Endpoint seenAs = Endpoint::FromPacked(packed);
    const Endpoint local = Endpoint::FromPacked(localEndpoint_.load());
    // A newcomer is logged only once the parent's view of this node is known and its port differs.
    // At most 16 distinct newcomers are logged.
    if (packed == 0 || seenAs.port == local.port) return;
    {
        std::lock_guard lock(notesLock_);
        if (newcomersTold_.size() >= kPeersTold ||
            std::find(newcomersTold_.begin(), newcomersTold_.end(), newcomer) != newcomersTold_.end())
            return;
        newcomersTold_.push_back(newcomer);
    }
    platform::log::Write(
        "UDP: newcomer %s was introduced by the parent; it can reach this node only at %s (this node as the "
        "parent sees it, not its own port %u), and does not arrive unless that address carries its datagrams here",
        newcomer.ToString().c_str(), seenAs.ToString().c_str(), local.port);
}

// --- The accepting side ---

void UDP::HandleHandshake(const Endpoint& sender, const Handshake& d) {
    // A node with no child slots does not answer handshakes, and neither does a node whose tag
    // differs.
    if (maxChildren_ == 0 || d.tag != tag_ || !sender.IsUnicastWithPort()) return;
    // This node's own attempt, come back through an address of this host: never its own child.
    if (sender == Endpoint::FromPacked(localEndpoint_.load()) || (IsConnecting() && d.linkId == parent_.linkId.load()))
        return;
    for (std::uint32_t i = 0; i < maxChildren_; ++i) {
        const PeerRecord& slot = children_[i];
        if (slot.Is(ChildState::Connected) && slot.GetEndpoint() == sender && slot.linkId.load() == d.linkId)
            return;  // already this child
    }
    const std::uint32_t now = platform::ProcessMs();
    // Every handshake sends to the children: a stranger gets a bounded share.
    if (!relayLimit_.Allow(sender, now)) return;
    std::vector<RedirectSlot> view(maxChildren_);
    std::uint32_t connected = 0;
    // Each handshake introduces the sender and every Connected child to each other. A child
    // becomes reachable once its own introduction entry is confirmed. The view collects what
    // RedirectPicks needs.
    for (std::uint32_t i = 0; i < maxChildren_; ++i) {
        PeerRecord& slot = children_[i];
        if (!slot.Is(ChildState::Connected)) continue;
        ++connected;
        const Endpoint child = slot.GetEndpoint();
        if (!slot.reachable.load())
            if (auto entry = introductions_.Find(child, now); entry && entry->confirmed) slot.reachable.store(true);
        introductions_.Introduce(sender, now);
        Reply(sender, Introduction{static_cast<std::uint8_t>(IntroductionStep::Introduce), child});
        Reply(child, Introduction{static_cast<std::uint8_t>(IntroductionStep::Introduce), sender});
        view[i] = {true, slot.reachable.load(), slot.freeSlots.load(), slot.subtreeFree.load()};
    }
    if (connected < maxChildren_) {
        const std::uint32_t free = maxChildren_ - connected;
        // For example, with 4 slots and 2 children, there are 2 free slots and the newcomer is
        // invited to request. With 3 children, only a confirmed newcomer is invited.
        if (connected == 0 || free > 1) return Reply(sender, ProbeAnswer{});
        // The last free slot goes to a newcomer that proved it hears other peers; one that never
        // does is sent on after enough introductions.
        const auto entry = introductions_.Find(sender, now);
        if (entry && entry->confirmed) return Reply(sender, ProbeAnswer{});
        // An unconfirmed newcomer gets no answer and keeps handshaking until it has been
        // introduced 8 times. It is then redirected.
        if (!entry || entry->introductions < kIntroductionsBeforeRedirect) return;
    }
    const std::vector<std::uint32_t> picks = RedirectPicks(view, maxChildren_);
    if (picks.empty()) return;
    PeerRecord& first = children_[picks[0]];
    // The first pick's counts drop by one, without going below 0, so handshakes before that
    // child's next ping see it as fuller.
    if (const std::uint32_t f = first.freeSlots.load(); f > 0) first.freeSlots.store(f - 1);
    if (const std::uint32_t f = first.subtreeFree.load(); f > 0) first.subtreeFree.store(f - 1);
    PeerList list{static_cast<std::uint32_t>(picks.size()), sender, {}};
    for (std::size_t k = 0; k < picks.size(); ++k) list.peers[k] = children_[picks[k]].GetEndpoint();
    Reply(sender, list);
}

bool UDP::StoreRequestFragment(PeerRecord& slot, const RequestFragment& d, std::vector<std::uint8_t>& complete) {
    const FragmentHeader& f = d.fragment;
    // A fragment must match the total and count fixed when the slot was claimed. A duplicate index
    // changes nothing.
    if (slot.requestData.size() != f.total || slot.fragmentFlags.size() != f.count) return false;
    if (slot.fragmentFlags[f.index]) return false;
    std::copy(d.data.begin(), d.data.end(), slot.requestData.begin() + f.offset);
    slot.fragmentFlags[f.index] = true;
    if (std::find(slot.fragmentFlags.begin(), slot.fragmentFlags.end(), false) != slot.fragmentFlags.end())
        return false;
    complete = slot.requestData;
    return true;
}

void UDP::HandleRequestFragment(const Endpoint& sender, const RequestFragment& d) {
    if (maxChildren_ == 0 || d.tag != tag_ || !sender.IsUnicastWithPort()) return;
    std::vector<std::uint8_t> request;
    std::optional<std::uint32_t> completed;
    PeerRecord* own = nullptr;
    // A slot that is not Free, with the sender's endpoint and link id, means this request was
    // already seen.
    for (std::uint32_t i = 0; i < maxChildren_ && !own; ++i)
        if (!children_[i].Is(ChildState::Free) && children_[i].GetEndpoint() == sender &&
            children_[i].linkId.load() == d.linkId)
            own = &children_[i];
    if (own) {
        const std::uint32_t index = own->index.load();
        if (own->Is(ChildState::Connected) || own->Is(ChildState::Rejected)) {
            // The answer was lost: send it again, at most once a pass interval.
            const bool accept = own->Is(ChildState::Connected);
            std::vector<std::vector<std::uint8_t>> fragments;
            {
                std::lock_guard lock(own->lock);
                const std::uint32_t now = platform::ProcessMs();
                // The unsigned subtraction stays correct when the millisecond clock wraps. The
                // state is checked again under the lock in case the slot changed.
                if (now - own->answerSentMs < kPassMs || !own->Is(accept ? ChildState::Connected : ChildState::Rejected))
                    return;
                own->answerSentMs = now;
                fragments = AnswerFragments(*own, accept);
            }
            // Resend errors are ignored.
            for (const auto& datagram : fragments) SendTo(sender, datagram);
            return;
        }
        std::lock_guard lock(own->lock);
        if (!own->Is(ChildState::Requesting)) return;
        own->misses.store(0);
        if (StoreRequestFragment(*own, d, request)) completed = index;
    } else {
        // The first Free or Rejected slot is claimed for the new request, under its own lock. When
        // every slot is taken, the fragment is dropped.
        for (std::uint32_t i = 0; i < maxChildren_ && !completed; ++i) {
            PeerRecord& slot = children_[i];
            std::lock_guard lock(slot.lock);
            if (!slot.Is(ChildState::Free) && !slot.Is(ChildState::Rejected)) continue;
            slot.SetEndpoint(sender);
            slot.linkId.store(d.linkId);
            slot.value.store(d.value);
            slot.freeSlots.store(0);
            slot.subtreeFree.store(0);
            slot.misses.store(0);
            slot.requestData.assign(d.fragment.total, 0);
            slot.fragmentFlags.assign(d.fragment.count, false);
            slot.replyData.clear();
            slot.Set(ChildState::Requesting);
            if (StoreRequestFragment(slot, d, request)) completed = i;
            break;
        }
    }
    if (!completed) return;
    // The callback runs on the receive thread and answers through AcceptChild or RejectChild.
    // Without a callback, the request is accepted with value 0 and an empty reply.
    if (IUDPReceiveCallback* cb = Callback())
        cb->OnConnectRequest(*completed, d.value, request.data(), static_cast<std::uint32_t>(request.size()));
    else
        AcceptChild(*completed, 0, nullptr, 0);
}

// Accept fragments carry the child's index, link id, endpoint as seen here and value. The child
// learns its seen address from that endpoint.
std::vector<std::vector<std::uint8_t>> UDP::AnswerFragments(const PeerRecord& slot, bool accept) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::vector<std::uint8_t>& reply = slot.replyData;
    for (const FragmentHeader& f : Fragments(reply.size())) {
        const std::span<const std::uint8_t> part(reply.data() + f.offset, f.end - f.offset);
        if (accept)
            out.push_back(Fragment(AcceptFragment{static_cast<std::uint8_t>(slot.index.load()), slot.linkId.load(),
                                                  slot.GetEndpoint(), slot.value.load(), f, part}));
        else
            out.push_back(Fragment(RejectFragment{slot.value.load(), f, part}));
    }
    return out;
}

void UDP::AcceptChild(std::uint32_t index, std::uint32_t value, const void* reply, std::int32_t length) {
    Answer(index, true, value, reply, length);
}

void UDP::RejectChild(std::uint32_t index, std::uint32_t code, const void* reply, std::int32_t length) {
    Answer(index, false, code, reply, length);
}

// On a Requesting slot, the first answer stores the value and reply and sets the state. A later
// call for the same outcome resends the stored answer and ignores its arguments. Any other state
// does nothing.
void UDP::Answer(std::uint32_t index, bool accept, std::uint32_t valueOrCode, const void* reply, std::int32_t length) {
    PeerRecord* slot = Slot(index);
    // An answer travels with a 16-bit length.
    if (!slot || length > static_cast<std::int32_t>(kMaxPayload)) return;
    const ChildState answered = accept ? ChildState::Connected : ChildState::Rejected;
    std::vector<std::vector<std::uint8_t>> fragments;
    Endpoint to;
    {
        std::lock_guard lock(slot->lock);
        if (slot->Is(ChildState::Requesting)) {
            // A negative length answers nothing while Requesting. A slot already answered still
            // resends.
            if (length < 0) return;
            slot->value.store(valueOrCode);
            const auto* bytes = static_cast<const std::uint8_t*>(reply);
            if (bytes)
                slot->replyData.assign(bytes, bytes + length);
            else
                slot->replyData.clear();
            slot->misses.store(0);
            slot->Set(answered);
        } else if (!slot->Is(answered)) {
            return;
        }
        // The send time starts the one-pass-interval limit on resends triggered by repeated
        // request fragments.
        slot->answerSentMs = platform::ProcessMs();
        fragments = AnswerFragments(*slot, accept);
        to = slot->GetEndpoint();
    }
    // The receive thread never pauses; a caller's thread spaces the fragments out.
    const bool pause = std::this_thread::get_id() != receiveThread_.get_id();
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        if (pause && k > 0) platform::Clock().SleepForMs(1);
        // A failed send throws here. On the receive thread, HandleDatagram catches and logs it.
        SendOrThrow(to, fragments[k]);
    }
}

}  // namespace ZQ4
