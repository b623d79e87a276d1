// ZQ4::UDP: the transport over one IPv4 UDP socket (boost.asio). One receive thread handles the
// datagrams one at a time; one ping thread keeps the links alive; connect threads make links.
// The handshake, request and answer handlers and the connect operations live in udp_link.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/transport/datagram.h"
#include "net/transport/iudp.h"
#include "net/transport/peer_record.h"
#include "net/transport/peer_tables.h"
#include "platform/clock/clock.h"

namespace ZQ4 {

class UDP final : public IUDP {
public:
    // The one way to make a transport; no thread runs until Open.
    static std::shared_ptr<UDP> Create();
    UDP();
    ~UDP();
    UDP(const UDP&) = delete;
    UDP& operator=(const UDP&) = delete;

    bool Open(std::uint32_t maxChildren, std::uint16_t port, const char* name) override;
    void Close() override;
    bool Connect(const char* host, std::uint16_t port, const void* request, std::uint16_t length) override;
    using IUDP::Connect;
    void Reconnect() override;
    void Disconnect() override;
    std::uint32_t GetConnectState() override;
    void SendToParent(const void* data, std::uint32_t length) override;
    void AcceptChild(std::uint32_t index, std::uint32_t value, const void* reply, std::int32_t length) override;
    void RejectChild(std::uint32_t index, std::uint32_t code, const void* reply, std::int32_t length) override;
    void DisconnectChild(std::uint32_t index, bool notify) override;
    void SendToChild(std::uint32_t index, const void* data, std::uint32_t length) override;
    void SendToAllChildren(const void* data, std::uint32_t length) override;
    std::uint32_t GetChildState(std::uint32_t index) override;
    std::uint32_t GetParentDelay() override;
    std::uint32_t GetChildDelay(std::uint32_t index) override;
    void SetReceiveCallback(IUDPReceiveCallback* callback) override;

    // 127.0.0.1 with the bound port once open.
    Endpoint LocalEndpoint() const { return Endpoint::FromPacked(localEndpoint_.load()); }

private:
    friend class UDPTestAccess;
    struct Io;

    // Receive dispatch: one datagram from `sender` (receive thread). Exceptions of callbacks are
    // caught and logged here.
    void HandleDatagram(const Endpoint& sender, std::span<const std::uint8_t> datagram);
    void Dispatch(const Endpoint& sender, std::span<const std::uint8_t> datagram);
    void HandleProbeRequest(const Endpoint& sender, const ProbeRequest& d);
    void HandleProbeRelay(const Endpoint& sender, const ProbeRelay& d);
    void HandleProbeAnswer(const Endpoint& sender);
    void HandleIntroduction(const Endpoint& sender, const Introduction& d);
    void HandleDropped(const Endpoint& sender, const Dropped& d);
    void HandleLeave(const Endpoint& sender, const Leave& d);
    // Handlers of the link-making datagrams (udp_link.cpp); senders already checked where the
    // dispatch can tell.
    void HandleHandshake(const Endpoint& sender, const Handshake& d);
    void HandleRequestFragment(const Endpoint& sender, const RequestFragment& d);
    void HandleAcceptFragment(const Endpoint& sender, const AcceptFragment& d);
    void HandleRejectFragment(const Endpoint& sender, const RejectFragment& d);
    void HandlePeerList(const Endpoint& sender, const PeerList& d);

    // Interrupts and joins a running connect thread (udp_link.cpp).
    void StopConnectThread();
    // Starts an attempt with a fresh link id toward the connect target.
    void StartAttempt();
    // A Connect has named a target (until then the target is this node's own endpoint).
    bool HasConnectTarget() const;
    void ConnectThread();
    // One pass of the connect thread; false when a send failed.
    bool HandshakePass(std::uint32_t& cycle, const Handshake& handshake);
    bool RequestPass(std::span<const std::vector<std::uint8_t>> fragments);
    // Stores the answer of a Requesting slot (or keeps the one stored) and sends it.
    void Answer(std::uint32_t index, bool accept, std::uint32_t valueOrCode, const void* reply, std::int32_t length);
    // The fragments of slot's stored answer (under the slot lock).
    std::vector<std::vector<std::uint8_t>> AnswerFragments(const PeerRecord& slot, bool accept);
    // Stores one request fragment in a Requesting slot; true when it completed the request.
    bool StoreRequestFragment(PeerRecord& slot, const RequestFragment& d, std::vector<std::uint8_t>& complete);
    void HandleAnswerFragment(const Endpoint& sender, DatagramType type, const FragmentHeader& f,
                              std::span<const std::uint8_t> data, const AcceptFragment* accept, std::uint32_t code);

    // Log lines that say why a newcomer is not sent on to a child (udp_link.cpp): a child that the
    // parent knows by a relay's or NAT's address (not its own) cannot be reached by newcomers, and
    // the parent, never hearing that it was, never sends them on.
    // The introducer named `child` to this connecting node.
    void NoteIntroducedChild(const Endpoint& child);
    // A datagram came from `sender` while introduced children are being watched.
    void NoteHeard(const Endpoint& sender);
    // A hello came from `sender` during an attempt.
    void NoteHello(const Endpoint& sender);
    // The parent introduced `newcomer` to this node.
    void NoteNewcomer(const Endpoint& newcomer);
    // The parent accepted this node, seeing it as `seenAs`.
    void NoteSeenAs(const Endpoint& seenAs);
    // The children of this attempt's introductions that were never heard from, for the log.
    std::string SilentChildren();

    // Sender checks of the relaying datagrams.
    bool IsParent(const Endpoint& e) const;  // the endpoint of a Connected parent
    // The connect target, the introducer, or a listed candidate (only the one being tried when
    // currentCandidateOnly).
    bool IsConnectPeer(const Endpoint& e, bool currentCandidateOnly);
    bool IsConnecting() const;
    // The slot whose endpoint is `e` and which is Connected, or null.
    PeerRecord* ConnectedChildAt(const Endpoint& e);
    PeerRecord* Slot(std::uint32_t index) { return index < maxChildren_ ? &children_[index] : nullptr; }

    // One datagram to `to`; the error of the send, if any. Safe from every thread.
    std::error_code SendTo(const Endpoint& to, std::span<const std::uint8_t> datagram);
    // The same, throwing std::system_error ("send_to") on failure: for caller operations.
    void SendOrThrow(const Endpoint& to, std::span<const std::uint8_t> datagram);
    // A datagram built on the stack and sent while a datagram is handled; failures are dropped.
    template <class D>
    void Reply(const Endpoint& to, const D& d) {
        std::array<std::uint8_t, 160> buf;
        static_assert(D::kSize <= sizeof buf);
        SendTo(to, std::span(buf.data(), Write(d, buf.data())));
    }
    // A raw message in the shared send buffer, under the send lock, to each endpoint.
    template <class Build>
    void SendRaw(std::span<const Endpoint> to, Build&& build);

    void ReceiveThread();
    void PingThread();
    // One pass of the ping thread; false when its wait was interrupted.
    bool PingPass();
    bool Wait(std::uint32_t ms) { return platform::Clock().WaitForMs(ms, stopPing_); }
    IUDPReceiveCallback* Callback() const { return callback_.load(std::memory_order_acquire); }

    std::unique_ptr<Io> io_;
    PacketTag tag_ = kPacketTagNamespace;
    std::atomic<std::uint64_t> localEndpoint_{Endpoint{}.Packed()};
    std::atomic<std::uint64_t> introducer_{Endpoint{}.Packed()};
    std::atomic<std::uint64_t> currentTarget_{Endpoint{}.Packed()};
    std::atomic<std::uint64_t> connectTarget_{Endpoint{}.Packed()};

    PeerRecord parent_;
    std::unique_ptr<PeerRecord[]> children_;
    std::uint32_t maxChildren_ = 0;

    // Candidates of a connection attempt, under candidateLock_.
    std::mutex candidateLock_;
    std::array<Endpoint, 4> candidates_{};
    std::uint32_t candidateCount_ = 0;
    std::uint32_t candidateIndex_ = 0;
    std::uint32_t tickCounter_ = 0;

    std::mutex sendLock_;
    std::vector<std::uint8_t> sendBuffer_;  // raw messages, under sendLock_

    IntroductionTable introductions_;
    SourceLimit relayLimit_;

    // What the current attempt learnt of the children its introducer named, under notesLock_.
    struct IntroducedChild {
        Endpoint peer;
        std::uint32_t introductions = 0;
        bool heard = false;  // a datagram came from it
        bool told = false;   // its log line was written
    };
    std::mutex notesLock_;
    std::vector<IntroducedChild> introduced_;  // at most kMaxRedirects
    Endpoint strayHello_{};                    // a hello from a peer the introducer did not name
    std::vector<Endpoint> newcomersTold_;      // newcomers whose log line was written (bounded)
    std::vector<Endpoint> silentTold_;         // introduced children whose log line was written (bounded)
    std::atomic<bool> watchingIntroduced_{false};
    std::atomic<std::uint64_t> seenAs_{0};  // this node as its parent sees it; 0: unknown

    std::atomic<IUDPReceiveCallback*> callback_{nullptr};
    std::atomic<std::uint32_t> connectedCount_{0};  // Connected children counted by the last ping pass
    platform::Interrupt stopPing_;
    platform::Interrupt stopConnect_;
    std::thread receiveThread_;
    std::thread pingThread_;
    std::thread connectThread_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace ZQ4
