// Helpers for tests of the network step: a test server on a folder written by the update writer,
// and the dialog run with auto update until it rests, with an installer that records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/tests/temp_dir.h"
#include "tools/writers/update_writer.h"
#include "updater/patch_steps.h"
#include "updater/tests/http_test_server.h"

namespace updater::test {

using qvtest::HttpRoute;
using qvtest::HttpTestServer;
using qvtest::TempDir;

// Expected dialog log lines, each ending in CR LF; tests concatenate them to compare a whole run's
// log at once.
inline const std::string kFetching = "アップデート情報の取得中\r\n";
inline const std::string kAvailable = "アップデートがあります\r\n";
inline const std::string kStarting = "アップデートを開始\r\n";
// One pair of lines for each entry that downloaded and verified.
inline const std::string kEntryOk = " download...ok\r\n verify...ok\r\n";
inline const std::string kComplete = "アップデートが完了しました\r\n";
inline const std::string kUpdateFailed = "アップデートに失敗しました\r\n";
inline const std::string kListFailed = "アップデート情報の取得に失敗しました\r\n";
inline const std::string kNotAuthenticated = "このアップデートは認証されていません\r\n";

// Records what the dialog would install; an extraction is a thread that reports success.
class RecordingInstaller final : public PatchInstaller {
public:
    // Destination and bytes, appended in install order. The caller owns the vector, and it must
    // outlive the installer.
    std::vector<std::pair<std::string, std::string>>* installed;
    explicit RecordingInstaller(std::vector<std::pair<std::string, std::string>>* out) : installed(out) {}
    void StartExtraction(PatchSteps&, UpdaterDialog& dialog) override {
        // Sends the completion message as a real extraction would. The thread captures the dialog
        // by reference, so Stop must join it before the dialog is destroyed.
        extraction = std::thread([&dialog] { dialog.Send(UM_UPDATE_COMPLETE); });
    }
    bool ReplaceFiles(PatchSteps& steps, UpdaterDialog&) override {
        for (const StagedFile& f : steps.InstallList()) {
            // Reads each staged download while the staging folder still exists. Archives are
            // recorded by name only, with an empty body.
            std::ifstream in(steps.Staging().Path(f.staged), std::ios::binary);
            installed->emplace_back(f.dst, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        for (const StagedFile& f : steps.ArchiveList()) installed->emplace_back("archive " + f.dst, "");
        return true;
    }
    void Stop() override {
        // The thread is joinable only after StartExtraction; a second call does nothing.
        if (extraction.joinable()) extraction.join();
    }
    std::thread extraction;
};

struct UpdateRun {
    DialogState state;
    std::vector<std::pair<std::string, std::string>> installed;
    int version = 0;
};

// A server on a folder (files written after it starts are served too) and the program folder.
struct Fixture {
    TempDir served;
    TempDir program;
    HttpTestServer server;
    // A fresh key pair per fixture. The optional is dereferenced unchecked, so key generation must
    // succeed.
    qvtools::Ed25519KeyPair key = *qvtools::GenerateEd25519Key();

    // served is declared before server, so its root exists when the server starts and it is
    // destroyed only after the server.
    explicit Fixture(const std::vector<HttpRoute>& routes = {}) : server(routes, served.Root()) {}

    std::string Host() const { return server.Location(""); }
    std::string Url(const std::string& path) const { return "http://" + server.Location(path); }

    qvtools::UpdateDescription TwoFiles() const {
        // Version 7 with files of 10 and 3000 bytes. The host is the server's own, so each src
        // points back at it.
        return {7, Host(), {{"a.txt", "first file"}, {"sub/b.bin", std::string(3000, 'b')}}};
    }
    void Write(const qvtools::UpdateDescription& d, bool sign) {
        std::string error;
        ASSERT_TRUE(qvtools::WriteUpdateFolder(d, sign ? key.privatePem : "", served.Root(), &error)) << error;
    }
    PatchStepsConfig Config(bool keyed, const std::string& listPath = kPatchListPath) const {
        PatchStepsConfig c;
        c.folder = program.Root();
        c.listLocation = server.Location(listPath);
        c.keyConfigured = keyed;
        if (keyed) c.publicKeyPem = key.publicPem;
        // Five-second connect and idle limits keep a failing case from holding the test for long.
        c.timeouts.connectMs = c.timeouts.idleMs = 5000;
        return c;
    }
};

// Without an installer, one that records.
inline UpdateRun RunUpdate(const PatchStepsConfig& config, std::unique_ptr<PatchInstaller> installer = nullptr) {
    UpdateRun run;
    UpdaterSettings settings;
    settings.autoUpdate = true;
    // An installer passed in by the caller records nothing here, so installed stays empty.
    if (!installer) installer = std::make_unique<RecordingInstaller>(&run.installed);
    {
        PatchSteps steps(config, std::move(installer));
        UpdaterDialog dialog(settings, steps);
        dialog.InitDialog();
        // Pumps sent messages in 20 ms slices until the dialog is no longer busy or 30 seconds
        // pass.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            dialog.ProcessSent(20);
            if (!dialog.State().busy) break;
        }
        run.state = dialog.State();
        // Joins the installer's thread before the dialog and steps leave scope. The staging folder
        // is then removed.
        steps.Stop();
        steps.DeleteTemporaryFiles();
    }
    // settings outlives the dialog, so the version the dialog saved into it is read after the
    // block.
    run.version = settings.version;
    return run;
}

}  // namespace updater::test
