// The updater program run from a copy of its folder: settings beside it whatever the current
// directory, the single-instance lock, and the game started by path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/temp_dir.h"
#include "platform/fs/atomic_file.h"
#include "platform/lock/instance_lock.h"
#include "tools/writers/update_writer.h"
#include "updater/file_install.h"
#include "updater/tests/http_test_server.h"
#include "updater/update_archive.h"

namespace {

namespace fs = std::filesystem;

// code stays -1 when popen fails or the process did not exit normally.
struct ProgramRun {
    int code = -1;
    std::string output;  // stdout and stderr
};

// Runs the folder's updater with `args` from `cwd`, without a display; --headless unless told.
ProgramRun RunUpdater(const std::string& folder, const std::string& cwd, const std::string& args,
                      bool headless = true) {
    // A shell line: it changes into cwd so the current directory differs from the updater's
    // folder, uses the offscreen video driver so no display is needed, and sends stderr into the
    // same pipe.
    const std::string command = "cd '" + cwd + "' && SDL_VIDEODRIVER=offscreen '" + folder + "/updater' " +
                                (headless ? "--headless " : "") + args + " 2>&1";
    ProgramRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads until end of file, so the output is complete before pclose waits for the exit.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A run ended by a signal gives -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each test gets a fresh temporary directory with "game" and "elsewhere" folders and a copy of the
// built updater inside "game".
class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_.MakeDir("game");
        tmp_.MakeDir("elsewhere");
        fs::copy_file(QV_UPDATER_EXE, Folder() + "/updater");
    }
    std::string Folder() const { return tmp_.Path("game"); }
    qvtest::TempDir tmp_;
};

TEST_F(UpdaterProgram, SettingsLiveBesideTheUpdaterAndKeepOtherKeys) {
    // The file has CRLF line ends, a comment, an unknown key and a second section, all of which
    // must survive the run.
    tmp_.Write("game/config.ini",
               "; settings\r\n[updater]\r\nversion=7\r\nauto_boot=0\r\nmine=keep\r\n[other]\r\nx=1\r\n");
    // Run from "elsewhere" with no server configured, so the check fails.
    const ProgramRun run = RunUpdater(Folder(), tmp_.Path("elsewhere"), "");
    EXPECT_EQ(run.code, 1) << "a failed check ends with 1 in the terminal\n" << run.output;
    EXPECT_NE(run.output.find("アップデート情報の取得中\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("更新サーバーが設定されていません\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("アップデート情報の取得に失敗しました\n"), std::string::npos) << run.output;
    // The file is unchanged byte for byte except that auto_update=0 is added at the end of the
    // [updater] section, before [other], with the file's own CRLF.
    EXPECT_EQ(tmp_.Read("game/config.ini"),
              "; "
              "settings\r\n[updater]\r\nversion=7\r\nauto_boot=0\r\nmine=keep\r\nauto_update=0\r\n[other]"
              "\r\nx=1\r\n");
    // No settings file appears in the current directory.
    EXPECT_FALSE(fs::exists(tmp_.Path("elsewhere/config.ini")));
}

TEST_F(UpdaterProgram, TheLockOfItsFolderRefusesASecondProgram) {
    std::unique_ptr<platform::InstanceLock> lock;
    // The test holds the folder's lock under the same name the updater uses.
    ASSERT_EQ(platform::InstanceLock::TryAcquire("qavrin", Folder(), &lock),
              platform::InstanceLock::Result::Acquired);
    // A refused start is a failure on either front end (the dialog's box falls back to stderr here).
    struct Row {
        const char* args;
        bool headless;
    } rows[] = {{"", true}, {"--update", true}, {"", false}};
    ProgramRun run;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.args) + (row.headless ? " --headless" : ""));
        run = RunUpdater(Folder(), Folder(), row.args, row.headless);
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find("Error: ゲームまたはアップデータが実行中です。"), std::string::npos)
            << run.output;
        // No config.ini shows the refusal happens before settings are read or written.
        EXPECT_FALSE(fs::exists(Folder() + "/config.ini")) << "refused before reading or writing settings";
    }

    // Another folder's lock is another lock.
    lock.reset();
    tmp_.MakeDir("other");
    // With only another folder locked, the run goes ahead and writes its settings, so each lock is
    // tied to its folder.
    ASSERT_EQ(platform::InstanceLock::TryAcquire("qavrin", tmp_.Path("other"), &lock),
              platform::InstanceLock::Result::Acquired);
    run = RunUpdater(Folder(), Folder(), "");
    EXPECT_EQ(run.output.find("実行中です"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(Folder() + "/config.ini"));
}

TEST_F(UpdaterProgram, TheGameStartsByPathWithoutArgumentsAfterTheLockIsFree) {
    // The stand-in game records its arguments and whether the folder's lock was free.
    const std::string marker = tmp_.Path("marker");
    // The script writes the argument count to a temporary file and then renames it, so the test
    // never reads a half-written marker.
    tmp_.Write("game/qavrin",
               "#!/bin/sh\necho \"$#\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
    // owner_all includes execute permission, which the updater needs to start the script by path.
    fs::permissions(Folder() + "/qavrin", fs::perms::owner_all);
    const ProgramRun run = RunUpdater(Folder(), tmp_.Path("elsewhere"), "--start-game");
    // There is no server in the settings, so the check fails and the exit code is 1.
    EXPECT_EQ(run.code, 1) << run.output;
    // It outlives the updater: the terminal names its process.
    EXPECT_NE(run.output.find("updater: started " + Folder() + "/qavrin (process "), std::string::npos)
        << run.output;
    // Waits up to 5 s (500 × 10 ms), because the game keeps running after the updater has exited.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "0\n" means the game got no arguments.
    EXPECT_EQ(tmp_.Read("marker"), "0\n");
    std::unique_ptr<platform::InstanceLock> lock;
    // The lock is free again once the updater has exited.
    EXPECT_EQ(platform::InstanceLock::TryAcquire("qavrin", Folder(), &lock),
              platform::InstanceLock::Result::Acquired);

    // Without --start-game the flow rests and the dialog closes as by the exit button.
    fs::remove(marker);
    // The lock is released before the second run so it is not refused.
    lock.reset();
    RunUpdater(Folder(), tmp_.Path("elsewhere"), "");
    // Gives a wrongly started game time to write the marker before checking that it is absent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdaterProgram, ASignedListFromTheConfiguredServerIsFetchedAndChecked) {
    qvtest::TempDir served;
    // No special routes: the server only serves files from the served folder.
    qvtest::HttpTestServer server({}, served.Root());
    ASSERT_TRUE(server.Ok()) << server.Error();
    const auto key = *qvtools::GenerateEd25519Key();
    std::string error;
    // Version 5 with two files: a plain a.txt and update.dat, flagged as an archive, that holds
    // sub/b.txt.
    ASSERT_TRUE(qvtools::WriteUpdateFolder(
                    {5, server.Location(""),
                     {{"a.txt", "new"}, {"update.dat", updater::BuildUpdateArchive({{"sub/b.txt", "b"}}), true}}},
                    key.privatePem, served.Root(), &error))
        << error;
    // public_key names this file relative to the game folder.
    tmp_.Write("game/update.pub", key.publicPem);
    tmp_.Write("game/a.txt", "old");
    const std::string settings = "[updater]\nserver=" + server.Location("") + "\npublic_key=update.pub\n";

    // The local version equals the list's 5, so there is no update and the exit code is 0.
    tmp_.Write("game/config.ini", settings + "version=5\n");
    ProgramRun run = RunUpdater(Folder(), Folder(), "");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("アップデートはありません\n"), std::string::npos) << run.output;

    // Without --update the terminal says the update is there and how to install it; nothing changes.
    tmp_.Write("game/config.ini", settings + "version=4\n");
    run = RunUpdater(Folder(), Folder(), "");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("アップデートがあります\nAn update is available; updater --update installs it.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(tmp_.Read("game/a.txt"), "old");
    EXPECT_NE(tmp_.Read("game/config.ini").find("version=4"), std::string::npos);

    // Downloaded, verified, extracted and put in place; what a crashed run left in staging goes.
    tmp_.Write("game/update-staging/99-1.part", "stale");
    run = RunUpdater(Folder(), Folder(), "--update");
    EXPECT_EQ(run.code, 0) << run.output;
    // Each entry is downloaded and verified on its own line, then the archive's single file is
    // extracted and verified.
    EXPECT_NE(run.output.find(" download...ok\n verify...ok\n download...ok\n verify...ok\nファイルの展開を開始\n"
                              "sub/b.txt...\n extract...ok\n verify...ok\nアップデートが完了しました\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(tmp_.Read("game/a.txt"), "new");
    EXPECT_EQ(tmp_.Read("game/sub/b.txt"), "b");
    // The staging folder is gone after success, stale file included.
    EXPECT_FALSE(fs::exists(Folder() + "/update-staging"));
    EXPECT_NE(tmp_.Read("game/config.ini").find("version=5"), std::string::npos);
}

// On a pipe, with the diagnostic log merged in, the output is whole lines however the timing falls:
// no progress figure, nor anything else, lands between " download..." and its "ok" or "failed".
TEST_F(UpdaterProgram, OnAPipeEveryLineIsWhole) {
    using Mode = qvtest::HttpRoute::Mode;
    // 4000 bytes, so the first row's 200-byte drip every 20 ms sends 20 chunks over about 400 ms.
    const qvtools::UpdateFile file{"a.txt", std::string(4000, 'n')};
    // The URL path at which the update folder expects this file.
    const std::string path = "/" + qvtools::UpdateFilePath(file);
    struct Row {
        const char* name;
        qvtest::HttpRoute route;
        int code;
        std::vector<std::string> lines;  // each found whole
    } rows[] = {
        {"a slow link: the progress goes on for a while",
         {.path = path, .body = file.data, .mode = Mode::Drip, .dripBytes = 200, .dripMs = 20},
         0,
         {" download...ok", " verify...ok", "アップデートが完了しました"}},
        {"a failed download, logged as it fails",
         {.path = path, .status = 404, .body = "gone", .mode = Mode::Drip, .dripBytes = 20, .dripMs = 50},
         1,
         {" download...failed", "updater: entry 0: the server answered with status 404",
          "The file could not be downloaded: the server answered with status 404"}},
    };
    const auto key = *qvtools::GenerateEd25519Key();
    tmp_.Write("game/update.pub", key.publicPem);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::TempDir served;
        qvtest::HttpTestServer server({row.route}, served.Root());
        ASSERT_TRUE(server.Ok()) << server.Error();
        std::string error;
        ASSERT_TRUE(qvtools::WriteUpdateFolder({5, server.Location(""), {file}}, key.privatePem,
                                               served.Root(), &error))
            << error;
        tmp_.Write("game/config.ini",
                   "[updater]\nserver=" + server.Location("") + "\npublic_key=update.pub\nversion=4\n");
        // --log merges the diagnostic log into the same output.
        const ProgramRun run = RunUpdater(Folder(), Folder(), "--update --log");
        EXPECT_EQ(run.code, row.code) << run.output;
        // The leading "\n" lets the first line match the "\n" + line + "\n" pattern as well.
        const std::string output = "\n" + run.output;
        for (const std::string& line : row.lines)
            EXPECT_NE(output.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.output;
        EXPECT_EQ(run.output.find('%'), std::string::npos) << "no figures on a pipe\n" << run.output;
    }
}

TEST_F(UpdaterProgram, HelpGoesToStdoutWithExitZero) {
    // stderr is discarded, so only stdout is checked.
    const std::string command = "'" + Folder() + "/updater' --help 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // rfind at position 0 checks that the usage line opens stdout.
    EXPECT_EQ(out.rfind("usage: updater [--headless] [--update] [--start-game] [--log]\n", 0), 0u) << out;
    EXPECT_FALSE(fs::exists(Folder() + "/config.ini")) << "help runs nothing";
}

// Why the list could not be fetched, in the dialog's log and in the diagnostic log.
TEST_F(UpdaterProgram, AFailedFetchNamesItsCause) {
    qvtest::TempDir served;
    // With no routes, the patch list request gets status 404 for the "a status" row.
    qvtest::HttpTestServer server({}, served.Root());
    ASSERT_TRUE(server.Ok()) << server.Error();
    struct Row {
        const char* name;
        std::string server;
        std::string cause;
    } rows[] = {
        {"refused", "127.0.0.1:" + std::to_string(qvtest::HttpTestServer::ClosedPort()), "connection refused"},
        {"no such host", "no-such-host.invalid", "no such host"},
        {"a status", server.Location(""), "the server answered with status 404"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tmp_.Write("game/config.ini", "[updater]\nserver=" + row.server + "\n");
        const ProgramRun run = RunUpdater(Folder(), Folder(), "--log");
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_NE(run.output.find("The update information could not be fetched: " + row.cause +
                                  "\nアップデート情報の取得に失敗しました\n"),
                  std::string::npos)
            << run.output;
        // The diagnostic line names the full list path under the server, followed by the cause.
        EXPECT_NE(run.output.find("updater: patch list " + row.server + "/patch/qavrin/patch.txt: " + row.cause),
                  std::string::npos)
            << run.output;
    }
}

// A link in the staging folder's place is named for what it is, not taken for a broken update.
TEST_F(UpdaterProgram, AStagingFolderLinkIsSaidToBeOne) {
    qvtest::TempDir outside;
    // A directory symlink takes the staging folder's place, pointing outside the game folder.
    fs::create_directory_symlink(outside.Root(), Folder() + "/update-staging");
    const ProgramRun run = RunUpdater(Folder(), Folder(), "--log");
    EXPECT_NE(run.output.find("updater: the staging folder update-staging is a symbolic link, not a folder"),
              std::string::npos)
        << run.output;
    // It must not be reported as an interrupted installation.
    EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << run.output;
    // The link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(Folder() + "/update-staging"));
}

TEST_F(UpdaterProgram, AnInstallationCutShortIsFinishedBeforeTheDialog) {
    struct Killed {};
    tmp_.Write("game/a.txt", "old");
    tmp_.Write("game/config.ini", "[updater]\nversion=4\n");
    // Staging is created by hand: Open makes the folder and Create returns a descriptor and the
    // staged file's name.
    updater::StagingFolder staging(Folder());
    std::string error;
    ASSERT_TRUE(staging.Open(&error)) << error;
    std::string name;
    const int fd = staging.Create(&name);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    int writes = 0;
    // Killed once committed, before the version is recorded.
    EXPECT_THROW(updater::InstallStagedFiles(staging, {{name, "a.txt"}}, 5, &error,
                                             [&](updater::InstallStep s) {
                                                 // The third Write step throws, ending the install
                                                 // partway through.
                                                 if (s == updater::InstallStep::Write && ++writes == 3) throw Killed{};
                                                 return true;
                                             }),
                 Killed);
    // The kill came while the version was being written: the settings' temporary file is left too.
    std::string leftover;
    // Creates the temporary file an interrupted settings write would leave beside config.ini.
    const int settingsFd = platform::fs::CreateTemporaryBeside(Folder() + "/config.ini", leftover);
    ASSERT_GE(settingsFd, 0);
    ::close(settingsFd);
    // Run without --update; the cut-short installation must still be completed.
    const ProgramRun run = RunUpdater(Folder(), Folder(), "");
    EXPECT_EQ(tmp_.Read("game/a.txt"), "new");
    // The new file, the recorded version 5, the removed staging folder and the removed temporary
    // file together show the install was finished.
    EXPECT_NE(tmp_.Read("game/config.ini").find("version=5"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Folder() + "/update-staging"));
    EXPECT_FALSE(fs::exists(leftover)) << leftover;
}

}  // namespace
