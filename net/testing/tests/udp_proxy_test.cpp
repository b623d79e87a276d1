// The lossy proxy relays both ways, decides the same for the same seed, and can cut the link;
// the program around it explains itself and refuses bad command lines.
#include "net/testing/udp_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/datagram_harness.h"

namespace ZQ4::NetTest {
namespace {

// Socket 0 is the target, socket 1 a client.
struct Relay {
    DatagramHarness harness{2};
    // Declared after harness because members are built in declaration order, and the proxy's
    // options read harness.EndpointOf(0).
    UdpProxy proxy;
    explicit Relay(std::uint64_t seed, LinkConditions to = {}, LinkConditions from = {}, bool record = false)
        : proxy(ProxyOptions{harness.EndpointOf(0), 0, seed, to, from, record}) {}

    // n numbered datagrams from the client; returns the numbers the target got, in order. Once
    // the proxy has decided on all n, it waits for as many as the decisions send on (a held
    // datagram goes out late, a loaded machine may be slower still), then for any stray extra.
    std::vector<int> SendNumbered(int n, bool traced = true) {
        // Counts taken before sending, so a later call on the same Relay waits only for its own
        // decisions and deliveries.
        const std::size_t decided = proxy.Trace(ProxyDirection::ToTarget).size(), had = harness.Received(0).size();
        for (int i = 0; i < n; ++i) {
            const std::vector<std::uint8_t> d{static_cast<std::uint8_t>(i)};
            EXPECT_TRUE(harness.Send(1, proxy.ListenEndpoint(), d));
        }
        auto allSent = [&] {
            const auto trace = proxy.Trace(ProxyDirection::ToTarget);
            if (trace.size() < decided + n) return false;
            std::size_t due = had;
            // Weighs each new decision the way the proxy sends: dropped 0, duplicated 2, any other
            // 1. With had 4 and new decisions dropped, duplicated, plain, due is 4 + 0 + 2 + 1 =
            // 7.
            for (std::size_t k = decided; k < trace.size(); ++k) due += trace[k].dropped ? 0 : trace[k].duplicated ? 2 : 1;
            return harness.Received(0).size() >= due;
        };
        // Polls each millisecond for up to about 5 s. Untraced calls skip it, since a cut proxy
        // records no decisions and allSent could never become true.
        for (int i = 0; traced && i < 5000 && !allSent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        harness.WaitQuiet(150);
        std::vector<int> got;
        // Holds everything the target got since the Relay was built, not only this call's; the
        // first byte is the number, so n must stay within 256.
        for (const ReceivedDatagram& d : harness.Received(0)) got.push_back(d.bytes[0]);
        return got;
    }
};

TEST(UdpProxy, RelaysBothWaysWithOneSourcePerClient) {
    Relay r(1);
    const std::vector<std::uint8_t> hello{1, 2, 3};
    ASSERT_TRUE(r.harness.Send(1, r.proxy.ListenEndpoint(), hello));
    ASSERT_TRUE(r.harness.WaitFor(0, 1));
    const ReceivedDatagram in = r.harness.Received(0)[0];
    EXPECT_EQ(in.bytes, hello);
    EXPECT_NE(in.from, r.harness.EndpointOf(1));  // the proxy's own socket for this client
    const std::vector<std::uint8_t> answer{9};
    // The target answers the source it saw, the proxy's socket for this client; the proxy must map
    // it back and answer from its listening endpoint.
    ASSERT_TRUE(r.harness.Send(0, in.from, answer));
    ASSERT_TRUE(r.harness.WaitFor(1, 9));
    EXPECT_EQ(r.harness.Received(1)[0].from, r.proxy.ListenEndpoint());
    EXPECT_EQ(r.proxy.Forwarded(ProxyDirection::ToTarget), 1u);
    EXPECT_EQ(r.proxy.Forwarded(ProxyDirection::FromTarget), 1u);
}

TEST(UdpProxy, TheSameSeedDecidesTheSame) {
    // Drop 0.3, duplicate 0.2, reorder 0.2 and a delay of 0 to 4 ms.
    const LinkConditions lossy{0.3, 0.2, 0.2, 0, 4};
    Relay a(77, lossy), b(77, lossy), c(78, lossy);
    const std::vector<int> gotA = a.SendNumbered(60);
    b.SendNumbered(60);
    c.SendNumbered(60);
    const auto trace = a.proxy.Trace(ProxyDirection::ToTarget);
    ASSERT_EQ(trace.size(), 60u);
    EXPECT_EQ(trace, b.proxy.Trace(ProxyDirection::ToTarget));
    EXPECT_NE(trace, c.proxy.Trace(ProxyDirection::ToTarget));

    // What arrived matches the decisions: each kept datagram once, twice when duplicated.
    std::size_t expected = 0;
    for (const ProxyDecision& d : trace) expected += d.dropped ? 0 : d.duplicated ? 2 : 1;
    EXPECT_EQ(gotA.size(), expected);
    for (const ProxyDecision& d : trace) {
        // The sequence equals the sent number because the client sends 0, 1, 2 in order and the
        // proxy numbers each direction from 0.
        const auto copies = std::count(gotA.begin(), gotA.end(), static_cast<int>(d.sequence));
        EXPECT_EQ(copies, d.dropped ? 0 : d.duplicated ? 2 : 1) << d.sequence;
    }
    EXPECT_GT(std::count_if(trace.begin(), trace.end(), [](const ProxyDecision& d) { return d.dropped; }), 0);
    EXPECT_GT(std::count_if(trace.begin(), trace.end(), [](const ProxyDecision& d) { return d.duplicated; }), 0);
}

TEST(UdpProxy, ReorderedDatagramsFollowTheNextOne) {
    // Reorder 1.0 marks every datagram reordered, but only one is held at a time: 0 is held, 1 is
    // queued and releases 0 behind it, 2 is held, 3 releases it.
    Relay r(5, LinkConditions{0, 0, 1.0, 0, 0});
    // Every datagram is held behind the next: pairs swap.
    const std::vector<int> got = r.SendNumbered(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got, (std::vector<int>{1, 0, 3, 2}));
}

TEST(UdpProxy, AScrambleSendsItsDatagramsInTheGivenOrder) {
    Relay r(1, {}, {}, true);
    // A repeated index is no permutation; the check throws before any state changes.
    EXPECT_THROW(r.proxy.Scramble(ProxyDirection::ToTarget, 9, {0, 0, 1}), std::invalid_argument);
    r.proxy.Scramble(ProxyDirection::ToTarget, 9, {2, 0, 1});
    // Type 1 passes straight through; the fourth type-9 datagram comes after the three held, so
    // the scramble is spent and it goes through the conditions.
    const std::vector<std::vector<std::uint8_t>> in = {{9, 0}, {1, 0}, {9, 1}, {9, 2}, {9, 3}};
    for (const auto& d : in) ASSERT_TRUE(r.harness.Send(1, r.proxy.ListenEndpoint(), d));
    ASSERT_TRUE(r.harness.WaitFor(0, 9, 4));
    r.harness.WaitQuiet();
    std::vector<std::vector<std::uint8_t>> got;
    for (const ReceivedDatagram& d : r.harness.Received(0)) got.push_back(d.bytes);
    // Other types pass at once; the three held go out permuted; the scramble is then spent.
    const std::vector<std::vector<std::uint8_t>> expected = {{1, 0}, {9, 2}, {9, 0}, {9, 1}, {9, 3}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.proxy.Sent(ProxyDirection::ToTarget), expected);
    // Only {1, 0} and {9, 3} were traced; scrambled datagrams never are.
    EXPECT_EQ(r.proxy.Trace(ProxyDirection::ToTarget).size(), 2u);
}

TEST(UdpProxy, ACutLinkDropsEverything) {
    Relay r(3);
    r.proxy.Cut(true);
    EXPECT_TRUE(r.SendNumbered(5, false).empty());
    r.proxy.Cut(false);
    // Received(0) covers the whole run, so a size of 2 also shows that the 5 sent while cut never
    // arrived.
    EXPECT_EQ(r.SendNumbered(2).size(), 2u);
}


struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// Reads all of an in-memory file and closes fd, so the caller must not use it afterwards.
std::string ReadAll(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs qv_udp_proxy with args; one that has not ended within 10 s is killed (exit code -1).
ProgramRun RunProxyProgram(const std::vector<std::string>& args) {
    // posix_spawn takes non-const pointers but leaves the strings unchanged.
    std::vector<char*> argv{const_cast<char*>(QV_UDP_PROXY_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Output goes to in-memory files, not pipes, so the child cannot block on a full pipe while
    // this side only polls waitpid.
    const int out = ::memfd_create("proxy-out", 0), err = ::memfd_create("proxy-err", 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    // argv[0] is used as a path with no PATH search; the child inherits this process's
    // environment.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (spawned == 0) {
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1000 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Killed after about 10 s (1000 polls, 10 ms apart) and reaped; exitCode stays -1, as it
        // does for a child ended by a signal.
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
        }
    }
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

TEST(UdpProxyProgram, HelpExplainsEveryOptionAndBadCommandLinesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on stdout for help, on stderr for a refusal
    } cases[] = {
        {{"--help"}, 0, "relayed to"},
        {{"-h"}, 0, "relayed to"},
        {{"--target", "127.0.0.1:9", "--help"}, 0, "relayed to"},
        {{}, 2, "--target is required"},
        {{"--target"}, 2, "--target needs a value"},
        {{"--target", "localhost:80"}, 2, "--target localhost:80 is not valid"},
        {{"--target", "127.0.0.1:70000"}, 2, "--target 127.0.0.1:70000 is not valid"},
        {{"--target", "127.0.0.1:9", "--drop", "1.5"}, 2, "--drop 1.5 is not valid"},
        {{"--target", "127.0.0.1:9", "--dup", "x"}, 2, "--dup x is not valid"},
        {{"--target", "127.0.0.1:9", "--delay", "80-20"}, 2, "--delay 80-20 is not valid"},
        {{"--target", "127.0.0.1:9", "--listen", "-1"}, 2, "--listen -1 is not valid"},
        {{"--target", "127.0.0.1:9", "--loss", "0.1"}, 2, "unknown option --loss"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ProgramRun run = RunProxyProgram(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.err, "");
            // Each option with the two spaces that follow it in the help table, so a mention in
            // the usage line, such as [--listen PORT], does not count.
            for (const char* option : {"--target ADDRESS:PORT  ", "--listen PORT  ", "--seed N  ", "--drop P  ",
                                       "--dup P  ", "--reorder P  ", "--delay MIN-MAX  ", "--help, -h  "})
                EXPECT_NE(run.out.find(option), std::string::npos) << option << " is not explained:\n" << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            // Every refusal ends with the usage line.
            EXPECT_NE(run.err.find("usage: qv_udp_proxy --target"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace ZQ4::NetTest
