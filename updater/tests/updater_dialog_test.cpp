// The dialog's state machine with fake steps, on the test's thread as the dialog thread.
#include "updater/updater_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "updater/tests/fake_steps.h"

namespace updater {
namespace {

using test::FakeSteps;

// The log's last line, without its line end.
std::string LastLine(const std::string& log) {
    // Works on a copy so the caller's log is untouched. A trailing "\r\n" is dropped first, so a
    // log that ends in a line end gives that line and not an empty one. For example, "a\r\nb\r\n"
    // becomes "a\r\nb", rfind finds the break at 1, and the result is "b".
    std::string s = log;
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    // With no earlier line end, the whole trimmed log counts as one line.
    const std::size_t at = s.rfind("\r\n");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// Each case runs only InitDialog against the fake steps and checks the state the patch list result
// leaves behind.
TEST(UpdaterDialog, PatchListResults) {
    struct Case {
        const char* name;
        // local goes into the settings' version; remote is the version the fake fetch reports.
        int local, remote;
        std::size_t entries;
        bool autoUpdate, autoBoot;
        // The fake's fetch result; 0 makes the case a failed fetch, which s.failed must match
        // below.
        int fetch;
        const char* lastLine;
        bool updateEnabled, ended, startGame, downloadStarted;
    };
    // "remote 0" and "no entries" show that a newer-looking list still counts as no update when
    // the remote version is 0 or the list is empty. "below a negative local" shows that -1 against
    // 1 is an update. Only the auto update case with a good fetch starts a download, so there the
    // update button is expected disabled.
    const Case cases[] = {
        {"equal versions", 3, 3, 2, false, false, 1, "アップデートはありません", false, false, false, false},
        {"remote 0", 0, 0, 2, false, false, 1, "アップデートはありません", false, false, false, false},
        {"no entries", 3, 5, 0, false, false, 1, "アップデートはありません", false, false, false, false},
        {"available", 3, 4, 1, false, false, 1, "アップデートがあります", true, false, false, false},
        {"below a negative local", -1, 1, 1, false, false, 1, "アップデートがあります", true, false, false,
         false},
        {"auto update", 3, 4, 1, true, false, 1, "アップデートを開始", false, false, false, true},
        {"nothing, auto boot", 3, 3, 1, false, true, 1, "アップデートはありません", false, true, true, false},
        {"fetch failed", 3, 4, 1, true, true, 0, "アップデート情報の取得に失敗しました", false, false, false,
         false},
    };
    // Fresh settings, fake and dialog for each case, so no call list or state carries over between
    // rows.
    for (const Case& c : cases) {
        UpdaterSettings settings;
        settings.version = c.local;
        settings.autoUpdate = c.autoUpdate;
        settings.autoBoot = c.autoBoot;
        FakeSteps steps;
        steps.remote = c.remote;
        steps.entries = c.entries;
        steps.fetchResult = c.fetch;
        UpdaterDialog dialog(settings, steps);
        dialog.InitDialog();
        const DialogState s = dialog.State();
        // rfind at position 0 tests for a prefix: whatever the result, the log must begin with the
        // fetching line.
        EXPECT_EQ(s.log.rfind("アップデート情報の取得中\r\n", 0), 0u) << c.name;
        EXPECT_EQ(LastLine(s.log), c.lastLine) << c.name;
        EXPECT_EQ(s.updateEnabled, c.updateEnabled) << c.name;
        EXPECT_TRUE(s.startEnabled) << c.name << ": enabled after every result";
        EXPECT_EQ(s.ended, c.ended) << c.name;
        EXPECT_EQ(dialog.StartGameRequested(), c.startGame) << c.name;
        EXPECT_EQ(s.failed, c.fetch == 0) << c.name;
        // busy is expected exactly when a download began.
        EXPECT_EQ(s.busy, c.downloadStarted) << c.name;
        // The first recorded call is the fetch, so a second call of "download 0" means the first
        // entry's download was started.
        const bool downloaded = steps.calls.size() > 1 && steps.calls[1] == "download 0";
        EXPECT_EQ(downloaded, c.downloadStarted) << c.name;
    }
}

// Drives a two-entry auto update through its worker messages on this thread and checks the whole
// call order.
TEST(UpdaterDialog, AutoUpdateRunsToTheEndAndAutoBootStartsTheGame) {
    UpdaterSettings settings;
    settings.version = 3;
    settings.autoUpdate = settings.autoBoot = true;
    FakeSteps steps;
    steps.remote = 4;
    steps.entries = 2;
    steps.fetchResult = 1;
    UpdaterDialog dialog(settings, steps);
    dialog.InitDialog();
    dialog.Send(UM_FILE_MOVED, 0);  // entry 0 moved: downloaded again as a retry
    dialog.Send(UM_FILE_VERIFIED, 0);
    // Entry 7 is past the two entries, so the expected call list gains nothing from it.
    dialog.Send(UM_FILE_MOVED, 7);  // no such entry: nothing
    // Once the last entry is verified, the expected calls go on to "replace" and then "delete
    // temporaries".
    dialog.Send(UM_FILE_VERIFIED, 1);
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"fetch", "download 0", "download 0 retry", "download 1",
                                                     "replace", "delete temporaries"}));
    EXPECT_EQ(dialog.State().log,
              "アップデート情報の取得中\r\nアップデートがあります\r\nアップデートを開始\r\n"
              "アップデートが完了しました\r\n");
    // The settings' version is raised to the remote 4 only after the whole run.
    EXPECT_EQ(settings.version, 4);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_TRUE(dialog.StartGameRequested());
    EXPECT_TRUE(dialog.CancelFlag());
}

// Covers three endings: archives that extract successfully, archives whose extraction fails, and
// no archives with a failing replace.
TEST(UpdaterDialog, ArchivesAreExtractedAndFailuresEndTheUpdate) {
    struct Case {
        bool archives;
        bool replaceOk;
        // Sent only when archives is true; the 0 in the third case is never used.
        unsigned after;  // what the extraction reports
        const char* lastLine;
        int version;
    };
    for (const Case c : {Case{true, true, UM_UPDATE_COMPLETE, "アップデートが完了しました", 9},
                         Case{true, true, UM_UPDATE_FAILED, "アップデートに失敗しました", 3},
                         Case{false, false, 0, "アップデートに失敗しました", 3}}) {
        UpdaterSettings settings;
        settings.version = 3;
        FakeSteps steps;
        steps.remote = 9;
        steps.entries = 1;
        steps.fetchResult = 1;
        // The fake reports its archive list empty exactly when the case has no archives.
        steps.archivesEmpty = !c.archives;
        steps.replaceOk = c.replaceOk;
        UpdaterDialog dialog(settings, steps);
        dialog.InitDialog();
        // Pressing update disables both buttons until the run ends.
        dialog.Command(kIdUpdate);
        EXPECT_FALSE(dialog.State().startEnabled);
        EXPECT_FALSE(dialog.State().updateEnabled);
        dialog.Send(UM_FILE_VERIFIED, 0);
        // With archives, verifying the only entry starts the extraction and the dialog waits for
        // its result message.
        if (c.archives) {
            EXPECT_EQ(LastLine(dialog.State().log), "ファイルの展開を開始");
            EXPECT_EQ(steps.calls.back(), "extract");
            dialog.Send(c.after);
        }
        const DialogState s = dialog.State();
        EXPECT_EQ(LastLine(s.log), c.lastLine);
        // Only the successful case records 9; both failures keep 3.
        EXPECT_EQ(settings.version, c.version) << "recorded only after a whole install";
        EXPECT_TRUE(s.startEnabled);
        EXPECT_FALSE(s.updateEnabled) << "no second try in this run";
        EXPECT_EQ(s.failed, c.version == 3);
        EXPECT_FALSE(s.busy);
        // Temporaries are deleted on success and on failure alike.
        EXPECT_EQ(steps.calls.back(), "delete temporaries");
        const std::size_t calls = steps.calls.size();
        // A second update command after the end adds no call.
        dialog.Command(kIdUpdate);
        EXPECT_EQ(steps.calls.size(), calls);
    }
}

// Run twice, once ending by the start button and once by the exit button, with the same check box
// sequence.
TEST(UpdaterDialog, ButtonsAndCheckBoxes) {
    for (bool start : {false, true}) {
        UpdaterSettings settings;
        settings.autoUpdate = true;
        FakeSteps steps;
        // The fetch succeeds but the fake's default versions give no update, so auto update starts
        // nothing.
        steps.fetchResult = 1;  // no update
        UpdaterDialog dialog(settings, steps);
        dialog.InitDialog();
        EXPECT_TRUE(dialog.State().autoUpdateChecked);
        // Each check box command flips its setting: auto boot goes false to true, and auto update
        // goes true to false and back.
        dialog.Command(kIdAutoBoot);
        dialog.Command(kIdAutoUpdate);
        EXPECT_TRUE(settings.autoBoot);
        EXPECT_FALSE(settings.autoUpdate);
        dialog.Command(kIdAutoUpdate);
        dialog.Command(start ? kIdStartGame : kIdExit);
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.StartGameRequested(), start);
        EXPECT_TRUE(settings.autoBoot);
        EXPECT_TRUE(settings.autoUpdate);
        dialog.Command(kIdAutoBoot);  // after the end: nothing
        EXPECT_TRUE(settings.autoBoot);
    }
    // The start button is disabled while the list is fetched.
    UpdaterSettings settings;
    FakeSteps steps;
    UpdaterDialog dialog(settings, steps);
    dialog.InitDialog();
    // Pressed while the fetch is still pending, the start button does not end the dialog.
    dialog.Command(kIdStartGame);
    EXPECT_FALSE(dialog.Ended());
    // A moved patch list makes the dialog fetch again, recorded as "fetch redirect".
    dialog.Send(UM_PATCH_LIST_MOVED);
    EXPECT_EQ(steps.calls.back(), "fetch redirect");
}

TEST(UpdaterDialog, Progress) {
    struct Case {
        std::uint32_t done, total;
        int permille, percent;
    };
    // Traced: 0/0 counts as complete and 5/0 as nothing. 1/3 truncates to 333 and 33. In
    // 4294967/4294968 the total is divided first: 4294967 / 4294 = 1000.2, which truncates to
    // 1000.
    const Case cases[] = {
        {3000000, 4000000, 750, 75},
        {0, 0, 1000, 100},
        {5, 0, 0, 0},
        {7, 7, 1000, 100},
        {1, 3, 333, 33},
        {3000000000u, 4000000000u, 750, 75},
        {4294967u, 4294968u, 1000, 100},  // above 4294967 the total is divided first: coarse
        {4294967295u, 4294967295u, 1000, 100},
    };
    for (const Case& c : cases) {
        const Progress p = ComputeProgress(c.done, c.total);
        EXPECT_EQ(p.permille, c.permille) << c.done << "/" << c.total;
        EXPECT_EQ(p.percent, c.percent) << c.done << "/" << c.total;
    }
    UpdaterSettings settings;
    FakeSteps steps;
    UpdaterDialog dialog(settings, steps);
    // 0 of 10 leaves the text empty; 3000000 of 4000000 gives 750 permille on the bar and "75%" in
    // the text.
    dialog.InitDialog();
    dialog.ShowProgress(0, 10);
    EXPECT_EQ(dialog.State().percentText, "") << "0 % was shown already";
    dialog.ShowProgress(3000000, 4000000);
    EXPECT_EQ(dialog.State().percentText, "75%");
    EXPECT_EQ(dialog.State().barPosition, 750);
    // The bar goes back to 0 while the last permille is kept, so repeating 750 does not move the
    // bar.
    dialog.ResetProgressBar();
    dialog.ShowProgress(3000000, 4000000);
    EXPECT_EQ(dialog.State().barPosition, 0) << "the last permille is kept across the reset";
}

// A worker's progress reaches the dialog thread a few dozen times a second, not once per call,
// and its last call always.
TEST(UpdaterDialog, AWorkersProgressIsHandedOverSparinglyAndEndsAtItsLast) {
    // The worker thread calls ShowProgress while the test thread takes the role of the dialog
    // thread.
    UpdaterSettings settings;
    FakeSteps steps;
    UpdaterDialog dialog(settings, steps);
    dialog.InitDialog();
    constexpr std::uint32_t kCalls = 20000;
    std::atomic<bool> finished{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        // 20001 calls, from 0 up to and including 20000 of 20000, so the last one is 100%.
        for (std::uint32_t i = 0; i <= kCalls; ++i) dialog.ShowProgress(i, kCalls);
        finished = true;
    });
    // ProcessSent(1) returns true when it handled a message; each true counts as one hand-over.
    int handled = 0;
    while (!finished) handled += dialog.ProcessSent(1) ? 1 : 0;
    worker.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // At most one hand-over per kProgressIntervalMs of elapsed time, with 2 more allowed for the
    // first and the last.
    EXPECT_LE(handled, 2 + ms.count() / kProgressIntervalMs);
    // The final call's 100% must show even though the loop stops as soon as the worker finishes.
    EXPECT_EQ(dialog.State().percentText, "100%");
    EXPECT_EQ(dialog.State().barPosition, 1000);
}

}  // namespace
}  // namespace updater
