// Putting update files in place: the result, the modes, and that a failure or a kill at any step
// leaves the folder wholly old or wholly new once the next start has recovered.
#include "updater/file_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/fs/atomic_file.h"
#include "updater/tests/install_fixture.h"

namespace updater {
namespace {

using test::FolderState;
using test::InstallFixture;
using test::StagingContents;

int Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return static_cast<int>(st.st_mode & 07777);
}

// The folder as a whole installation leaves it.
std::map<std::string, std::string> NewState() {
    InstallFixture f;
    std::string error;
    EXPECT_TRUE(InstallStagedFiles(f.staging, f.items, 9, &error)) << error;
    return f.State();
}

TEST(FileInstall, ReplacesFilesKeepingModesAndRecordsTheVersion) {
    InstallFixture f;
    std::string error;
    ASSERT_TRUE(InstallStagedFiles(f.staging, f.items, 9, &error)) << error;
    EXPECT_EQ(f.program.Read("qavrin"), "new program");
    EXPECT_EQ(Mode(f.program.Path("qavrin")), 0755);  // an executable stays executable
    EXPECT_EQ(Mode(f.program.Path("data/a.pak")), 0640);
    EXPECT_EQ(f.program.Read("data/b.pak"), "new b");
    EXPECT_EQ(Mode(f.program.Path("data/b.pak")), 0644);
    EXPECT_EQ(f.program.Read("sub/deeper/c.txt"), "new c");
    EXPECT_EQ(Mode(f.program.Path("sub/deeper")), 0755);
    EXPECT_EQ(f.program.Read("top.txt"), "");
    EXPECT_EQ(f.program.Read("data/keep.txt"), "untouched");
    EXPECT_EQ(f.Version(), 9);
    // Only the version changed in the settings; journal and backups are gone.
    EXPECT_EQ(f.program.Read("config.ini"), "[updater]\r\nversion=9\r\nauto_boot=1\r\n");
    EXPECT_TRUE(StagingContents(f.program.Root()).empty());
}

TEST(FileInstall, FilesGoWhereTheGameFindsThemWhateverTheCase) {
    InstallFixture f;
    f.Stage("DATA/Keep.TXT", "new keep");  // the game's lookup finds data/keep.txt for it
    f.Stage("Extra/one.txt", "one");       // a new folder takes its first spelling
    f.Stage("extra/Two.txt", "two");
    std::string error;
    ASSERT_TRUE(InstallStagedFiles(f.staging, f.items, 9, &error)) << error;
    EXPECT_EQ(f.program.Read("data/keep.txt"), "new keep");
    EXPECT_EQ(f.program.Read("Extra/one.txt"), "one");
    EXPECT_EQ(f.program.Read("Extra/Two.txt"), "two");
    for (const char* absent : {"DATA", "data/Keep.TXT", "extra"})
        EXPECT_FALSE(std::filesystem::exists(f.program.Path(absent))) << absent;
    EXPECT_TRUE(StagingContents(f.program.Root()).empty());
}

TEST(FileInstall, AFailureAtAnyStepLeavesTheOldFolderOrCompletesTheNewOne) {
    const std::map<std::string, std::string> after = NewState();
    int steps = 0;
    {
        InstallFixture f;
        std::string error;
        ASSERT_TRUE(InstallStagedFiles(f.staging, f.items, 9, &error, [&](InstallStep) { return ++steps, true; }));
    }
    ASSERT_GT(steps, 10);
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        InstallFixture f;
        const auto before = f.State();
        int seen = 0;
        std::string error;
        const bool ok = InstallStagedFiles(f.staging, f.items, 9, &error, [&](InstallStep) { return ++seen != n; });
        if (!ok) {
            EXPECT_EQ(f.State(), before) << error;
            EXPECT_EQ(f.Version(), 3);
            // No journal and no backup are left; staged files wait for the delete list.
            for (const std::string& name : StagingContents(f.program.Root()))
                EXPECT_TRUE(name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) << name;
        } else {
            // Failing after the commit mark: the files are in place; the next start records the version.
            std::string why;
            EXPECT_NE(RecoverInstall(f.program.Root(), &why), RecoveryOutcome::Failed) << why;
            EXPECT_EQ(f.State(), after);
            EXPECT_EQ(f.Version(), 9);
        }
        std::string why;
        RecoverInstall(f.program.Root(), &why);
        EXPECT_FALSE(std::filesystem::exists(f.program.Path(kStagingFolderName)));
    }
}

// The installation stops dead at a step, as when the process is killed: no rollback, no cleanup.
struct Killed {};

TEST(FileInstall, KilledAtAnyStepTheNextStartLeavesItWhollyOldOrWhollyNew) {
    const std::map<std::string, std::string> after = NewState();
    bool sawOld = false;
    bool sawNew = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        InstallFixture f;
        const auto before = f.State();
        bool killed = false;
        try {
            int seen = 0;
            std::string error;
            InstallStagedFiles(f.staging, f.items, 9, &error, [&](InstallStep) {
                if (++seen == n) throw Killed{};
                return true;
            });
        } catch (const Killed&) {
            killed = true;
        }
        std::string error;
        ASSERT_NE(RecoverInstall(f.program.Root(), &error), RecoveryOutcome::Failed) << error;
        const auto state = f.State();
        if (state == before) {
            EXPECT_EQ(f.Version(), 3);
            sawOld = true;
        } else {
            EXPECT_EQ(state, after);
            EXPECT_EQ(f.Version(), 9);
            sawNew = true;
        }
        EXPECT_FALSE(std::filesystem::exists(f.program.Path(kStagingFolderName)));
        if (!killed) break;
    }
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

TEST(FileInstall, RefusesTargetsItMayNotWriteWithNothingChanged) {
    qvtest::TempDir outside;
    struct Case {
        const char* name;
        std::vector<std::string> targets;  // added to the fixture's own
    } cases[] = {
        {"parent", {"../x"}},
        {"absolute", {"/x"}},
        {"backslash parent", {"..\\x"}},
        {"device", {"aux.txt"}},
        {"staging folder", {"Update-Staging/install-journal"}},
        {"twice", {"top.txt"}},
        {"file and folder", {"top.txt/inner"}},
        {"behind a folder link", {"linked/x"}},
        {"a folder", {"data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f;
        std::filesystem::create_directory_symlink(outside.Root(), f.program.Path("linked"));
        for (const std::string& t : c.targets) f.Stage(t, "hostile");
        const auto before = f.State();
        std::string error;
        EXPECT_FALSE(InstallStagedFiles(f.staging, f.items, 9, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(f.State(), before);
        EXPECT_EQ(f.Version(), 3);
        EXPECT_TRUE(std::filesystem::is_empty(outside.Root()));
    }
}

TEST(FileInstall, NamesThatDifferOnlyInAsciiCaseAreOneTarget) {
    struct Case {
        std::vector<std::string> targets;
        std::string error;  // empty: accepted
    } cases[] = {
        {{"data/a.txt", "Data/A.TXT"}, "\"Data/A.TXT\" comes twice in the update"},
        {{"Top.txt", "top.TXT/inner"}, "\"top.TXT\" is both a file and a folder of the update"},
        {{"\xC3\xA9.txt", "\xC3\x89.txt"}, ""},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets.back());
        std::string error;
        EXPECT_EQ(CheckInstallTargets(c.targets, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(FileInstall, RecoveryClearsStaleFilesAndKeepsADamagedJournal) {
    InstallFixture f;
    f.program.Write(std::string(kStagingFolderName) + "/99-1.backup", "stale");
    std::string error;
    EXPECT_EQ(RecoverInstall(f.program.Root(), &error), RecoveryOutcome::Nothing) << error;
    EXPECT_FALSE(std::filesystem::exists(f.program.Path(kStagingFolderName)));
    EXPECT_EQ(RecoverInstall(f.program.Root(), &error), RecoveryOutcome::Nothing);

    // A journal that does not read right is left for a person to look at; nothing moves.
    const std::string journal = std::string(kStagingFolderName) + "/" + kInstallJournalName;
    for (const char* text : {"qavrin-install-journal 1\nversion 4\nfile 1\ta.part\tb.backup\t../x\nend\n",
                             "qavrin-install-journal 1\nversion 4\ncommitted\n", "garbage"}) {
        f.program.Write(journal, text);
        const auto before = f.State();
        EXPECT_EQ(RecoverInstall(f.program.Root(), &error), RecoveryOutcome::Failed) << text;
        EXPECT_EQ(f.State(), before);
        EXPECT_EQ(f.program.Read(journal), text);
    }
}

// A settings write killed before its rename leaves its temporary file beside config.ini; the next
// recovery removes such files whatever it finds in the staging folder, and nothing else.
TEST(FileInstall, RecoveryRemovesTheTemporaryFilesOfKilledSettingsWrites) {
    enum Kind { File, Folder, Link };
    struct Case {
        const char* name;
        Kind kind;
        bool goes;
    } cases[] = {
        {".config.ini.4242-0-123456.tmp", File, true},
        {".config.ini.1-22-3.tmp", File, true},
        {".config.ini.tmp", File, false},
        {".config.ini.4242-0.tmp", File, false},
        {".config.ini.4242-0-12x.tmp", File, false},
        {".config.ini.4242--1.tmp", File, false},
        {".config.ini.4242-0-1.tmp~", File, false},
        {".config.ini.4242-0-1.tmp.tmp", File, false},
        {"config.ini.4242-0-1.tmp", File, false},
        {".Config.ini.4242-0-1.tmp", File, false},
        {".game.ini.4242-0-1.tmp", File, false},
        {"data/.config.ini.4242-0-1.tmp", File, false},  // only the settings' own folder
        {".config.ini.4242-0-2.tmp", Folder, false},     // the writer makes regular files only
        {".config.ini.4242-0-3.tmp", Link, false},
    };
    // Each journal state recovery meets: none, one it finishes, and a damaged one it keeps.
    const char* journals[] = {nullptr, "qavrin-install-journal 1\nversion 5\ncommitted\nend\n", "garbage"};
    for (const char* journal : journals) {
        SCOPED_TRACE(journal ? journal : "no journal");
        InstallFixture f;
        // One left by the writer itself, as a kill between its create and its rename leaves it.
        std::string written;
        const int fd = platform::fs::CreateTemporaryBeside(f.program.Path("config.ini"), written);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "[updater]\n", 10), 10);
        ::close(fd);
        for (const Case& c : cases) {
            if (c.kind == File) f.program.Write(c.name, "x");
            if (c.kind == Folder) f.program.MakeDir(c.name);
            if (c.kind == Link) std::filesystem::create_symlink("config.ini", f.program.Path(c.name));
        }
        // The journal writer's half-written copy beside the fixture's downloads: the staging folder's
        // own files, which go once no journal is left.
        f.program.Write(std::string(kStagingFolderName) + "/install-journal.tmp",
                        "qavrin-install-journal 1\n");
        if (journal) f.program.Write(std::string(kStagingFolderName) + "/" + kInstallJournalName, journal);
        std::string error;
        const RecoveryOutcome outcome = RecoverInstall(f.program.Root(), &error);
        EXPECT_EQ(outcome, journal == nullptr       ? RecoveryOutcome::Nothing
                           : journals[1] == journal ? RecoveryOutcome::Finished
                                                    : RecoveryOutcome::Failed)
            << error;
        EXPECT_FALSE(std::filesystem::exists(written)) << written;
        for (const Case& c : cases) {
            EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(f.program.Path(c.name))),
                      c.goes)
                << c.name;
        }
        if (outcome != RecoveryOutcome::Failed) {
            EXPECT_TRUE(StagingContents(f.program.Root()).empty());
        }
        // The settings themselves stay (a finished journal records its version in them).
        EXPECT_NE(f.program.Read("config.ini").find("auto_boot=1"), std::string::npos);
    }
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// A link or a file with the staging folder's name is no interrupted update: recovery says what is
// there, leaves it, and the download step refuses it with the same words.
TEST(FileInstall, ALinkOrFileInTheStagingFolderPlaceIsNamedAsSuch) {
    struct Case {
        const char* name;
        bool link;
        const char* error;
    } cases[] = {
        {"a link", true, "the staging folder update-staging is a symbolic link, not a folder"},
        {"a file", false, "the staging folder update-staging is a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir program;
        program.Write("a.txt", "old");
        qvtest::TempDir outside;
        outside.Write(kInstallJournalName, "qavrin-install-journal 1\nversion 4\nend\n");
        const std::string staged = program.Path(kStagingFolderName);
        if (c.link) {
            std::filesystem::create_directory_symlink(outside.Root(), staged);
        } else {
            program.Write(kStagingFolderName, "a file");
        }
        const auto before = FolderState(program.Root());
        std::string error;
        EXPECT_EQ(RecoverInstall(program.Root(), &error), RecoveryOutcome::Blocked);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(FolderState(program.Root()), before);
        EXPECT_EQ(std::filesystem::is_symlink(staged), c.link);
        EXPECT_TRUE(std::filesystem::exists(outside.Path(kInstallJournalName)));
        StagingFolder staging(program.Root());
        error.clear();
        EXPECT_FALSE(staging.Open(&error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace updater
