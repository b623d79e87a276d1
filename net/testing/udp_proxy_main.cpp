// qv_udp_proxy: the lossy UDP proxy as a program, for trying network play over a bad link by hand.
//   qv_udp_proxy --target HOST_PORT [--listen PORT] [--seed N] [--drop P] [--dup P] [--reorder P]
//                [--delay MIN-MAX]
// The conditions apply to both directions. Runs until interrupted.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "net/testing/udp_proxy.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

bool ParseTarget(const std::string& text, ZQ4::Endpoint& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr addr{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr) != 1) return false;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    out = ZQ4::Endpoint::IPv4(ntohl(addr.s_addr), static_cast<std::uint16_t>(port));
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qv_udp_proxy --target ADDRESS:PORT [--listen PORT] [--seed N] [--drop P] [--dup P]"
                 " [--reorder P] [--delay MIN-MAX]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ZQ4::NetTest::ProxyOptions options;
    ZQ4::NetTest::LinkConditions conditions;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--target") {
            haveTarget = ParseTarget(value, options.target);
        } else if (arg == "--listen") {
            options.listenPort = static_cast<std::uint16_t>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--seed") {
            options.seed = std::strtoull(value, nullptr, 10);
        } else if (arg == "--drop") {
            conditions.drop = std::strtod(value, nullptr);
        } else if (arg == "--dup") {
            conditions.duplicate = std::strtod(value, nullptr);
        } else if (arg == "--reorder") {
            conditions.reorder = std::strtod(value, nullptr);
        } else if (arg == "--delay") {
            char* end = nullptr;
            conditions.delayMinMs = static_cast<std::uint32_t>(std::strtoul(value, &end, 10));
            conditions.delayMaxMs = *end == '-' ? static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 10))
                                                : conditions.delayMinMs;
        } else {
            return Usage();
        }
    }
    if (!haveTarget) return Usage();
    options.toTarget = options.fromTarget = conditions;
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    try {
        ZQ4::NetTest::UdpProxy proxy(options);
        std::printf("listening on %s, relaying to %s\n", proxy.ListenEndpoint().ToString().c_str(),
                    options.target.ToString().c_str());
        std::fflush(stdout);
        while (!g_stop) ::usleep(100000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_udp_proxy: %s\n", e.what());
        return 1;
    }
    return 0;
}
