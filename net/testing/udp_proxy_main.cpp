// qv_udp_proxy: the lossy UDP proxy as a program, for trying network play over a bad link by hand.
// The conditions apply to both directions. Runs until interrupted.
#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "net/testing/udp_proxy.h"

namespace {

// Set by the signal handlers and polled by main; sig_atomic_t makes it usable from a handler.
volatile std::sig_atomic_t g_stop = 0;

constexpr const char* kUsage =
    "usage: qv_udp_proxy --target ADDRESS:PORT [--listen PORT] [--seed N] [--drop P] [--dup P] [--reorder P]"
    " [--delay MIN-MAX]\n";

constexpr const char* kHelp =
    "Relays UDP datagrams between the programs that send to it and one target, losing, duplicating,\n"
    "delaying and reordering them the same way in both directions. The decisions come from the seed:\n"
    "the same seed and the same traffic give the same run. Runs until interrupted (Ctrl-C).\n"
    "\n"
    "  --target ADDRESS:PORT  where datagrams are relayed to: an IPv4 address and port (required)\n"
    "  --listen PORT          the port on 127.0.0.1 that clients send to instead of the target;\n"
    "                         0 or missing: a port the system picks (printed at start)\n"
    "  --seed N               the seed of the decisions (default 1)\n"
    "  --drop P               the probability (0 to 1) that a datagram is lost (default 0)\n"
    "  --dup P                the probability that a datagram is sent twice (default 0)\n"
    "  --reorder P            the probability that a datagram is held back behind the next one (default 0)\n"
    "  --delay MIN-MAX        each datagram waits MIN to MAX milliseconds, or exactly N for --delay N\n"
    "                         (default 0)\n"
    "  --help, -h             this text\n"
    "\n"
    "Each client gets a socket of its own toward the target, so the target sees one sender per client,\n"
    "at that socket's address, not the client's. The proxy carries only datagrams between its\n"
    "clients and the target: a third node told the address the target sees (for example a spectator\n"
    "that a full server sends on to a client connected through the proxy) cannot reach the client\n"
    "through it.\n";

// An empty problem prints only the usage line. Exit code 2 sets refusals apart from runtime
// failures, which give 1.
int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "qv_udp_proxy: %s\n", problem.c_str());
    std::fprintf(stderr, "%s(--help says what each option means)\n", kUsage);
    return 2;
}

bool ParseTarget(const std::string& text, ZQ4::Endpoint& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr addr{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr) != 1) return false;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (errno || end == text.c_str() + colon + 1 || *end || port <= 0 || port > 65535) return false;
    // inet_pton gives network order; Endpoint::IPv4 takes host order.
    out = ZQ4::Endpoint::IPv4(ntohl(addr.s_addr), static_cast<std::uint16_t>(port));
    return true;
}

// A whole number from min to max, all of text.
bool ParseWhole(const char* text, unsigned long long max, unsigned long long& out) {
    // An empty text is refused. A sign is refused because strtoull would accept -1 and wrap it to
    // a huge value.
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return !errno && *end == '\0' && out <= max;
}

bool ParseProbability(const char* text, double& out) {
    char* end = nullptr;
    // A NaN parses but fails both comparisons, so it is refused like 1.5.
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0 && out <= 1;
}

bool ParseDelay(const std::string& text, std::uint32_t& min, std::uint32_t& max) {
    // Splits at the first dash. 20-80 gives min 20 and max 80. 50 has no dash and gives exactly
    // 50. 80-20 fails because max is below min. -5 leaves an empty first part and fails. Each
    // bound is capped at 3,600,000 ms.
    const auto dash = text.find('-');
    unsigned long long a = 0, b = 0;
    if (!ParseWhole(text.substr(0, dash).c_str(), 3'600'000, a)) return false;
    b = a;
    if (dash != std::string::npos && !ParseWhole(text.substr(dash + 1).c_str(), 3'600'000, b)) return false;
    if (b < a) return false;
    min = static_cast<std::uint32_t>(a);
    max = static_cast<std::uint32_t>(b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ZQ4::NetTest::ProxyOptions options;
    ZQ4::NetTest::LinkConditions conditions;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help wins as soon as it is reached, but arguments before it have already been checked.
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        }
        // Checked before the option name, so a last argument --loss is reported as needing a
        // value, not as unknown.
        if (i + 1 >= argc) return Usage(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg);
        const char* value = argv[++i];
        unsigned long long whole = 0;
        bool ok = true;
        if (arg == "--target") {
            // haveTarget follows the last --target given; an invalid one refuses the command line
            // anyway.
            ok = haveTarget = ParseTarget(value, options.target);
        } else if (arg == "--listen") {
            ok = ParseWhole(value, 65535, whole);
            options.listenPort = static_cast<std::uint16_t>(whole);
        } else if (arg == "--seed") {
            // Any 64-bit value is allowed.
            ok = ParseWhole(value, ~0ull, whole);
            options.seed = whole;
        } else if (arg == "--drop") {
            ok = ParseProbability(value, conditions.drop);
        } else if (arg == "--dup") {
            ok = ParseProbability(value, conditions.duplicate);
        } else if (arg == "--reorder") {
            ok = ParseProbability(value, conditions.reorder);
        } else if (arg == "--delay") {
            ok = ParseDelay(value, conditions.delayMinMs, conditions.delayMaxMs);
        } else {
            return Usage("unknown option " + arg);
        }
        if (!ok) return Usage(arg + " " + value + " is not valid");
    }
    if (!haveTarget) return Usage("--target is required");
    // The same conditions both ways, each direction with its own stream from the seed.
    options.toTarget = options.fromTarget = conditions;
    // Captureless lambdas convert to the plain function pointers signal expects.
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    try {
        // Relaying runs on the proxy's thread until the proxy's scope ends; a failed bind throws
        // into the catch below.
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
