#include "updater/updater_app.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "platform/lock/instance_lock.h"
#include "platform/log/log.h"
#include "platform/window/window.h"
#include "updater/file_install.h"

extern char** environ;

namespace updater {

TerminalView::TerminalView(std::FILE* out, bool pressUpdate, bool pressStartGame)
    : out_(out),
      pressUpdate_(pressUpdate),
      pressStartGame_(pressStartGame),
      tty_(::isatty(::fileno(out)) != 0) {}

namespace {

// The log's "\r\n" line ends as the stream's "\n".
void PutLogText(std::string text, std::FILE* out) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    std::fputs(text.c_str(), out);
}

}  // namespace

// On a file or a pipe, whole log lines only and no figures: a log read later or by a script wants
// its lines, not counts nobody watched. Text after the last line end waits for the rest of its
// line (" download..." for its "ok"), so nothing else written to the same file, such as the
// diagnostic log on stderr, lands inside a line. The price: a long download shows nothing there
// until it ends; progress is watched on a terminal.
std::vector<int> TerminalView::Present(const DialogState& state, int waitMs) {
    if (tty_ && state.percentText != percentShown_) {
        percentShown_ = state.percentText;
        std::fprintf(out_, "\r%5s", percentShown_.c_str());
        progressLine_ = true;
    }
    if (state.log.size() > logShown_) {
        std::string text = state.log.substr(logShown_);
        logShown_ = state.log.size();
        if (tty_) {
            if (progressLine_) std::fputc('\n', out_);
            progressLine_ = false;
            PutLogText(std::move(text), out_);
        } else {
            heldLine_ += text;
            // One line per flush: each reaches the file in a write of its own.
            std::size_t start = 0;
            for (std::size_t end; (end = heldLine_.find('\n', start)) != std::string::npos; start = end + 1) {
                PutLogText(heldLine_.substr(start, end + 1 - start), out_);
                std::fflush(out_);
            }
            heldLine_.erase(0, start);
        }
    }
    // A line the dialog left unfinished is still shown, ended.
    if (state.ended && !heldLine_.empty()) {
        PutLogText(heldLine_ + "\n", out_);
        heldLine_.clear();
    }
    std::fflush(out_);
    if (state.ended || state.busy) return {};
    if (state.updateEnabled) {
        if (pressUpdate_ && !updatePressed_) {
            updatePressed_ = true;
            return {kIdUpdate};
        }
        // The dialog would wait for the update button; the terminal says how to press it.
        std::fputs("An update is available; updater --update installs it.\n", out_);
        std::fflush(out_);
    }
    return {pressStartGame_ && state.startEnabled ? kIdStartGame : kIdExit};
}

int RunDialog(UpdaterDialog& dialog, DialogView& view) {
    dialog.InitDialog();
    while (!dialog.Ended()) {
        dialog.ProcessSent(0);
        for (int id : view.Present(dialog.State(), 0)) dialog.Command(id);
        if (!dialog.Ended()) dialog.ProcessSent(20);
    }
    const DialogState last = dialog.State();
    view.Present(last, 0);
    return view.ExitCode(last);
}

bool StartGame(const std::filesystem::path& folder, int* pid) {
    const std::string path = (folder / "qavrin").string();
    std::vector<char> arg0(path.begin(), path.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        platform::log::Write("updater: cannot start %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    if (pid != nullptr) *pid = static_cast<int>(child);
    return true;
}

namespace {

class OfflineSteps final : public UpdaterSteps {
public:
    void Attach(UpdaterDialog& dialog) override { dialog_ = &dialog; }
    void FetchPatchList(bool) override {
        dialog_->AppendLog("更新サーバーが設定されていません\r\n");
        dialog_->Send(UM_PATCH_LIST_RESULT, 0);
    }
    void DownloadEntry(std::size_t, bool) override { dialog_->Send(UM_UPDATE_FAILED); }
    void StartExtraction() override { dialog_->Send(UM_UPDATE_FAILED); }
    bool ReplaceFiles() override { return false; }
    std::size_t EntryCount() override { return 0; }
    bool ArchiveListEmpty() override { return true; }
    int RemoteVersion() override { return 0; }
    void DeleteTemporaryFiles() override {}
    void Stop() override {}

private:
    UpdaterDialog* dialog_ = nullptr;
};

}  // namespace

std::unique_ptr<UpdaterSteps> MakeOfflineSteps(const UpdaterSettings&, const std::filesystem::path&) {
    return std::make_unique<OfflineSteps>();
}

int UpdaterMain(const UpdaterOptions& options, const StepsFactory& makeSteps, const ViewFactory& makeView) {
    std::unique_ptr<platform::InstanceLock> lock;
    std::string error;
    const auto result = platform::InstanceLock::TryAcquire("qavrin", options.folder, &lock, &error);
    if (result != platform::InstanceLock::Result::Acquired) {
        if (result == platform::InstanceLock::Result::Error)
            platform::log::Write("updater: no single-instance lock: %s", error.c_str());
        const platform::MessageBoxRequest box{platform::MessageBoxIcon::Error, "Error",
                                              "ゲームまたはアップデータが実行中です。"};
        if (options.headless) {
            std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
        } else {
            platform::ShowMessageBox(box);
        }
        // A refused start is a failure, as the game's own: a script running the updater must not
        // take it for a check that went through.
        return 1;
    }
    // An installation cut short is finished or undone before anything reads the folder.
    const RecoveryOutcome recovered = RecoverInstall(options.folder, &error);
    if (recovered == RecoveryOutcome::Failed)
        platform::log::Write("updater: an interrupted update cannot be completed: %s", error.c_str());
    if (recovered == RecoveryOutcome::Blocked) platform::log::Write("updater: %s", error.c_str());
    UpdaterSettings settings = ReadUpdaterSettings(options.folder);
    std::unique_ptr<UpdaterSteps> steps = makeSteps(settings, options.folder);
    std::unique_ptr<DialogView> view = makeView(options);
    int code = 0;
    bool startGame = false;
    {
        UpdaterDialog dialog(settings, *steps);
        code = RunDialog(dialog, *view);
        startGame = dialog.StartGameRequested();
        // Workers still sending are released by the ended dialog; then they are joined.
        steps->Stop();
        steps->DeleteTemporaryFiles();
    }
    if (!WriteUpdaterSettings(options.folder, settings))
        platform::log::Write("updater: cannot write %s", SettingsPath(options.folder).c_str());
    lock.reset();
    // The game outlives the updater; from a terminal its process is the way to end it.
    int pid = 0;
    if (startGame && StartGame(options.folder, &pid)) {
        std::printf("updater: started %s (process %d)\n", (options.folder / "qavrin").c_str(), pid);
        std::fflush(stdout);
    }
    return code;
}

}  // namespace updater
