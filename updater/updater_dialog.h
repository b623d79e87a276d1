// The updater's dialog as a state machine: the controls' state, the commands of its buttons and
// check boxes, and the private messages with which the workers report each step.
//
// Threads: the thread that calls InitDialog becomes the dialog thread; it alone runs the handlers,
// Command and ProcessSent. Workers call AppendLog, ShowProgress, ResetProgressBar and Send: each
// waits until the dialog thread has handled it (called on the dialog thread, it runs at once), and
// once the dialog has ended it is dropped without waiting. State may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "updater/updater_settings.h"

namespace updater {

// Control ids.
inline constexpr int kIdExit = 2;
inline constexpr int kIdStartGame = 40000;
inline constexpr int kIdLog = 40001;
inline constexpr int kIdPercent = 40002;
inline constexpr int kIdProgress = 40003;
inline constexpr int kIdUpdate = 40004;
inline constexpr int kIdAutoBoot = 40005;
inline constexpr int kIdAutoUpdate = 40006;

// Private messages (1028 is not used).
enum UpdaterMessage : unsigned {
    UM_PATCH_LIST_RESULT = 1025,  // wParam 1 read, 0 failed
    UM_FILE_VERIFIED = 1026,      // wParam: entry index
    UM_UPDATE_FAILED = 1027,
    UM_UPDATE_COMPLETE = 1029,
    UM_PATCH_LIST_MOVED = 1030,
    UM_FILE_MOVED = 1031,  // wParam: entry index
};

// What the front ends show.
struct DialogState {
    std::string log;          // UTF-8; lines end in "\r\n"
    std::string percentText;  // "75%"; empty until the percentage first changes
    int barPosition = 0;      // 0..1000
    bool startEnabled = true;
    bool updateEnabled = false;
    bool autoUpdateChecked = false;
    bool autoBootChecked = false;
    bool busy = false;    // a fetch, download or extraction is under way: the flow does not rest
    bool failed = false;  // a check, download, verification or install failed
    bool ended = false;

    bool operator==(const DialogState&) const = default;
};

class UpdaterDialog;

// Each hand-over of a worker's progress wakes the dialog thread and waits for it: a few dozen a
// second are plenty for the eye.
inline constexpr int kProgressIntervalMs = 40;

// The work the dialog starts: fetching the patch list, downloads, extraction and installation.
// Called on the dialog thread; long work goes to the steps' own threads, which report through the
// dialog's messages.
class UpdaterSteps {
public:
    virtual ~UpdaterSteps() = default;
    virtual void Attach(UpdaterDialog& dialog) = 0;
    virtual void FetchPatchList(bool fromRedirect) = 0;
    virtual void DownloadEntry(std::size_t index, bool redirectRetry) = 0;
    virtual void StartExtraction() = 0;
    // Puts the verified files in place; false when that failed (nothing changed).
    virtual bool ReplaceFiles() = 0;
    virtual std::size_t EntryCount() = 0;
    virtual bool ArchiveListEmpty() = 0;
    virtual int RemoteVersion() = 0;
    virtual void DeleteTemporaryFiles() = 0;
    // After the dialog has ended: stops the network and joins every worker.
    virtual void Stop() = 0;
};

class UpdaterDialog {
public:
    UpdaterDialog(UpdaterSettings& settings, UpdaterSteps& steps);
    ~UpdaterDialog();
    UpdaterDialog(const UpdaterDialog&) = delete;
    UpdaterDialog& operator=(const UpdaterDialog&) = delete;

    // Any thread (see the header).
    void AppendLog(std::string_view text);
    // From a worker, handed over at most every kProgressIntervalMs unless always is set (done ==
    // total always).
    void ShowProgress(std::uint32_t done, std::uint32_t total, bool always = false);
    // The bar to 0 before a download; the percentage and the last permille stay.
    void ResetProgressBar();
    void Send(unsigned message, std::uintptr_t wParam = 0);
    DialogState State() const;
    bool Ended() const;
    bool StartGameRequested() const;
    const std::atomic<bool>& CancelFlag() const { return cancel_; }

    // Dialog thread.
    void InitDialog();
    void Command(int id);
    // Handles what workers sent, waiting up to waitMs for the first; true when something was handled.
    bool ProcessSent(int waitMs);

private:
    struct Pending;
    void Invoke(std::function<void()> f);
    void Handle(unsigned message, std::uintptr_t wParam);
    void Log(std::string_view text);
    void Close();
    void StartUpdate();
    void OnUpdateComplete();
    void OnUpdateFailed();
    template <class F>
    void Change(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(state_);
    }

    UpdaterSettings& settings_;
    UpdaterSteps& steps_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> startGame_{false};
    std::atomic<std::thread::id> dialogThread_{};
    int lastPercent_ = 0;
    int lastPermille_ = 0;
    std::mutex progressMutex_;  // lastHandover_
    std::chrono::steady_clock::time_point lastHandover_{};

    mutable std::mutex mutex_;  // state_, queue_, Pending::done
    std::condition_variable sent_;
    std::condition_variable handled_;
    std::deque<std::shared_ptr<Pending>> queue_;
    DialogState state_;
};

// The permille and percent ShowProgress shows for done of total.
struct Progress {
    int permille;
    int percent;
};
Progress ComputeProgress(std::uint32_t done, std::uint32_t total);

}  // namespace updater
