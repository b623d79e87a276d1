// The network step's completions, digests and progress on the HTTP worker while the dialog
// thread handles what they send.
#include <gtest/gtest.h>

#include "updater/tests/patch_steps_fixture.h"
#include "updater/update_archive.h"
#include "updater/update_installer.h"

namespace updater {
namespace {

// Runs a two-file update through the whole network step. The log must hold one entry line per
// fetched file, in order, before the completion line. Completions and digests arrive on the HTTP
// worker while the dialog thread handles what they send.
TEST(PatchStepsThreads, ASignedUpdateRunsAcrossTheWorkerAndTheDialog) {
    test::Fixture f;
    const auto d = f.TwoFiles();
    f.Write(d, true);
    const test::UpdateRun run = test::RunUpdate(f.Config(true));
    EXPECT_EQ(run.state.log, test::kFetching + test::kAvailable + test::kStarting + test::kEntryOk + test::kEntryOk +
                                 test::kComplete);
    EXPECT_EQ(run.installed.size(), 2u);
}

TEST(PatchStepsThreads, ArchivesExtractOnTheirThreadAndInstallOnTheDialogs) {
    test::Fixture f;
    f.Write({7, f.Host(),
             {{"a.txt", "first"}, {"u.dat", BuildUpdateArchive({{"b.txt", "b"}, {"c/d.bin", std::string(50000, 'd')}}), true}}},
            true);
    // The real installer is supplied here, so the file marked by its third field is extracted as
    // an archive on its own thread. Its contents are then installed from the dialog's side.
    const test::UpdateRun run = test::RunUpdate(f.Config(true), std::make_unique<UpdateInstaller>());
    EXPECT_FALSE(run.state.failed) << run.state.log;
    EXPECT_EQ(f.program.Read("c/d.bin"), std::string(50000, 'd'));
    EXPECT_EQ(run.version, 7);
}

}  // namespace
}  // namespace updater
