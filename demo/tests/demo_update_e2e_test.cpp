// The updater as the build packages it beside the game (the development update key as
// "update.pub", "config.ini" at version 1), run headless against a local HTTP/1.0 server that
// serves the sample update signed by `zqtool update`: a tampered archive and a list signed with
// another key change nothing; the real update is put in place and the game it starts shows the
// new accent colour; a second run finds nothing to do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app/main/tests/fixture.h"
#include "demo/tests/demo_test_support.h"
#include "platform/lock/instance_lock.h"
#include "tools/writers/update_writer.h"
#include "updater/tests/http_test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace qavrin::testing;
using namespace demotest;

constexpr std::uint32_t kNewAccent = 0xffffaa00u;  // demo/update/patch/data/csv/palette.csv

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file beneath folder by its relative path: the bytes, or for the programs (large, never
// updated) their size and time.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_directory()) {
            files[name + "/"] = "";
        } else if (e.file_size() > (1u << 20)) {
            files[name] = std::to_string(e.file_size()) + " bytes at " +
                          std::to_string(e.last_write_time().time_since_epoch().count());
        } else {
            files[name] = Slurp(e.path());
        }
    }
    return files;
}

// The update folder the server publishes: the sample update as the build stages it, signed with
// keyFile, its files located at the server.
void Publish(const fs::path& out, const qvtest::HttpTestServer& server, const std::string& keyFile) {
    const auto [code, output] = Shell(std::string("'") + QV_ZQTOOL_EXE + "' update '" + QV_DEMO_UPDATE +
                                      "/update.json' '" + out.string() + "' --key '" + keyFile + "' --server " +
                                      server.Location(""));
    ASSERT_EQ(code, 0) << output;
}

std::pair<int, std::string> RunUpdater(const fs::path& folder) {
    return Shell("cd '" + folder.string() + "' && SDL_VIDEODRIVER=offscreen ./updater --headless");
}

// The game the updater started has written its status and let go of the folder.
bool WaitForTheGame(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<platform::InstanceLock> lock;
        if (fs::exists(folder / "save/status.tbl") &&
            platform::InstanceLock::TryAcquire("qavrin", folder, &lock) == platform::InstanceLock::Result::Acquired)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string SetKey(std::string text, const std::string& key, const std::string& value) {
    const std::size_t at = text.find("\n" + key + "=");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, key + "=" + value);
}

TEST(DemoUpdate, TheSampleUpdateIsVerifiedInstalledAndStartsTheGame) {
    const fs::path bin = QV_DEMO_PAKS;
    // The build's program folder: the updater with the development update key and its settings.
    const std::string packaged = Slurp(bin / "config.ini");
    EXPECT_NE(packaged.find("[updater]\n"), std::string::npos) << packaged;
    EXPECT_NE(packaged.find("\nversion=1\n"), std::string::npos) << packaged;
    EXPECT_NE(packaged.find("\npublic_key=update.pub\n"), std::string::npos) << packaged;
    EXPECT_NE(packaged.find("\nserver=\n"), std::string::npos) << packaged;
    EXPECT_EQ(Slurp(bin / "update.pub"), Slurp(fs::path(QV_SOURCE_DIR) / "tools/keys/dev-update.pub"));

    const fs::path folder = NewFolder("update");
    InstallProgram(folder);
    for (const char* file : {"qavrin.pak", "qavrinb.pak", "update.pub"}) fs::copy_file(bin / file, folder / file);
    fs::copy_file(QV_UPDATER_EXE, folder / "updater");
    std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=5\ntitle=0\n";

    const fs::path work = NewFolder("update_served");
    struct Site {
        std::unique_ptr<qvtest::HttpTestServer> server;
        fs::path root;
    };
    auto serve = [&](const std::string& name) {
        Site site{nullptr, work / name};
        fs::create_directories(site.root);
        site.server = std::make_unique<qvtest::HttpTestServer>(std::vector<qvtest::HttpRoute>{}, site.root.string());
        EXPECT_TRUE(site.server->Ok()) << site.server->Error();
        return site;
    };
    // Version 1, updating and starting the game without a click, from this server.
    auto configure = [&](const Site& site) {
        const std::string text = SetKey(SetKey(packaged, "auto_update", "1"), "auto_boot", "1");
        std::ofstream(folder / "config.ini", std::ios::binary) << SetKey(text, "server", site.server->Location(""));
    };
    const std::string devKey = std::string(QV_SOURCE_DIR) + "/tools/keys/dev-update.key";
    const std::string files = "patch/qavrin/files/";

    {
        SCOPED_TRACE("a tampered archive");
        const Site site = serve("tampered");
        Publish(site.root, *site.server, devKey);
        std::string archive = Slurp(site.root / files / "update1.dat");
        ASSERT_GT(archive.size(), 100u);
        archive[archive.size() / 2] ^= 0x20;
        std::ofstream(site.root / files / "update1.dat", std::ios::binary) << archive;
        configure(site);
        const auto before = Snapshot(folder);
        const auto [code, log] = RunUpdater(folder);
        EXPECT_NE(log.find("アップデートがあります\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" verify...failed\n"), std::string::npos) << log;
        EXPECT_NE(log.find("アップデートに失敗しました\n"), std::string::npos) << log;
        EXPECT_EQ(Snapshot(folder), before);
    }
    {
        SCOPED_TRACE("a list signed with another key");
        const Site site = serve("other_key");
        const auto other = qvtools::GenerateEd25519Key();
        ASSERT_TRUE(other.has_value());
        std::ofstream(work / "other.key") << other->privatePem;
        Publish(site.root, *site.server, (work / "other.key").string());
        configure(site);
        const auto before = Snapshot(folder);
        const auto [code, log] = RunUpdater(folder);
        EXPECT_NE(log.find("アップデート情報の取得に失敗しました\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("アップデートを開始"), std::string::npos) << log;
        EXPECT_EQ(Snapshot(folder), before);
    }
    {
        SCOPED_TRACE("the signed sample update");
        const Site site = serve("good");
        Publish(site.root, *site.server, devKey);
        configure(site);
        const auto [code, log] = RunUpdater(folder);
        EXPECT_EQ(code, 0) << log;
        for (const char* line :
             {"アップデート情報の取得中\n", "アップデートがあります\n", "アップデートを開始\n",
              // The archive (its progress shown), then the plain file.
              " download...", "ok\n verify...ok\n download...ok\n verify...ok\nファイルの展開を開始\n"
              "qavrinb.pak...\n extract...ok\n verify...ok\nアップデートが完了しました\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
        EXPECT_EQ(Slurp(folder / "qavrinb.pak"), Slurp(fs::path(QV_DEMO_UPDATE) / "archive/qavrinb.pak"));
        EXPECT_EQ(Slurp(folder / "news.txt"), Slurp(fs::path(QV_SOURCE_DIR) / "demo/update/news.txt"));
        EXPECT_NE(Slurp(folder / "config.ini").find("\nversion=2\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(folder / "update-staging"));
        ASSERT_TRUE(WaitForTheGame(folder)) << "the game the updater started did not end";
        const Status status(folder / "save/status.tbl");
        ASSERT_TRUE(status.Loaded());
        EXPECT_EQ(status.I("frame"), 5) << "[demo] steps ends the game";
        EXPECT_EQ(static_cast<std::uint32_t>(status.I("drone.colour")), kNewAccent);

        fs::remove(folder / "save/status.tbl");
        const auto [again, second] = RunUpdater(folder);
        EXPECT_NE(second.find("アップデートはありません\n"), std::string::npos) << second;
        EXPECT_EQ(second.find("アップデートを開始"), std::string::npos) << second;
        EXPECT_TRUE(WaitForTheGame(folder)) << "with auto_boot the game starts when nothing is to do";
    }
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(folder);
        fs::remove_all(work);
    }
}

}  // namespace
