// The network step's completions, digests and progress on the HTTP worker while the dialog
// thread handles what they send.
#include <gtest/gtest.h>

#include "updater/tests/patch_steps_fixture.h"

namespace updater {
namespace {

TEST(PatchStepsThreads, ASignedUpdateRunsAcrossTheWorkerAndTheDialog) {
    test::Fixture f;
    const auto d = f.TwoFiles();
    f.Write(d, true);
    const test::UpdateRun run = test::RunUpdate(f.Config(true));
    EXPECT_EQ(run.state.log, test::kFetching + test::kAvailable + test::kStarting + test::kEntryOk + test::kEntryOk +
                                 test::kComplete);
    EXPECT_EQ(run.installed.size(), 2u);
}

}  // namespace
}  // namespace updater
