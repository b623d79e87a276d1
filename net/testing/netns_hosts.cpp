// Entering the fixture's hosts: setns(2) on the namespace files `ip netns` keeps in /run/netns.
#include "net/testing/netns_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ZQ4::NetTest {
namespace {

std::string HostPath(std::size_t host) {
    const char* prefix = std::getenv("QV_NETNS");
    return std::string("/run/netns/") + (prefix ? prefix : "") + "-" + std::to_string(host);
}

// Enters the namespace of the file at `path`; the errno of the failure, or 0.
int Enter(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::setns(fd, CLONE_NEWNET) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

std::string HostsMissing(std::size_t count) {
    const char* prefix = std::getenv("QV_NETNS");
    if (!prefix || !*prefix) return "QV_NETNS is not set: run the test through ctest, whose fixture makes the hosts";
    for (std::size_t i = 0; i < count; ++i)
        if (::access(HostPath(i).c_str(), F_OK) != 0)
            return "no network namespace " + HostPath(i) +
                   ": making the hosts needs root and iproute2 (see the test net.netns.up)";
    // Entering one needs CAP_SYS_ADMIN as well: try host 0 and come back.
    try {
        InHost probe(0);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

std::string HostAddress(std::size_t host) { return "10.201.0." + std::to_string(host + 1); }

InHost::InHost(std::size_t host) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) throw std::runtime_error(std::string("cannot read this thread's namespace: ") + std::strerror(errno));
    if (const int error = Enter(HostPath(host))) {
        ::close(home_);
        throw std::runtime_error("cannot enter " + HostPath(host) + ": " + std::strerror(error));
    }
}

InHost::~InHost() {
    // Going home cannot fail for a namespace this thread was in; if it did, later sockets of the
    // test would be made in the wrong place, so stop loudly.
    if (::setns(home_, CLONE_NEWNET) != 0) std::abort();
    ::close(home_);
}

}  // namespace ZQ4::NetTest
