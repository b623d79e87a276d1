// Extracting update archives into the staging folder: the log of each entry, every archive in
// order, hostile archives failing before anything is written outside staging, and cancelling.
#include "updater/update_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "framework/tests/temp_dir.h"
#include "updater/tests/archive_bytes.h"
#include "updater/tests/install_fixture.h"
#include "updater/tests/patch_steps_fixture.h"
#include "updater/update_archive.h"
#include "updater/update_crypto.h"

namespace updater {
namespace {

using namespace test;

// A host that records what extraction reports: the log text, a count of progress calls and the
// staged names queued for deletion. Its cancel answer can be set by the test beforehand.
struct RecordingHost final : ExtractionHost {
    std::string log;
    int progressCalls = 0;
    bool cancel = false;
    std::vector<std::string> deleteList;
    void AppendLog(std::string_view text) override { log += text; }
    void ShowProgress(std::uint32_t, std::uint32_t) override { ++progressCalls; }
    bool Cancelled() override { return cancel; }
    void AddToDeleteList(const std::string& staged) override { deleteList.push_back(staged); }
};

// The expected log for one entry: its name line, the extract result, then the verify result.
// Verify is ok by default and failed when the digest misses.
std::string EntryLog(const std::string& name, const char* verify = "ok\r\n") {
    return name + "...\r\n extract...ok\r\n verify..." + verify;
}

// The fixture is a temporary program folder holding old.txt, a staging folder opened inside it,
// and archives copied into staging. Run extracts them all through the recording host and collects
// the extracted files.
struct Extraction {
    qvtest::TempDir program;
    StagingFolder staging{program.Root()};
    RecordingHost host;
    std::vector<StagedFile> archives;
    std::vector<StagedFile> extracted;

    Extraction() {
        std::string error;
        EXPECT_TRUE(staging.Open(&error)) << error;
        program.Write("old.txt", "old");
    }
    // Writes the bytes to a fresh staging file and lists it as an archive, with destinations
    // update0.dat, update1.dat and so on in the order added.
    void Add(const std::string& bytes) {
        std::string name;
        const int fd = staging.Create(&name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        archives.push_back({name, "update" + std::to_string(archives.size()) + ".dat"});
    }
    // Plain entries are staged files whose destinations archive entries may not take, in any case,
    // as the hostile cases below show.
    ExtractionResult Run(const std::vector<StagedFile>& plain = {}) {
        return ExtractArchives(staging, archives, plain, host, &extracted);
    }
    // Reads the i-th extracted file back from staging by its staged name.
    std::string Staged(std::size_t i) const { return program.Read(std::string(kStagingFolderName) + "/" + extracted[i].staged); }
};

TEST(Extraction, EveryArchiveInOrderWithEachEntrysLog) {
    Extraction x;
    x.Add(BuildUpdateArchive({{"a.txt", "first"}, {"sub/b.bin", std::string(40000, 'b')}}));
    x.Add(BuildUpdateArchive({{"c.txt", "third"}}));
    // The archives are extracted in the order added, so the log runs a.txt, then sub/b.bin, then
    // c.txt.
    ASSERT_EQ(x.Run({{"plain", "qavrin"}}), ExtractionResult::Complete);
    EXPECT_EQ(x.host.log, EntryLog("a.txt") + EntryLog("sub/b.bin") + EntryLog("c.txt"));
    ASSERT_EQ(x.extracted.size(), 3u);
    EXPECT_EQ(x.extracted[1].dst, "sub/b.bin");
    EXPECT_EQ(x.Staged(1), std::string(40000, 'b'));
    EXPECT_EQ(x.Staged(2), "third");
    EXPECT_EQ(x.host.deleteList.size(), 3u);
    // The archives are gone; the extracted files wait in staging.
    EXPECT_EQ(StagingContents(x.program.Root()).size(), 3u);
    // The program folder outside staging still shows a single entry, so nothing has been installed
    // at this step.
    EXPECT_EQ(FolderState(x.program.Root()).size(), 1u);
}

TEST(Extraction, AnEmptyArchiveCompletesAndGoes) {
    Extraction x;
    x.Add(BuildUpdateArchive({}));
    // With no entries there is nothing to log, and the archive is removed, leaving staging empty.
    EXPECT_EQ(x.Run(), ExtractionResult::Complete);
    EXPECT_EQ(x.host.log, "");
    EXPECT_TRUE(StagingContents(x.program.Root()).empty());
}

TEST(Extraction, AThirdEntryFailingItsDigestFailsAfterTheFirstTwo) {
    std::string archive = BuildUpdateArchive({{"a", "1"}, {"b", "2"}});
    // Overwriting the first byte makes the count read 3, so the appended entry c is read as the
    // third. Its digest is that of "4", while it inflates to "3".
    archive[0] = 3;
    archive += EntryBytes(1, Deflate("3"), "c", Md5Hex("4"));
    Extraction x;
    x.Add(archive);
    EXPECT_EQ(x.Run(), ExtractionResult::Failed);
    EXPECT_EQ(x.host.log, EntryLog("a") + EntryLog("b") + EntryLog("c", "failed\r\n"));
    // Only a and b count as extracted; c is written and then fails verification.
    EXPECT_EQ(x.extracted.size(), 2u);
    // Everything it wrote is on the delete list; the archive too stays for it.
    EXPECT_EQ(x.host.deleteList.size(), 3u);
    EXPECT_EQ(FolderState(x.program.Root()).size(), 1u);
}

TEST(Extraction, ALowerCaseDigestDoesNotMatch) {
    std::string lower = Md5Hex("x");
    // Md5Hex gives upper case, so lowering it gives a digest of the right bytes that must still
    // not match: the comparison keeps case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string archive;
    // The archive is built by hand, since the builder would write the correct digest.
    PutU32(archive, 1);
    Extraction x;
    x.Add(archive + EntryBytes(1, Deflate("x"), "x", lower));
    EXPECT_EQ(x.Run(), ExtractionResult::Failed);
    EXPECT_EQ(x.host.log, EntryLog("x", "failed\r\n"));
}

TEST(Extraction, HostileArchivesFailWithNothingWrittenOutsideStaging) {
    const std::string hello = Deflate("hello");
    // An entry that claims 1 KiB and inflates to 1 GiB.
    const std::string bomb = ZeroBomb(1024);
    std::string corrupt = hello;
    corrupt[3] ^= 0x55;
    std::string twice;
    PutU32(twice, 2);
    twice += EntryBytes(5, hello, "same", Md5Hex("hello")) + EntryBytes(5, hello, "same", Md5Hex("hello"));
    std::string twiceInCase;  // one file to the game, which finds names in any case
    PutU32(twiceInCase, 2);
    twiceInCase += EntryBytes(5, hello, "Same", Md5Hex("hello")) + EntryBytes(5, hello, "sAME", Md5Hex("hello"));
    // A rejected name or content logs that name and a failed extract. A failure reading the count
    // or a header logs only the general failure line, with no name. A control character shows as ?
    // in the name line. A name repeated in any case fails only on its second entry, after the
    // first has extracted.
    struct Case {
        const char* name;
        std::string archive;
        std::string log;  // beyond the name's line
    } cases[] = {
        {"parent", OneEntry(5, hello, "../x"), "../x...\r\n extract...failed\r\n"},
        {"absolute", OneEntry(5, hello, "/x"), "/x...\r\n extract...failed\r\n"},
        {"backslash parent", OneEntry(5, hello, "..\\x"), "..\\x...\r\n extract...failed\r\n"},
        {"empty name", OneEntry(5, hello, ""), "ファイルの展開に失敗しました\r\n"},
        {"control character", OneEntry(5, hello, "a\nb"), "a?b...\r\n extract...failed\r\n"},
        {"a name of 5000 bytes", OneEntry(5, hello, std::string(5000, 'n')), "ファイルの展開に失敗しました\r\n"},
        {"drive", OneEntry(5, hello, "C:\\x"), "C:\\x...\r\n extract...failed\r\n"},
        {"device", OneEntry(5, hello, "sub/nul"), "sub/nul...\r\n extract...failed\r\n"},
        {"the staging folder", OneEntry(5, hello, "update-staging/install-journal"),
         "update-staging/install-journal...\r\n extract...failed\r\n"},
        {"a name twice", twice, EntryLog("same") + "same...\r\n extract...failed\r\n"},
        {"a name twice in another case", twiceInCase, EntryLog("Same") + "sAME...\r\n extract...failed\r\n"},
        {"a plain entry's name", OneEntry(5, hello, "qavrin"), "qavrin...\r\n extract...failed\r\n"},
        {"a plain entry's name in another case", OneEntry(5, hello, "Qavrin"), "Qavrin...\r\n extract...failed\r\n"},
        {"a huge count in a short file", OneEntry(5, hello, "a", 0xFFFFFFFF), "ファイルの展開に失敗しました\r\n"},
        {"packed bytes past the end", OneEntry(5, hello, "a", 1, static_cast<std::uint32_t>(hello.size() + 1)),
         "ファイルの展開に失敗しました\r\n"},
        {"inflating past its raw size", OneEntry(1024, bomb, "a"), "a...\r\n extract...failed\r\n"},
        {"short output", OneEntry(6, hello, "a"), "a...\r\n extract...failed\r\n"},
        {"a corrupt stream", OneEntry(5, corrupt, "a"), "a...\r\n extract...failed\r\n"},
        {"no count", "\x01\x00", "ファイルの展開に失敗しました\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extraction x;
        x.Add(c.archive);
        const auto before = FolderState(x.program.Root());
        EXPECT_EQ(x.Run({{"plain", "qavrin"}}), ExtractionResult::Failed);
        EXPECT_EQ(x.host.log, c.log);
        // The program folder is compared as a whole: a refused entry writes nothing outside
        // staging, whatever its name.
        EXPECT_EQ(FolderState(x.program.Root()), before);
        // Nothing in staging grew beyond what an entry may hold.
        for (const std::string& name : StagingContents(x.program.Root())) {
            struct stat st {};
            ::stat((x.program.Path(kStagingFolderName) + "/" + name).c_str(), &st);
            // The archive copy itself is exempt. Any other staged file is a partial entry and must
            // stay within 1024 bytes, the raw size the bomb declares.
            if (name != x.archives[0].staged) {
                EXPECT_LE(st.st_size, 1024) << name;
            }
        }
    }

    // Every cut of a good archive fails cleanly (the reader's own tests cut longer streams).
    const std::string good = BuildUpdateArchive({{"a", "first file"}, {"b/c", "xyz"}});
    for (std::size_t n = 0; n < good.size(); ++n) {
        Extraction x;
        x.Add(good.substr(0, n));
        EXPECT_EQ(x.Run(), ExtractionResult::Failed) << n;
        // Even a cut archive leaves the program folder with its single entry.
        EXPECT_EQ(FolderState(x.program.Root()).size(), 1u) << n;
    }
}

TEST(Extraction, CancellingEndsWithinOneInputChunkWithoutAMessage) {
    const std::string noise = Noise(300000);
    Extraction x;
    x.Add(BuildUpdateArchive({{"big", noise}}));
    // Cancel is already set when extraction starts.
    x.host.cancel = true;
    EXPECT_EQ(x.Run(), ExtractionResult::Cancelled);
    // One progress report comes before the cancel is seen. The log stops after "extract..." with
    // no result and no message.
    EXPECT_EQ(x.host.progressCalls, 1);
    EXPECT_EQ(x.host.log, "big...\r\n extract...");
    ASSERT_EQ(x.host.deleteList.size(), 1u);
    struct stat st {};
    ::stat((x.program.Path(kStagingFolderName) + "/" + x.host.deleteList[0]).c_str(), &st);
    // The partial file on the delete list holds at most two chunks of output.
    EXPECT_LE(st.st_size, static_cast<off_t>(2 * kArchiveChunkBytes));
}

// What the archives declare must fit before anything is inflated, and what is left must still fit
// as it goes; the free space comes from the test.
TEST(Extraction, NoMoreThanTheFreeSpaceLessAMarginIsWritten) {
    constexpr std::uint64_t MiB = 1 << 20;
    const std::string zeros(4 * MiB, '\0');
    const std::string noRoom = "Not enough free disk space for the update\r\n";
    // A 4 MiB entry fits at exactly the margin plus 4 MiB and fails one byte lower. Two 4 MiB
    // archives need 8 MiB against 6 MiB plus the margin. In those failing cases the check runs
    // before inflating, so only the no-room line is logged. In the last case the first probe
    // allows 1024 MiB, the later ones answer 0, and the entry fails partway.
    struct Case {
        const char* name;
        std::vector<std::string> archives;
        std::vector<std::uint64_t> free;  // the probe's answers in turn; the last one stays
        std::string log;
        ExtractionResult result;
    } cases[] = {
        {"fits with the margin", {BuildUpdateArchive({{"a", zeros}})}, {kFreeSpaceMarginBytes + 4 * MiB},
         EntryLog("a"), ExtractionResult::Complete},
        {"one entry past the margin", {BuildUpdateArchive({{"a", zeros}})}, {kFreeSpaceMarginBytes + 4 * MiB - 1},
         noRoom, ExtractionResult::Failed},
        {"every archive counts", {BuildUpdateArchive({{"a", zeros}}), BuildUpdateArchive({{"b", zeros}})},
         {kFreeSpaceMarginBytes + 6 * MiB}, noRoom, ExtractionResult::Failed},
        {"the disk fills while extracting", {BuildUpdateArchive({{"a", zeros}})}, {1024 * MiB, 0},
         "a...\r\n extract...failed\r\n" + noRoom, ExtractionResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extraction x;
        std::size_t asked = 0;
        x.staging.SetFreeSpaceProbe([&]() -> std::optional<std::uint64_t> {
            // asked++ picks answer 0 on the first call and clamps to the last index afterwards;
            // with {1024 MiB, 0}, every call after the first sees 0.
            return c.free[std::min(asked++, c.free.size() - 1)];
        });
        for (const std::string& a : c.archives) x.Add(a);
        const auto before = FolderState(x.program.Root());
        EXPECT_EQ(x.Run(), c.result);
        EXPECT_EQ(x.host.log, c.log);
        // Whatever the result, the program folder is unchanged, because extraction writes only
        // into staging.
        EXPECT_EQ(FolderState(x.program.Root()), before);
        if (c.result == ExtractionResult::Complete) continue;
        // Nothing but the archives and at most a first MiB of the entry went to staging.
        std::uint64_t staged = 0;
        for (const std::string& name : StagingContents(x.program.Root())) {
            struct stat st {};
            ::stat((x.program.Path(kStagingFolderName) + "/" + name).c_str(), &st);
            staged += static_cast<std::uint64_t>(st.st_size);
        }
        std::uint64_t archiveBytes = 0;
        for (const std::string& a : c.archives) archiveBytes += a.size();
        // The bound is the archive copies, plus a first MiB of the entry, plus one chunk of slack.
        EXPECT_LE(staged, archiveBytes + MiB + kArchiveChunkBytes);
    }
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// The whole update against the test server with the real installer.
struct ServedUpdate : Fixture {
    // The program folder's state, taken after the old files are written, to compare against once
    // an update fails.
    std::map<std::string, std::string> before;
    // Sets up a version 3 install: an executable qavrin, a data file, and config.ini holding
    // version=3.
    ServedUpdate() {
        ::umask(022);  // folders the update makes get 0755 less the umask
        program.Write("qavrin", "old program");
        ::chmod(program.Path("qavrin").c_str(), 0755);
        program.Write("data/a.pak", "old a");
        program.Write("config.ini", "[updater]\r\nversion=3\r\n");
        before = FolderState(program.Root());
    }
    // Publishes version 7 with these files, archives marked true, and runs the whole update with
    // the real installer.
    UpdateRun Run(const std::vector<qvtools::UpdateFile>& files) {
        Write({7, Host(), files}, true);
        return RunUpdate(Config(true), std::make_unique<UpdateInstaller>());
    }
    // The version read back from the settings in the program folder after the run.
    int Version() const { return ReadUpdaterSettings(program.Root()).version; }
};

// The line logged when archive extraction begins, after every download's entry line.
const std::string kExtracting = "ファイルの展開を開始\r\n";

TEST(UpdateInstaller, PlainFilesAndEveryArchiveInstalledAndTheVersionRecorded) {
    ServedUpdate u;
    const UpdateRun run = u.Run({{"qavrin", "new program"},
                                 {"one.dat", BuildUpdateArchive({{"data/a.pak", "new a"}, {"sub/new.txt", "new"}}), true},
                                 {"two.dat", BuildUpdateArchive({{"b.txt", "b"}}), true}});
    // Three downloads each log an entry line. Then extraction starts and logs each archive's
    // entries in the order the files are listed.
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + kEntryOk + kEntryOk + kExtracting +
                                 EntryLog("data/a.pak") + EntryLog("sub/new.txt") + EntryLog("b.txt") + kComplete);
    EXPECT_FALSE(run.state.failed);
    EXPECT_EQ(run.version, 7);
    EXPECT_EQ(u.Version(), 7);
    // Modes are in decimal: 420 is 0644 and 493 is 0755. The replaced qavrin keeps its executable
    // bits, and new folders get 0755 under the 022 umask.
    const std::map<std::string, std::string> expected{
        {"b.txt", "file 420 b"},
        {"data", "dir 493 "},
        {"data/a.pak", "file 420 new a"},
        {"qavrin", "file 493 new program"},
        {"sub", "dir 493 "},
        {"sub/new.txt", "file 420 new"},
    };
    auto state = FolderState(u.program.Root());
    // config.ini is checked by its text below, since the version is rewritten in it.
    state.erase("config.ini");
    EXPECT_EQ(state, expected);
    EXPECT_EQ(u.program.Read("config.ini"), "[updater]\r\nversion=7\r\n");
    EXPECT_FALSE(std::filesystem::exists(u.program.Path(kStagingFolderName)));
}

TEST(UpdateInstaller, AnEmptyArchiveCompletesAndRecordsTheVersion) {
    ServedUpdate u;
    const UpdateRun run = u.Run({{"empty.dat", BuildUpdateArchive({}), true}});
    // One download line for the archive; then extraction starts and, with no entries, goes
    // straight to completion.
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + kExtracting + kComplete);
    EXPECT_EQ(u.Version(), 7);
    EXPECT_FALSE(std::filesystem::exists(u.program.Path(kStagingFolderName)));
}

TEST(UpdateInstaller, AFailedEntryOrReplacementChangesNothing) {
    // The same trick as in Extraction: the count is raised to 3 and an entry c is appended whose
    // digest does not match.
    std::string badThird = BuildUpdateArchive({{"data/a.pak", "new a"}, {"b", "2"}});
    badThird[0] = 3;
    badThird += EntryBytes(1, Deflate("3"), "c", Md5Hex("4"));
    ServedUpdate u;
    UpdateRun run = u.Run({{"qavrin", "new program"}, {"one.dat", badThird, true}});
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + kEntryOk + kExtracting +
                                 EntryLog("data/a.pak") + EntryLog("b") + EntryLog("c", "failed\r\n") + kUpdateFailed);
    EXPECT_TRUE(run.state.failed);
    // The plain qavrin and data/a.pak, both extracted before c failed, are left as they were.
    EXPECT_EQ(FolderState(u.program.Root()), u.before);
    EXPECT_FALSE(std::filesystem::exists(u.program.Path(kStagingFolderName)));

    // A target behind a folder link fails the replacement: nothing written there or here.
    qvtest::TempDir outside;
    ServedUpdate v;
    // A folder link inside the program folder points outside it, and the archive targets linked/x
    // through that link.
    std::filesystem::create_directory_symlink(outside.Root(), v.program.Path("linked"));
    v.before = FolderState(v.program.Root());
    run = v.Run({{"qavrin", "new program"}, {"one.dat", BuildUpdateArchive({{"linked/x", "x"}}), true}});
    // Extraction succeeds for linked/x, and the failure comes at replacement, logged with its own
    // line before the update-failed line.
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + kEntryOk + kExtracting +
                                 EntryLog("linked/x") + "ファイルを置き換えられませんでした\r\n" + kUpdateFailed);
    // A failed run reports no version.
    EXPECT_EQ(run.version, 0);
    EXPECT_EQ(FolderState(v.program.Root()), v.before);
    EXPECT_TRUE(std::filesystem::is_empty(outside.Root()));
    EXPECT_FALSE(std::filesystem::exists(v.program.Path(kStagingFolderName)));
}

}  // namespace
}  // namespace updater
