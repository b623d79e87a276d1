/*
 * Runs the updater's state machine on a single dialog thread, while worker threads hand it
 * closures through a queue guarded by mutex_ and block until each has run. Invoke is the one way
 * in for workers. On the dialog thread it runs the closure at once; elsewhere it queues a Pending
 * and waits on handled_ until ProcessSent marks it done or the dialog ends. Handle moves the flow
 * from the patch-list result through the per-entry downloads to extraction and installation.
 * state_ is written only under mutex_. InitDialog must run first, because it records the thread
 * that Invoke and ShowProgress compare against.
 */
#include "updater/updater_dialog.h"

#include <chrono>
#include <cstdio>

namespace updater {

// One queued closure. done is set under mutex_ after the closure has run, which is what lets the
// waiting Invoke return. The shared_ptr keeps the Pending alive for its waiter even after Close or
// the destructor has cleared the queue.
struct UpdaterDialog::Pending {
    std::function<void()> work;
    bool done = false;
};

// done == total counts as complete even when both are 0. Up to a total of 4294967, done * 1000
// still fits in 32 bits. Example: done 3 of total 8 gives 3000 / 8 = 375 permille and 37 percent.
// Above that bound the total is divided first. Example: 5,000,000 of 10,000,000 gives 5,000,000 /
// 10,000 = 500.
Progress ComputeProgress(std::uint32_t done, std::uint32_t total) {
    if (done == total) return {1000, 100};
    std::uint32_t permille = 0;
    if (total == 0) {
        permille = 0;  // nothing to divide by: 0 % until done equals the total
    } else if (total <= 4294967u) {
        permille = done * 1000u / total;
    } else {
        permille = done / (total / 1000u);
    }
    return {static_cast<int>(permille), static_cast<int>(permille / 10u)};
}

// Attaching here gives the steps a dialog to report to before InitDialog starts the first fetch.
UpdaterDialog::UpdaterDialog(UpdaterSettings& settings, UpdaterSteps& steps)
    : settings_(settings), steps_(steps) {
    steps_.Attach(*this);
}

// Marks the dialog ended and wakes handled_, so any worker blocked in Invoke stops waiting.
// Whatever it queued is dropped.
UpdaterDialog::~UpdaterDialog() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.ended = true;
    queue_.clear();
    handled_.notify_all();
}

void UpdaterDialog::Invoke(std::function<void()> f) {
    if (std::this_thread::get_id() == dialogThread_) {
        f();
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(f);
    std::unique_lock<std::mutex> lock(mutex_);
    // After the dialog has ended, the closure is dropped and the caller returns without waiting.
    if (state_.ended) return;
    queue_.push_back(pending);
    sent_.notify_all();
    // The predicate includes ended, so Close and the destructor release waiters whose work will
    // never run.
    handled_.wait(lock, [&] { return pending->done || state_.ended; });
}

bool UpdaterDialog::ProcessSent(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only when nothing is queued yet. With a waitMs of 0 it just drains what is already
    // there.
    if (queue_.empty() && waitMs > 0) {
        sent_.wait_for(lock, std::chrono::milliseconds(waitMs),
                       [&] { return !queue_.empty() || state_.ended; });
    }
    bool any = false;
    while (!queue_.empty() && !state_.ended) {
        std::shared_ptr<Pending> next = queue_.front();
        queue_.pop_front();
        // The lock is released while the closure runs, because the closure takes mutex_ again
        // through Change or State, and the mutex is not recursive.
        lock.unlock();
        next->work();
        lock.lock();
        next->done = true;
        handled_.notify_all();
        any = true;
    }
    return any;
}

void UpdaterDialog::AppendLog(std::string_view text) {
    Invoke([this, t = std::string(text)] { Log(t); });
}

void UpdaterDialog::Log(std::string_view text) {
    Change([&](DialogState& s) { s.log += text; });
}

void UpdaterDialog::ShowProgress(std::uint32_t done, std::uint32_t total, bool always) {
    // Throttling applies only to reports from other threads. A report with done == total always
    // passes, so the final 100% is never skipped.
    if (!always && std::this_thread::get_id() != dialogThread_.load()) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (done != total && now - lastHandover_ < std::chrono::milliseconds(kProgressIntervalMs)) return;
        lastHandover_ = now;
    }
    // lastPercent_ and lastPermille_ are touched only inside this closure, which always runs on
    // the dialog thread. Because lastPercent_ starts at 0, a first report of 0% leaves percentText
    // empty.
    Invoke([this, done, total] {
        const Progress p = ComputeProgress(done, total);
        if (p.percent != lastPercent_) {
            lastPercent_ = p.percent;
            Change([&](DialogState& s) { s.percentText = std::to_string(p.percent) + "%"; });
        }
        if (p.permille != lastPermille_) {
            lastPermille_ = p.permille;
            Change([&](DialogState& s) { s.barPosition = p.permille; });
        }
    });
}

void UpdaterDialog::ResetProgressBar() {
    Invoke([this] { Change([](DialogState& s) { s.barPosition = 0; }); });
}

void UpdaterDialog::Send(unsigned message, std::uintptr_t wParam) {
    Invoke([this, message, wParam] { Handle(message, wParam); });
}

DialogState UpdaterDialog::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

bool UpdaterDialog::Ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.ended;
}

bool UpdaterDialog::StartGameRequested() const {
    return startGame_.load();
}

void UpdaterDialog::InitDialog() {
    // Set before any Log or fetch, so that calls made from inside the steps on this thread run
    // inline instead of queueing and waiting on themselves.
    dialogThread_ = std::this_thread::get_id();
    Change([&](DialogState& s) {
        s.barPosition = 0;
        s.autoUpdateChecked = settings_.autoUpdate;
        s.autoBootChecked = settings_.autoBoot;
        s.startEnabled = false;
        s.updateEnabled = false;
        s.busy = true;
    });
    Log("アップデート情報の取得中\r\n");
    steps_.FetchPatchList(false);
}

void UpdaterDialog::Command(int id) {
    // The view may pass an id for a button that has since been disabled, so each case checks the
    // current state again.
    if (Ended()) return;
    const DialogState s = State();
    switch (id) {
        case kIdExit:
            Close();
            break;
        case kIdStartGame:
            if (!s.startEnabled) break;
            Close();
            startGame_ = true;
            break;
        case kIdUpdate:
            if (s.updateEnabled) StartUpdate();
            break;
        case kIdAutoBoot:
            Change([](DialogState& st) { st.autoBootChecked = !st.autoBootChecked; });
            // The toggled value is copied back into the settings, which UpdaterMain writes after
            // the dialog ends.
            settings_.autoBoot = State().autoBootChecked;
            break;
        case kIdAutoUpdate:
            Change([](DialogState& st) { st.autoUpdateChecked = !st.autoUpdateChecked; });
            settings_.autoUpdate = State().autoUpdateChecked;
            break;
        default:
            break;
    }
}

void UpdaterDialog::Close() {
    // cancel_ is set before the lock is taken, so workers polling CancelFlag stop without waiting
    // on mutex_.
    cancel_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the check boxes into the settings so that the settings file saves them after the
    // dialog closes.
    settings_.autoUpdate = state_.autoUpdateChecked;
    settings_.autoBoot = state_.autoBootChecked;
    state_.ended = true;
    // Workers waiting on a message go on; what they sent is dropped.
    queue_.clear();
    handled_.notify_all();
    sent_.notify_all();
}

void UpdaterDialog::StartUpdate() {
    Log("アップデートを開始\r\n");
    Change([](DialogState& s) {
        s.startEnabled = false;
        s.updateEnabled = false;
        s.busy = true;
    });
    // Starts with entry 0. Each UM_FILE_VERIFIED then asks for the next entry.
    steps_.DownloadEntry(0, false);
}

void UpdaterDialog::OnUpdateComplete() {
    // A failed ReplaceFiles takes the failure path. The version is recorded only after the files
    // are in place.
    if (!steps_.ReplaceFiles()) {
        OnUpdateFailed();
        return;
    }
    Log("アップデートが完了しました\r\n");
    settings_.version = steps_.RemoteVersion();
    Change([](DialogState& s) {
        s.startEnabled = true;
        s.busy = false;
    });
    steps_.DeleteTemporaryFiles();
}

void UpdaterDialog::OnUpdateFailed() {
    Log("アップデートに失敗しました\r\n");
    Change([](DialogState& s) {
        s.startEnabled = true;
        s.updateEnabled = false;
        s.busy = false;
        s.failed = true;
    });
    steps_.DeleteTemporaryFiles();
}

void UpdaterDialog::Handle(unsigned message, std::uintptr_t wParam) {
    // Messages handled after Close do nothing.
    if (Ended()) return;
    switch (message) {
        case UM_PATCH_LIST_RESULT:
            if (wParam != 0) {
                const int remote = steps_.RemoteVersion();
                // An update is offered only when the remote version is positive, newer than the
                // installed one, and has at least one entry. Example: installed 5, remote 6, two
                // entries gives an update.
                if (remote > 0 && remote > settings_.version && steps_.EntryCount() >= 1) {
                    Log("アップデートがあります\r\n");
                    if (settings_.autoUpdate) {
                        StartUpdate();
                    } else {
                        Change([](DialogState& s) {
                            s.updateEnabled = true;
                            s.busy = false;
                        });
                    }
                } else {
                    Log("アップデートはありません\r\n");
                    Change([](DialogState& s) { s.busy = false; });
                    if (settings_.autoBoot) {
                        Close();
                        startGame_ = true;
                    }
                }
            } else {
                Log("アップデート情報の取得に失敗しました\r\n");
                Change([](DialogState& s) {
                    s.busy = false;
                    s.failed = true;
                });
            }
            // Reached on every branch, including after an auto-boot Close.
            Change([](DialogState& s) { s.startEnabled = true; });
            break;
        case UM_FILE_VERIFIED:
            // wParam is the index of the entry just verified. Example: with 3 entries, index 1
            // leads to downloading entry 2, and index 2 ends the downloads. Without archives the
            // update completes at once; otherwise extraction reports on its own.
            if (wParam + 1 < steps_.EntryCount()) {
                steps_.DownloadEntry(wParam + 1, false);
            } else if (steps_.ArchiveListEmpty()) {
                Handle(UM_UPDATE_COMPLETE, 0);
            } else {
                steps_.StartExtraction();
                Log("ファイルの展開を開始\r\n");
            }
            break;
        case UM_UPDATE_FAILED:
            OnUpdateFailed();
            break;
        case UM_UPDATE_COMPLETE:
            OnUpdateComplete();
            // OnUpdateComplete may have gone through OnUpdateFailed, so the failed flag is checked
            // before auto-boot.
            if (settings_.autoBoot && !State().failed) {
                Close();
                startGame_ = true;
            }
            break;
        case UM_PATCH_LIST_MOVED:
            steps_.FetchPatchList(true);
            break;
        case UM_FILE_MOVED:
            // Retries the same entry with the redirect flag set. An index out of range is ignored.
            if (wParam < steps_.EntryCount()) steps_.DownloadEntry(wParam, true);
            break;
        default:
            break;
    }
}

}  // namespace updater
