// Harness sockets: plain POSIX sockets and one polling receive thread.
#include "net/testing/datagram_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ZQ4::NetTest {

// Shared by the receive thread and callers. fds, endpoints and wake are filled in the constructor
// before the thread starts; received and lastArrival change only under mutex, and changed is
// notified on every arrival.
struct DatagramHarness::Impl {
    std::vector<int> fds;
    std::vector<Endpoint> endpoints;
    // Self-pipe: the destructor writes one byte to wake[1], and Run, polling wake[0], returns.
    int wake[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<ReceivedDatagram>> received;
    // This starts at construction time; WaitQuiet never lets it shorten a wait that starts later.
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
    std::thread thread;

    // Polls every socket plus the pipe, which is placed last, with no timeout. Each socket yields
    // at most one datagram per round; any still queued makes the next poll return at once.
    void Run() {
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        polls.push_back({wake[0], POLLIN, 0});
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            // A failed poll, for example one interrupted by a signal, is simply retried.
            if (::poll(polls.data(), polls.size(), -1) < 0) continue;
            // The pipe is checked before the sockets, so datagrams still queued at shutdown are
            // not recorded.
            if (polls.back().revents) return;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                // MSG_DONTWAIT keeps a stale readiness report from blocking the thread. The
                // 65536-byte buffer holds the largest UDP datagram.
                const ssize_t n = ::recvfrom(fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) continue;
                std::lock_guard lock(mutex);
                // received[i] belongs to fds[i]; address and port are converted from network
                // order.
                received[i].push_back({Endpoint::IPv4(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)),
                                       std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)});
                lastArrival = std::chrono::steady_clock::now();
                changed.notify_all();
            }
        }
    }
};

// Port 0, left by the value-initialised address, lets the system pick the port, and getsockname
// reads it back. received is sized, and the thread started, only after every socket exists, so Run
// sees complete vectors.
DatagramHarness::DatagramHarness(std::size_t sockets) : impl_(std::make_unique<Impl>()) {
    if (::pipe(impl_->wake) != 0) throw std::runtime_error("harness: pipe failed");
    for (std::size_t i = 0; i < sockets; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("harness: cannot bind a loopback socket");
        impl_->fds.push_back(fd);
        impl_->endpoints.push_back(Endpoint::Loopback(ntohs(addr.sin_port)));
    }
    impl_->received.resize(sockets);
    impl_->thread = std::thread([this] { impl_->Run(); });
}

// The thread is joined before any descriptor is closed, so it never polls a closed one.
DatagramHarness::~DatagramHarness() {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &stop, 1);
    impl_->thread.join();
    for (int fd : impl_->fds) ::close(fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::size_t DatagramHarness::Size() const { return impl_->fds.size(); }

Endpoint DatagramHarness::EndpointOf(std::size_t socket) const { return impl_->endpoints.at(socket); }

// True only when the whole datagram was written; address and port go out in network order.
bool DatagramHarness::Send(std::size_t socket, const Endpoint& to, std::span<const std::uint8_t> datagram) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    addr.sin_addr.s_addr = htonl(to.address);
    return ::sendto(impl_->fds.at(socket), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                    sizeof addr) == static_cast<ssize_t>(datagram.size());
}

// Returns a copy made under the lock, so the caller can iterate while the thread keeps appending.
std::vector<ReceivedDatagram> DatagramHarness::Received(std::size_t socket) {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.at(socket);
}

std::vector<ReceivedDatagram> DatagramHarness::ReceivedOfType(std::size_t socket, std::uint8_t type) {
    std::vector<ReceivedDatagram> out;
    for (ReceivedDatagram& d : Received(socket))
        if (!d.bytes.empty() && d.bytes[0] == type) out.push_back(std::move(d));
    return out;
}

// Counts everything received since the last Clear, not since this call. Returns false if the count
// is still short at the timeout.
bool DatagramHarness::WaitFor(std::size_t socket, std::uint8_t type, std::size_t count, std::uint32_t timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto& r = impl_->received.at(socket);
        return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [&](const ReceivedDatagram& d) {
                   return !d.bytes.empty() && d.bytes[0] == type;
               })) >= count;
    });
}

// The quiet window starts at the later of the last arrival and this call, so the call always waits
// at least quietMs. For example, with 50 ms and a datagram 30 ms after the call, it returns at 80
// ms. The loop repeats because each notify or spurious wake-up can end wait_until early.
void DatagramHarness::WaitQuiet(std::uint32_t quietMs) {
    const auto quiet = std::chrono::milliseconds(quietMs);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(impl_->mutex);
    for (;;) {
        const auto until = std::max(impl_->lastArrival, start) + quiet;
        if (std::chrono::steady_clock::now() >= until) return;
        impl_->changed.wait_until(lock, until);
    }
}

// lastArrival is kept, so WaitQuiet still measures from the last real arrival.
void DatagramHarness::Clear() {
    std::lock_guard lock(impl_->mutex);
    for (auto& r : impl_->received) r.clear();
}

}  // namespace ZQ4::NetTest
