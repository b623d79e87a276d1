// zqtool keygen --ed25519 and zqtool update (+ --verify), run as the program; the folder it writes
// read back by the updater's own patch list reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/tests/zqtool_run.h"
#include "tools/writers/update_writer.h"
#include "updater/patch_list.h"
#include "updater/update_archive.h"
#include "updater/update_crypto.h"

namespace {

namespace fs = std::filesystem;

using ZqtoolUpdateTest = ZqtoolDirTest;

TEST_F(ZqtoolUpdateTest, WritesAVerifiedSignedFolderTheUpdaterReads) {
    ASSERT_EQ(Zqtool("keygen --ed25519 -o " + P("k")).status, 0);
    EXPECT_EQ(Text("k.pub").rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(P("k.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Write("in/game.bin", std::string(3000, 'g'));
    Write("in/update.dat", "archive bytes");
    Write("in/update.json", R"({"version": 9, "server": "updates.example:8080", "files": [
        {"dst": "data/game.bin", "file": "game.bin"},
        {"dst": "update.dat", "compress": true}]})");
    // Descriptions are read beside themselves; "file" defaults to the dst.
    const ToolRun made = Zqtool("update " + P("in/update.json") + " " + P("out") + " --key " + P("k.key"));
    ASSERT_EQ(made.status, 0) << made.out;
    const ToolRun verified = Zqtool("update --verify " + P("out") + " --key " + P("k.pub"));
    EXPECT_EQ(verified.status, 0) << verified.out;

    const updater::PatchList list = updater::ReadPatchList(Text("out/patch/qavrin/patch.txt"), true);
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.version, 9);
    ASSERT_EQ(list.entries.size(), 2u);
    const updater::PatchEntry& e = list.entries[0];
    EXPECT_EQ(e.dst, "data/game.bin");
    EXPECT_EQ(e.src, "updates.example:8080/patch/qavrin/files/data/game.bin");
    EXPECT_EQ(e.size, 3000u);
    EXPECT_EQ(e.hash, updater::Md5Hex(std::string(3000, 'g')));
    EXPECT_EQ(e.sha256, updater::Sha256Hex(std::string(3000, 'g')));
    EXPECT_FALSE(e.compress);
    EXPECT_TRUE(list.entries[1].compress);
    EXPECT_EQ(Text("out/patch/qavrin/files/update.dat"), "archive bytes");
    std::string error;
    EXPECT_TRUE(updater::VerifyEd25519(Text("k.pub"), Text("out/patch/qavrin/patch.txt"),
                                       Text("out/patch/qavrin/patch.txt.sig"), &error))
        << error;

    // Another key, or a changed file, fails the check.
    std::ifstream devPub(std::string(QV_KEYS_DIR) + "/dev-update.pub");
    EXPECT_FALSE(qvtools::VerifyUpdateFolder(P("out"), std::string(std::istreambuf_iterator<char>(devPub), {}), &error));
    Write("out/patch/qavrin/files/update.dat", "archive bytez");
    const ToolRun changed = Zqtool("update --verify " + P("out") + " --key " + P("k.pub"));
    EXPECT_NE(changed.status, 0);
    EXPECT_NE(changed.out.find("update.dat"), std::string::npos) << changed.out;
}

TEST_F(ZqtoolUpdateTest, FolderEntriesBecomeArchivesThatExtractBackAndDump) {
    ASSERT_EQ(Zqtool("keygen --ed25519 -o " + P("k")).status, 0);
    Write("in/new/qavrin", "program");
    Write("in/new/data/b.pak", std::string(70000, 'b'));
    Write("in/new/data/empty.txt", "");
    Write("in/update.json", R"({"version": 2, "server": "h", "files": [{"dst": "update.dat", "folder": "new"}]})");
    const ToolRun made = Zqtool("update " + P("in/update.json") + " " + P("out") + " --key " + P("k.key"));
    ASSERT_EQ(made.status, 0) << made.out;
    const updater::PatchList list = updater::ReadPatchList(Text("out/patch/qavrin/patch.txt"), true);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_TRUE(list.entries[0].compress);

    // The updater's reader gives the files back, in name order, with upper-case digests.
    const std::string archive = Text("out/patch/qavrin/files/update.dat");
    auto source = updater::ArchiveInMemory(archive);
    updater::UpdateArchiveReader reader(*source);
    std::string error;
    ASSERT_TRUE(reader.ReadCount(&error)) << error;
    ASSERT_EQ(reader.Count(), 3u);
    const std::pair<std::string, std::string> expected[] = {
        {"data/b.pak", std::string(70000, 'b')}, {"data/empty.txt", ""}, {"qavrin", "program"}};
    for (const auto& [name, data] : expected) {
        updater::ArchiveEntry e;
        ASSERT_TRUE(reader.NextEntry(&e, &error)) << error;
        std::string out;
        ASSERT_EQ(reader.Inflate(
                      [&](const unsigned char* p, std::size_t n) {
                          out.append(reinterpret_cast<const char*>(p), n);
                          return true;
                      },
                      [](std::uint64_t) { return true; }, &error),
                  updater::InflateStatus::Done);
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(out, data);
        EXPECT_EQ(e.md5, updater::Md5Hex(data));
    }

    const ToolRun dumped = Zqtool("update --dump " + P("out/patch/qavrin/files/update.dat"));
    EXPECT_EQ(dumped.status, 0) << dumped.out;
    EXPECT_NE(dumped.out.find("3 entries\ndata/b.pak  raw 70000  packed "), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("qavrin  raw 7  packed "), std::string::npos) << dumped.out;

    // A wrong digest, a cut archive and a name the updater refuses each fail the dump.
    std::string wrong = archive;
    wrong[4 + 8] = wrong[4 + 8] == '0' ? '1' : '0';
    Write("wrong.dat", wrong);
    Write("cut.dat", archive.substr(0, archive.size() - 1));
    Write("hostile.dat", updater::BuildUpdateArchive({{"../x", "x"}}));
    const ToolRun run = Zqtool("update --dump " + P("wrong.dat"));
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("data/b.pak: its data has MD5"), std::string::npos) << run.out;
    for (const char* name : {"cut.dat", "hostile.dat"}) {
        std::string listing;
        EXPECT_FALSE(qvtools::DumpUpdateArchive(P(name), &listing, &error)) << name;
    }
    // A link in a packed folder is refused.
    fs::create_symlink("/etc/passwd", root_ / "in/new/link");
    EXPECT_FALSE(qvtools::PackUpdateArchive(P("in/new"), &error));
    EXPECT_NE(error.find("link is not a regular file"), std::string::npos) << error;
}

TEST_F(ZqtoolUpdateTest, RefusesUnsafeNamesBadDescriptionsAndWrongKeys) {
    const std::string keys = QV_KEYS_DIR;
    std::ifstream in(keys + "/dev-update.key");
    const std::string devKey(std::istreambuf_iterator<char>(in), {});
    for (const char* dst : {"../a.txt", "sub\\a.txt", "/abs", "a//b", "./a", ""}) {
        SCOPED_TRACE(dst);
        std::string error;
        EXPECT_FALSE(qvtools::WriteUpdateFolder({1, "h", {{dst, "a"}}}, devKey, P("out"), &error));
        EXPECT_FALSE(fs::exists(root_ / "out"));
    }
    // The development pair signs and verifies.
    std::string error;
    ASSERT_TRUE(qvtools::WriteUpdateFolder({1, "h", {{"a.txt", "a"}}}, devKey, P("dev"), &error)) << error;
    std::ifstream pub(keys + "/dev-update.pub");
    EXPECT_TRUE(qvtools::VerifyUpdateFolder(P("dev"), std::string(std::istreambuf_iterator<char>(pub), {}), &error))
        << error;

    Write("in/a.txt", "a");
    const struct {
        const char* description;
        const char* key;
        const char* message;
    } refused[] = {
        {R"({"version": 1.5, "server": "h", "files": []})", "dev-update.key", "\"version\""},
        {R"({"version": 1, "server": "h", "files": [{"dst": "a.txt"}]})", "dev-package.key", "Ed25519"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.description);
        Write("in/update.json", r.description);
        const ToolRun run = Zqtool("update " + P("in/update.json") + " " + P("out") + " --key " + keys + "/" + r.key);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(r.message), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(root_ / "out"));
    }
}

}  // namespace
