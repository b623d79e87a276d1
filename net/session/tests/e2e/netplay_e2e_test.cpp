// Network play across processes: a server and a client each in its own program folder, the client
// behind a lossy proxy, local input from replays, and a spectator watching the server's stream
// once the client plays. Every frame's state hash agrees in all three; the spectator ends through
// StreamDone.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "net/session/tests/e2e/netplay_script.h"
#include "app/main/tests/fixture.h"
#include "net/testing/udp_proxy.h"
#include "tools/writers/replay_writer.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

constexpr int kFrames = 80;

// A port no socket holds at the moment.
std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return socket.local_endpoint().port();
}

// A program folder for one role: the program, the fixture package, the settings and a replay of
// the given runs (JSON as `zqtool replay` reads it).
fs::path RoleFolder(const std::string& role, const std::string& settings, const std::string& runs) {
    fs::path folder = NewFolder("netplay_" + role);
    InstallProgram(folder);
    std::string error;
    EXPECT_TRUE(WritePackage(folder / "qavrin.pak", {{"data/script/boot_product.nut", kNetplayBootScript}}, &error))
        << error;
    std::ofstream(folder / "qavrin.ini") << "[net]\nrole=" << role << "\nframes=" << kFrames << "\n" << settings;
    qvtools::ReplaySpec spec;
    EXPECT_EQ(qvtools::ReplayFromJson("{\"id\": 75, \"streams\": [{\"runs\": " + runs + "}]}", spec), "");
    const auto bytes = qvtools::ReplayBytes(spec);
    std::ofstream(folder / "input.rep", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return folder;
}

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(NetplayE2E, ServerClientBehindAProxyAndASpectatorStepTheSameFrames) {
    const std::uint16_t port = FreePort();
    ZQ4::NetTest::ProxyOptions options;
    options.target = ZQ4::Endpoint::Loopback(port);
    options.seed = 75;
    options.toTarget = {0.1, 0.1, 0.1, 30, 30};
    options.fromTarget = {0.1, 0.1, 0.1, 30, 30};
    ZQ4::NetTest::UdpProxy proxy(options);

    const std::string grace = "grace=60\n";
    const fs::path server = RoleFolder(
        "server", "port=" + std::to_string(port) + "\n" + grace + "replay=input.rep\n",
        "[{\"frames\": 20, \"right\": true}, {\"frames\": 15, \"up\": true, \"buttons\": [0]}, {\"frames\": 400, "
        "\"left\": true}]");
    const fs::path client = RoleFolder(
        "client", "target=" + std::to_string(proxy.ListenEndpoint().port) + "\n" + grace + "replay=input.rep\n",
        "[{\"frames\": 12, \"down\": true}, {\"frames\": 30, \"right\": true, \"buttons\": [0]}, {\"frames\": 400, "
        "\"up\": true}]");
    const fs::path spectator =
        RoleFolder("spectator", "target=" + std::to_string(port) + "\n" + grace, "[{\"frames\": 1}]");

    // A quiet machine needs about 10 s; the limit is for sanitizer builds on a loaded one.
    auto run = [](fs::path folder) { return RunProgramIn(folder, {"--log"}, 150); };
    auto serverRun = std::async(std::launch::async, run, server);
    auto clientRun = std::async(std::launch::async, run, client);
    // The server gives child slot i player i + 1: a spectator whose request reached it first
    // would hold slot 0 while it is answered and push the client to a player the game does not
    // have. The spectator starts once the server has stepped a frame, so the client holds slot 0.
    const auto joinDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (ReadText(server / "hashes.txt").empty() && std::chrono::steady_clock::now() < joinDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto spectatorRun = std::async(std::launch::async, run, spectator);

    const RunResult results[] = {serverRun.get(), clientRun.get(), spectatorRun.get()};
    for (const auto& r : results) {
        EXPECT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    const auto serverLines = Lines(server / "hashes.txt");
    const auto clientLines = Lines(client / "hashes.txt");
    auto spectatorLines = Lines(spectator / "hashes.txt");
    ASSERT_EQ(serverLines.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(clientLines, serverLines);
    ASSERT_GE(spectatorLines.size(), 2u);
    EXPECT_EQ(spectatorLines.front(), "start");
    // StreamDone may come while the spectator still plays frames it holds: "done" stands
    // wherever the closure ran, and every frame is still played from the stream.
    const auto done = std::find(spectatorLines.begin(), spectatorLines.end(), "done");
    ASSERT_NE(done, spectatorLines.end());
    spectatorLines.erase(done);
    spectatorLines.erase(spectatorLines.begin());
    EXPECT_EQ(spectatorLines, serverLines);
    // The inputs differ per player and over time: the game did move.
    EXPECT_NE(serverLines[10].substr(serverLines[10].find(' ')), serverLines[50].substr(serverLines[50].find(' ')));
    EXPECT_GT(proxy.Forwarded(ZQ4::NetTest::ProxyDirection::ToTarget), 20u);
    if (!HasFailure()) {
        for (const auto& folder : {server, client, spectator}) fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace qavrin
