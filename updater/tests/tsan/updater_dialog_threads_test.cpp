// Workers sending to the dialog while it runs and while it closes: every send returns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "updater/tests/fake_steps.h"
#include "updater/updater_dialog.h"

namespace updater {
namespace {

// There are twenty rounds, each with three workers making 200 log, progress and message sends
// apiece while the dialog handles sent items one at a time. Exit comes once 50, 100, 150 or 200
// sends are counted, cycling with the round, so the close lands at varying points in the workers'
// streams.
TEST(UpdaterDialogThreads, WorkersSendingWhileTheDialogClosesNeverHang) {
    for (int round = 0; round < 20; ++round) {
        UpdaterSettings settings;
        test::FakeSteps steps;
        UpdaterDialog dialog(settings, steps);
        dialog.InitDialog();
        std::atomic<int> sent{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    dialog.AppendLog("x");
                    dialog.ShowProgress(static_cast<std::uint32_t>(i), 200);
                    dialog.Send(UM_PATCH_LIST_MOVED);
                    ++sent;
                }
            });
        }
        while (sent < 50 * (round % 4 + 1)) dialog.ProcessSent(1);
        dialog.Command(kIdExit);
        // Each join returning shows that every send returned, including any made after the exit
        // command.
        for (std::thread& t : workers) t.join();
        EXPECT_TRUE(dialog.Ended());
        EXPECT_TRUE(dialog.CancelFlag());
    }
}

}  // namespace
}  // namespace updater
