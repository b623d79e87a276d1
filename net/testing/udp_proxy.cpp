// The lossy proxy: POSIX sockets, one thread that polls them and sends what falls due.
#include "net/testing/udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>

namespace ZQ4::NetTest {
namespace {

using Clock = std::chrono::steady_clock;
// Without this, a reordered datagram with no follower would never be sent.
constexpr auto kReorderHold = std::chrono::milliseconds(100);  // a held datagram goes alone after this

// Endpoint holds the address and port in host order; the socket address needs network order.
sockaddr_in ToSockaddr(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

// Binds on 127.0.0.1. Port 0 lets the system pick, and getsockname reads back the port actually
// bound. On any failure the socket is closed and runtime_error thrown. SOCK_CLOEXEC keeps the
// socket out of spawned programs.
int BoundSocket(std::uint16_t port, Endpoint* bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = ToSockaddr(Endpoint::Loopback(port));
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("proxy: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    if (bound) *bound = Endpoint::Loopback(ntohs(addr.sin_port));
    return fd;
}

// A probability test from one draw of the generator.
bool Chance(std::mt19937_64& rng, double p) {
    // The top 53 bits of one 64-bit draw, times 2^-53, give a double in [0, 1). A p of 1 is
    // therefore always true; for p 0.3 a value of 0.25 is true and 0.31 is not.
    return p > 0 && static_cast<double>(rng() >> 11) * 0x1.0p-53 < p;
}

}  // namespace

struct UdpProxy::Impl {
    // A datagram waiting to go out: the socket to send from, the destination and the time it falls
    // due.
    struct Pending {
        Clock::time_point due;
        std::uint64_t order;
        int fd;
        Endpoint to;
        std::vector<std::uint8_t> bytes;
        // Earlier due first, then earlier queued. With std::greater this puts the earliest at the
        // top of the priority queue, and ties leave in FIFO order.
        bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
    };
    struct Direction {
        LinkConditions conditions;
        // One generator per direction, so traffic one way never changes the decisions the other
        // way.
        std::mt19937_64 rng;
        std::uint64_t sequence = 0;
        std::uint64_t forwarded = 0;
        std::vector<ProxyDecision> trace;
        std::optional<Pending> held;  // reordered: waits for the next datagram
        Clock::time_point heldSince;
        std::uint8_t scrambleType = 0;
        std::vector<std::size_t> scrambleOrder;  // empty: no scramble pending
        std::vector<Pending> scrambled;          // held until scrambleOrder.size() arrived
        std::vector<std::vector<std::uint8_t>> sent;
    };

    Endpoint target;
    Endpoint listen;
    int front = -1;
    // Run polls the read end; the destructor writes to the other end to make Run return.
    int wake[2] = {-1, -1};
    // Filled on a client's first datagram and emptied only by the destructor, which closes each
    // socket.
    std::map<Endpoint, int> backs;  // client -> its socket toward the target
    // Guards all state shared between Run and the public methods.
    std::mutex mutex;
    Direction directions[2];
    bool cut = false;
    bool record = false;
    // Increases with each queued datagram and breaks ties between equal due times.
    std::uint64_t order = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
    std::thread thread;

    // Decides the fate of one datagram (under the mutex) and queues what is to be sent.
    void Take(ProxyDirection which, int fd, const Endpoint& to, std::vector<std::uint8_t> bytes) {
        // Returns before any trace entry or generator draw, so the decisions resume where they
        // stopped once the link is restored.
        if (cut) return;
        Direction& d = directions[static_cast<int>(which)];
        // A datagram matches only if its first byte is the scramble type; empty datagrams never
        // match.
        if (!d.scrambleOrder.empty() && !bytes.empty() && bytes[0] == d.scrambleType) {
            d.scrambled.push_back(Pending{{}, 0, fd, to, std::move(bytes)});
            if (d.scrambled.size() < d.scrambleOrder.size()) return;
            // One due time for all: the queue keeps them in the order queued.
            const Clock::time_point now = Clock::now();
            // Queues scrambled[order[k]] k-th with one due time and rising order numbers, so they
            // leave in that order: for {2, 0, 1}, held 2, then 0, then 1.
            for (const std::size_t k : d.scrambleOrder) {
                d.scrambled[k].due = now;
                Queue(std::move(d.scrambled[k]));
            }
            d.scrambled.clear();
            d.scrambleOrder.clear();
            return;
        }
        const LinkConditions& c = d.conditions;
        ProxyDecision decision;
        decision.sequence = d.sequence++;
        // Every draw happens for every datagram, so one decision never shifts the next ones.
        decision.dropped = Chance(d.rng, c.drop);
        decision.duplicated = Chance(d.rng, c.duplicate);
        decision.reordered = Chance(d.rng, c.reorder);
        // The delay is drawn from min to max inclusive: min 0, max 4 gives span 5 and delays 0 to
        // 4. When max is not above min, span is 1 and the delay is min, but the draw still
        // happens.
        const std::uint64_t span = c.delayMaxMs > c.delayMinMs ? c.delayMaxMs - c.delayMinMs + 1 : 1;
        decision.delayMs = c.delayMinMs + static_cast<std::uint32_t>(d.rng() % span);
        d.trace.push_back(decision);
        // A dropped datagram is still traced.
        if (decision.dropped) return;
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(decision.delayMs);
        Pending p{due, 0, fd, to, std::move(bytes)};
        // Taken before anything is queued, so that a reordered datagram arriving while another is
        // held is queued normally and releases the held one.
        const bool hadHeld = d.held.has_value();
        // The duplicate copy is queued now with the same due time, ahead of the original.
        if (decision.duplicated) Queue(p);
        if (decision.reordered && !hadHeld) {
            d.held = std::move(p);
            d.heldSince = Clock::now();
            return;
        }
        Queue(std::move(p));
        // The held datagram goes out no earlier than this one, and after it, because of its later
        // order number.
        if (hadHeld) ReleaseHeld(d, due);
    }
    void Queue(Pending p) {
        p.order = order++;
        queue.push(std::move(p));
    }
    void ReleaseHeld(Direction& d, Clock::time_point due) {
        Pending p = std::move(*d.held);
        d.held.reset();
        // Never earlier than its own drawn delay.
        p.due = std::max(p.due, due);
        Queue(std::move(p));
    }

    void Run() {
        // Large enough for any UDP datagram.
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            // Rebuilt each turn because backs can grow. Index 0 is the wake pipe, 1 the listening
            // socket, and 2 onwards the back sockets, in the order of clients.
            std::vector<pollfd> polls{{wake[0], POLLIN, 0}, {front, POLLIN, 0}};
            std::vector<Endpoint> clients;
            int timeoutMs = -1;
            {
                std::lock_guard lock(mutex);
                // clients records which client owns each back socket, so that index i - 2 still
                // names it after the lock is released.
                for (const auto& [client, fd] : backs) {
                    polls.push_back({fd, POLLIN, 0});
                    clients.push_back(client);
                }
                const auto now = Clock::now();
                for (Direction& d : directions)
                    if (d.held && now - d.heldSince >= kReorderHold) ReleaseHeld(d, now);
                Clock::time_point next = Clock::time_point::max();
                if (!queue.empty()) next = queue.top().due;
                for (Direction& d : directions)
                    if (d.held) next = std::min(next, d.heldSince + kReorderHold);
                // Sleeps until the earliest due datagram or held timeout. The wait is rounded up
                // to whole milliseconds so poll does not wake early, and is clamped at 0. With
                // neither pending it is -1, waiting indefinitely.
                if (next != Clock::time_point::max())
                    timeoutMs = static_cast<int>(std::max<std::int64_t>(
                        0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
            }
            ::poll(polls.data(), polls.size(), timeoutMs);
            // Any event on the wake pipe ends the thread.
            if (polls[0].revents) return;
            for (std::size_t i = 1; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                // MSG_DONTWAIT keeps a socket that is no longer readable from blocking the loop.
                const ssize_t n = ::recvfrom(polls[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) continue;
                const Endpoint source = Endpoint::IPv4(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
                std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + n);
                std::lock_guard lock(mutex);
                // The listening socket carries client datagrams. A new source gets its own back
                // socket, so the target sees one sender per client.
                if (i == 1) {
                    auto it = backs.find(source);
                    if (it == backs.end()) {
                        int fd;
                        try {
                            fd = BoundSocket(0, nullptr);
                        } catch (const std::runtime_error&) {
                            continue;  // out of sockets: this client's datagram is lost
                        }
                        it = backs.emplace(source, fd).first;
                    }
                    Take(ProxyDirection::ToTarget, it->second, target, std::move(bytes));
                } else if (source == target) {
                    Take(ProxyDirection::FromTarget, front, clients[i - 2], std::move(bytes));
                }
            }
            // Runs after every wake, so zero-delay datagrams leave in the same turn they arrived.
            SendDue();
        }
    }
    void SendDue() {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        while (!queue.empty() && queue.top().due <= now) {
            const Pending& p = queue.top();
            const sockaddr_in to = ToSockaddr(p.to);
            ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            // The listening socket sends only toward clients, and back sockets only toward the
            // target, so the socket tells the direction.
            Direction& d = directions[p.fd == front ? 1 : 0];
            ++d.forwarded;
            if (record) d.sent.push_back(p.bytes);
            queue.pop();
        }
    }
};

UdpProxy::UdpProxy(const ProxyOptions& options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.target = options.target;
    m.record = options.record;
    // Binds first, so an unusable listen port throws before the pipe or thread exist.
    m.front = BoundSocket(options.listenPort, &m.listen);
    if (::pipe(m.wake) != 0) throw std::runtime_error("proxy: pipe failed");
    m.directions[0].conditions = options.toTarget;
    m.directions[0].rng.seed(options.seed);
    m.directions[1].conditions = options.fromTarget;
    // Both directions derive from one seed but get different streams.
    m.directions[1].rng.seed(options.seed ^ 0x9E3779B97F4A7C15ull);
    // Started last, once every field is set. The thread uses Impl by reference, so the destructor
    // must join it before impl_ goes away.
    m.thread = std::thread([&m] { m.Run(); });
}

UdpProxy::~UdpProxy() {
    const char stop = 1;
    // Wakes Run so it returns. The join must finish before the sockets are closed, since Run may
    // still be using them.
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &stop, 1);
    impl_->thread.join();
    for (const auto& [client, fd] : impl_->backs) ::close(fd);
    ::close(impl_->front);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

Endpoint UdpProxy::ListenEndpoint() const { return impl_->listen; }

// Affects only datagrams decided after this; held and queued ones keep their decisions.
void UdpProxy::SetConditions(ProxyDirection direction, const LinkConditions& conditions) {
    std::lock_guard lock(impl_->mutex);
    impl_->directions[static_cast<int>(direction)].conditions = conditions;
}

void UdpProxy::Cut(bool cut) {
    std::lock_guard lock(impl_->mutex);
    impl_->cut = cut;
}

// The order is validated before locking. A sorted permutation must read 0, 1, ..., n - 1. An empty
// order passes and leaves no scramble pending. Any datagrams held by an earlier unfinished
// scramble are discarded.
void UdpProxy::Scramble(ProxyDirection direction, std::uint8_t type, std::vector<std::size_t> order) {
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k)
        if (sorted[k] != k) throw std::invalid_argument("proxy: a scramble order must be a permutation");
    std::lock_guard lock(impl_->mutex);
    Impl::Direction& d = impl_->directions[static_cast<int>(direction)];
    d.scrambleType = type;
    d.scrambleOrder = std::move(order);
    d.scrambled.clear();
}

// Returns a copy taken under the lock, so the caller may read it while relaying continues.
std::vector<ProxyDecision> UdpProxy::Trace(ProxyDirection direction) {
    std::lock_guard lock(impl_->mutex);
    return impl_->directions[static_cast<int>(direction)].trace;
}

std::uint64_t UdpProxy::Forwarded(ProxyDirection direction) {
    std::lock_guard lock(impl_->mutex);
    return impl_->directions[static_cast<int>(direction)].forwarded;
}

std::vector<std::vector<std::uint8_t>> UdpProxy::Sent(ProxyDirection direction) {
    std::lock_guard lock(impl_->mutex);
    return impl_->directions[static_cast<int>(direction)].sent;
}

}  // namespace ZQ4::NetTest
