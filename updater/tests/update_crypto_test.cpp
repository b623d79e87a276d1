/*
 * Checks the digest and signature helpers and the staging folder that sits beneath the program
 * folder. MD5 comes out as upper-case hex and SHA-256 as lower case, and file digests report
 * progress per kilobyte block. Ed25519 verification is tried against keys and signatures made by
 * the update writer tool. The staging tests check that opens below a directory descriptor refuse
 * to pass through a symbolic link, that each created staging file gets a distinct name, and that
 * the folder goes away only once it is empty.
 */
#include "updater/update_crypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "framework/tests/temp_dir.h"
#include "tools/writers/update_writer.h"
#include "updater/staging_folder.h"

namespace updater {
namespace {

TEST(UpdateCrypto, DigestsOfKnownTexts) {
    EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateCrypto, FileDigestReadsKilobyteBlocksWithProgress) {
    qvtest::TempDir dir;
    const std::string data(2500, 'x');
    dir.Write("f", data);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    const auto record = [&](std::uint32_t done, std::uint32_t total) { calls.emplace_back(done, total); };
    // 2500 bytes read in 1024-byte blocks give progress at 1024 and 2048, then a final report at
    // the full 2500.
    EXPECT_EQ(FileMD5Hex(dir.Path("f"), 2500, record), Md5Hex(data));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{1024, 2500}, {2048, 2500}, {2500, 2500}};
    EXPECT_EQ(calls, expected);

    const int fd = ::open(dir.Path("f").c_str(), O_RDONLY);
    // With the last argument true, both digests come back filled and are compared with the
    // in-memory ones.
    const std::optional<FileDigests> both = DigestFile(fd, 2500, nullptr, true);
    ::close(fd);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->md5, Md5Hex(data));
    EXPECT_EQ(both->sha256, Sha256Hex(data));
    // A file that cannot be opened yields an empty string rather than a digest.
    EXPECT_EQ(FileMD5Hex(dir.Path("missing"), 1, nullptr), "");
}

TEST(UpdateCrypto, Ed25519SignaturesVerifyOnlyForTheirKeyAndBytes) {
    const auto key = qvtools::GenerateEd25519Key();
    const auto other = qvtools::GenerateEd25519Key();
    ASSERT_TRUE(key && other);
    const std::string message = R"({"version": 3, "files": []})";
    const std::string sig = qvtools::SignEd25519(key->privatePem, message);
    ASSERT_EQ(sig.size(), kEd25519SignatureBytes);
    std::string error;
    EXPECT_TRUE(VerifyEd25519(key->publicPem, message, sig, &error)) << error;

    std::string flipped = sig;
    flipped[10] ^= 1;
    // Each row changes one thing from the accepted triple: another key, one trailing space, one
    // flipped bit, one byte short of 64, an empty signature, the private key in place of the
    // public one, and text that is no key.
    const struct {
        std::string pem, message, sig;
    } refused[] = {
        {other->publicPem, message, sig},
        {key->publicPem, message + " ", sig},
        {key->publicPem, message, flipped},
        {key->publicPem, message, sig.substr(0, 63)},
        {key->publicPem, message, ""},
        {key->privatePem, message, sig},
        {"not a key", message, sig},
    };
    for (const auto& r : refused) EXPECT_FALSE(VerifyEd25519(r.pem, r.message, r.sig, &error));
}

TEST(StagingFolder, NoLinkFollowedAndNamesUnique) {
    qvtest::TempDir dir;
    qvtest::TempDir outside;
    dir.MakeDir("real");
    ASSERT_EQ(::symlink(outside.Root().c_str(), dir.Path("link").c_str()), 0);
    const int root = ::open(dir.Root().c_str(), O_RDONLY | O_DIRECTORY);
    // The path passes through the link, so the open is refused even though the target folder
    // exists.
    EXPECT_LT(OpenBeneath(root, "link/f", O_WRONLY | O_CREAT, 0600), 0);
    const int ok = OpenBeneath(root, "real/f", O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(ok, 0);
    ::close(ok);
    ::close(root);
    EXPECT_FALSE(std::filesystem::exists(outside.Path("f")));

    // A staging name taken by a link is refused rather than followed.
    qvtest::TempDir linked;
    ASSERT_EQ(::symlink(outside.Root().c_str(), linked.Path(kStagingFolderName).c_str()), 0);
    StagingFolder refused(linked.Root());
    std::string error;
    EXPECT_FALSE(refused.Open(&error));

    StagingFolder staging(dir.Root());
    ASSERT_TRUE(staging.Open(&error)) << error;
    std::string a, b;
    const int fa = staging.Create(&a);
    const int fb = staging.Create(&b);
    EXPECT_GE(fa, 0);
    EXPECT_GE(fb, 0);
    EXPECT_NE(a, b);
    ::close(fa);
    ::close(fb);
    staging.Remove(a);
    staging.RemoveFolderIfEmpty();
    EXPECT_TRUE(std::filesystem::exists(dir.Path(kStagingFolderName)));
    staging.Remove(b);
    staging.RemoveFolderIfEmpty();
    EXPECT_FALSE(std::filesystem::exists(dir.Path(kStagingFolderName)));
}

}  // namespace
}  // namespace updater
