// ZQ4::NetTest hosts: the network namespaces of the multi-host test fixture (netns.sh), named
// $QV_NETNS-0, $QV_NETNS-1, ... on one bridge, host i at 10.201.0.(i+1). A socket made while a
// thread is inside a host's namespace stays there, so one test process plays every host: open a
// node inside an InHost scope, then use it from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZQ4::NetTest {

// Why `count` hosts cannot be used (for a skip message); empty when they can.
std::string HostsMissing(std::size_t count);
// The IPv4 address of host i in dotted form.
std::string HostAddress(std::size_t host);

// Moves the calling thread into host i's network namespace until the scope ends.
// Throws std::runtime_error when the namespace cannot be entered.
class InHost {
public:
    explicit InHost(std::size_t host);
    ~InHost();
    InHost(const InHost&) = delete;
    InHost& operator=(const InHost&) = delete;

private:
    int home_ = -1;  // the thread's own namespace
};

}  // namespace ZQ4::NetTest
