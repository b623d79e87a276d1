// The updater program: the single-instance lock, the settings, the dialog on a front end, and the
// game started when asked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "updater/updater_dialog.h"

namespace updater {

struct UpdaterOptions {
    std::filesystem::path folder;  // the program folder: settings, lock and the game live there
    bool headless = false;         // the terminal front end even where a display is
    bool pressUpdate = false;      // terminal: press the update button once it is enabled
    bool pressStartGame = false;   // terminal: press the start button when the flow rests
};

// A front end, on the dialog thread: shows the state and hands back the commands the user gave,
// waiting at most waitMs for input.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual std::vector<int> Present(const DialogState& state, int waitMs) = 0;
    // The program's exit code once the dialog has ended.
    virtual int ExitCode(const DialogState& state) const { return 0; }
};

// The log on a stream; on a terminal the progress on a line of its own, on a file or a pipe whole
// log lines only. Buttons pressed as the options say, otherwise the exit button once the flow rests,
// after a line saying how to install an update it leaves. Exit code 1 after a failed step.
class TerminalView final : public DialogView {
public:
    TerminalView(std::FILE* out, bool pressUpdate, bool pressStartGame);
    std::vector<int> Present(const DialogState& state, int waitMs) override;
    int ExitCode(const DialogState& state) const override { return state.failed ? 1 : 0; }

private:
    std::FILE* out_;
    bool pressUpdate_;
    bool pressStartGame_;
    bool updatePressed_ = false;
    bool progressLine_ = false;
    bool tty_;
    std::size_t logShown_ = 0;
    std::string percentShown_;
    std::string heldLine_;  // not a terminal: the log's text after its last line end
};

// Runs the dialog on the calling thread until it ends; the view's exit code.
int RunDialog(UpdaterDialog& dialog, DialogView& view);

using StepsFactory = std::function<std::unique_ptr<UpdaterSteps>(const UpdaterSettings& settings,
                                                                 const std::filesystem::path& folder)>;
using ViewFactory = std::function<std::unique_ptr<DialogView>(const UpdaterOptions& options)>;

// The whole program; its exit code (1 when the folder's lock refuses it).
int UpdaterMain(const UpdaterOptions& options, const StepsFactory& steps, const ViewFactory& view);

// The folder's "qavrin", by its path, without a shell or arguments, not waited for; *pid is its
// process. False (logged) when it cannot be started.
bool StartGame(const std::filesystem::path& folder, int* pid = nullptr);

// Steps of a folder without an update server: the patch list fetch fails with a log line.
std::unique_ptr<UpdaterSteps> MakeOfflineSteps(const UpdaterSettings& settings,
                                               const std::filesystem::path& folder);

}  // namespace updater
