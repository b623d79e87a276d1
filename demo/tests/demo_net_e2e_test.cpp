// The packed demo in network play: a server, a client and a spectator, each from its own copy of
// the program folder (the single-instance lock is per folder), straight over loopback, the
// players driven by injected keys. The spectator ends up at the client (refused by the server
// while it has no player, sent on by it once full), whose published session it watches to the
// end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/main/tests/fixture.h"
#include "demo/tests/demo_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qavrin::testing;
using namespace demotest;

// From scene.table.json: the match is kSteps long with a hash every kHashEvery steps; the first
// player starts at (1660, 360) and runs right into the wall (left face 1840) past a pickup, the
// second starts at (1650, 250) and dashes down onto the pickup at (1650, 560), up to the bottom
// wall (top face 688).
constexpr int kSteps = 40;
constexpr int kHashEvery = 10;
constexpr float kPlayerHalf = 24.0f;

// A port no socket holds at the moment.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

fs::path RoleFolder(const std::string& role, const std::string& net, const std::string& events) {
    const fs::path folder = NewFolder("net_" + role);
    InstallProgram(folder);
    CopyDemoPackages(folder);
    std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=" << kSteps << "\n";
    std::ofstream(folder / "net.ini") << "[net]\nrole=" << role << "\n" << net;
    std::ofstream(folder / "events.txt") << events;
    return folder;
}

RunResult RunRole(const fs::path& folder) {
    return RunProgramIn(folder, {"--log", "--screenshot-at-exit", "--input-events", (folder / "events.txt").string()},
                        150);
}

// Both players in the screenshot where the status puts them, each in its own colour: most of the
// square of side 31 around a player's centre (inside its disc) shows that colour; the particles
// of a pickup's burst may still cross the disc when the node ends.
void CheckPlayersShown(const fs::path& folder, const Status& s) {
    SCOPED_TRACE(folder.filename().string());
    Image shot;
    ASSERT_TRUE(ReadJpeg(folder / "ss/00001.jpg", &shot));
    ASSERT_EQ(shot.width, 1280);
    struct Want {
        const char* what;
        const char* x;
        const char* y;
        Rgb colour;
    };
    const Want players[] = {{"first player (palette sun)", "net.players.0.x", "net.players.0.y", {255, 204, 51}},
                            {"second player (palette rival)", "net.players.1.x", "net.players.1.y", {255, 102, 51}}};
    for (const auto& p : players) {
        const int x = static_cast<int>(s.F(p.x) - s.F("camera_left"));
        const int y = static_cast<int>(s.F(p.y));
        constexpr int kReach = 15;
        ASSERT_TRUE(x >= kReach && x + kReach < shot.width && y >= kReach && y + kReach < shot.height) << p.what;
        int matching = 0, total = 0;
        for (int dy = -kReach; dy <= kReach; ++dy)
            for (int dx = -kReach; dx <= kReach; ++dx, ++total) {
                const Rgb got = shot.At(x + dx, y + dy);
                matching += std::abs(got.r - p.colour.r) <= 40 && std::abs(got.g - p.colour.g) <= 40 &&
                            std::abs(got.b - p.colour.b) <= 40;
            }
        const Rgb centre = shot.At(x, y);
        EXPECT_GE(matching * 2, total) << p.what << " at (" << x << ", " << y << "): " << matching << " of " << total
                                       << " pixels match; the centre is " << int(centre.r) << ", " << int(centre.g)
                                       << ", " << int(centre.b);
    }
}

std::vector<std::pair<int, int>> Hashes(const Status& s) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < s.Length("net.hashes"); ++i) {
        const std::string at = "net.hashes." + std::to_string(i);
        out.emplace_back(s.I((at + ".0").c_str()), s.I((at + ".1").c_str()));
    }
    return out;
}

TEST(DemoNetPlay, ServerClientAndARedirectedSpectatorPlayTheSameMatch) {
    const int port = FreePort(), clientPort = FreePort();
    const std::string target = "host=127.0.0.1\nport=" + std::to_string(port) + "\n";
    const fs::path server = RoleFolder("server", target + "name=Ayla\nseed=77\n", "1 key Right down\n");
    const fs::path client = RoleFolder(
        "client", target + "listen=" + std::to_string(clientPort) + "\nname=Boris\nwatchers=1\n",
        "1 key Down down\n1 key Z down\n");
    const fs::path spectator = RoleFolder("spectator", target + "name=Cyd\n", "");

    // The server runs first: its game thread answers requests once the status says it runs (a
    // request that waits for a server still starting may run out of time and go again). A
    // spectator that asks before the server holds its player is refused as early and asks again;
    // once the server is full it introduces the spectator and sends it on to the client, which
    // waits for it before it announces "ready".
    auto serverRun = std::async(std::launch::async, RunRole, server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!Status(server / "save/status.tbl").Loaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto clientRun = std::async(std::launch::async, RunRole, client);
    auto spectatorRun = std::async(std::launch::async, RunRole, spectator);

    const fs::path folders[] = {server, client, spectator};
    const RunResult runs[] = {serverRun.get(), clientRun.get(), spectatorRun.get()};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(folders[i].filename().string());
        ASSERT_FALSE(runs[i].timedOut) << runs[i].output;
        EXPECT_EQ(runs[i].exitCode, 0) << runs[i].output;
        CheckLog(runs[i]);
    }
    const Status ss(server / "save/status.tbl"), cs(client / "save/status.tbl"), ws(spectator / "save/status.tbl");
    ASSERT_TRUE(ss.Loaded() && cs.Loaded() && ws.Loaded());

    // Every recorded state hash agrees, up to the players' last step.
    const auto hashes = Hashes(ss);
    ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kSteps / kHashEvery));
    EXPECT_EQ(hashes.back().first, kSteps);
    EXPECT_EQ(Hashes(cs), hashes);
    EXPECT_EQ(Hashes(ws), hashes);
    for (const Status* s : {&ss, &cs, &ws}) {
        EXPECT_EQ(s->I("frame"), kSteps);
        EXPECT_TRUE(s->B("net.over"));
        EXPECT_EQ(s->I("net.seed"), 77) << "the server's seed reached every node";
    }
    // Each player moved only by its own keys: the first right into the wall past a pickup, the
    // second down onto the other pickup.
    EXPECT_FLOAT_EQ(ss.F("net.players.0.y"), 360.0f);
    EXPECT_GT(ss.F("net.players.0.x") + kPlayerHalf, 1835.0f);
    EXPECT_FLOAT_EQ(ss.F("net.players.1.x"), 1650.0f);
    EXPECT_GT(ss.F("net.players.1.y"), 560.0f);
    EXPECT_EQ(ss.I("net.scores.0"), 1);
    EXPECT_EQ(ss.I("net.scores.1"), 1);

    // Names went both ways through the tables, and "ready" was acknowledged.
    EXPECT_EQ(ss.S("net.other_name"), "Boris");
    EXPECT_EQ(cs.S("net.other_name"), "Ayla");
    EXPECT_EQ(ss.I("net.other_score"), 1);
    EXPECT_TRUE(ss.B("net.other_ready"));
    EXPECT_TRUE(cs.B("net.ready_acked"));
    EXPECT_EQ(cs.I("net.parent_port"), port);

    // The spectator's parent is the client; it started from the published names and ended when
    // the stream did.
    EXPECT_EQ(ws.I("net.parent_port"), clientPort);
    EXPECT_EQ(ws.S("net.parent_name"), "Boris");
    EXPECT_EQ(ws.S("net.names.0"), "Ayla");
    EXPECT_EQ(ws.S("net.names.1"), "Boris");
    EXPECT_TRUE(ws.B("net.stream_started"));
    EXPECT_TRUE(ws.B("net.stream_done"));
    EXPECT_EQ(cs.I("net.spectators"), 1);

    CheckPlayersShown(server, ss);
    CheckPlayersShown(client, cs);
    CheckPlayersShown(spectator, ws);
    if (!::testing::Test::HasFailure())
        for (const auto& folder : folders) fs::remove_all(folder);
}

}  // namespace
