// The network step against the test server: a patch list, its signature and downloads, run by the
// dialog with auto update until it rests.
#include "updater/patch_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "updater/tests/patch_steps_fixture.h"
#include "updater/update_crypto.h"

namespace updater {
namespace {

using qvtest::HttpRoute;
using qvtest::HttpTestServer;
using qvtest::TempDir;
using namespace test;

// The diagnostic log while it lives.
class LogCapture {
public:
    // Turns logging on and appends every logged text to text_ until destruction, then restores the
    // earlier on/off state. The sink can be called from other threads, hence the mutex.
    LogCapture() : wasOn_(platform::log::Enabled()) {
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            text_ += text;
        });
    }
    ~LogCapture() {
        // The sink is cleared before the members are destroyed, so no late write reaches a
        // destroyed string.
        platform::log::SetSink({});
        platform::log::SetEnabled(wasOn_);
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    bool wasOn_;
    mutable std::mutex mutex_;
    std::string text_;
};

// Sorted relative paths of everything below root, so a test can compare a folder's whole contents.
std::vector<std::string> FolderContents(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        names.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A signed two-file update. Each entry logs download and verify in list order, the bar ends at
// 1000 with "100%", the installer gets both files' bytes, and the saved version becomes 7.
TEST(PatchSteps, SignedFolderDownloadsAndVerifiesEveryEntryInOrder) {
    Fixture f;
    const auto d = f.TwoFiles();
    f.Write(d, true);
    const UpdateRun run = RunUpdate(f.Config(true));
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + kEntryOk + kComplete);
    EXPECT_FALSE(run.state.failed);
    EXPECT_EQ(run.state.barPosition, 1000);
    EXPECT_EQ(run.state.percentText, "100%");
    const std::vector<std::pair<std::string, std::string>> expected{{"a.txt", d.files[0].data},
                                                                    {"sub/b.bin", d.files[1].data}};
    EXPECT_EQ(run.installed, expected);
    EXPECT_EQ(run.version, 7);
    // The staging folder is gone with its downloads; nothing else was written.
    EXPECT_TRUE(FolderContents(f.program.Root()).empty());
}

// With no key the unsigned list is still used, after a not-authenticated line. The compressed
// second file adds an extraction line and reaches the installer as an archive.
TEST(PatchSteps, UnsignedListWithoutKeyRunsAndSaysItIsNotAuthenticated) {
    Fixture f;
    auto d = f.TwoFiles();
    d.files[1].compress = true;
    f.Write(d, false);
    const UpdateRun run = RunUpdate(f.Config(false));
    EXPECT_EQ(run.state.log, kFetching + kNotAuthenticated + kAvailable + kStarting + kEntryOk + kEntryOk +
                                 "ファイルの展開を開始\r\n" + kComplete);
    ASSERT_EQ(run.installed.size(), 2u);
    EXPECT_EQ(run.installed[1].first, "archive sub/b.bin");
}

// The listed sizes of the downloads to come must fit with the margin before any is fetched.
TEST(PatchSteps, DownloadsThatDoNotFitTheFreeSpaceAreRefused) {
    Fixture f;
    f.program.Write("a.txt", "old");
    f.Write(f.TwoFiles(), false);
    // The listed sizes from TwoFiles: 10 for a.txt and 3000 for sub/b.bin.
    const std::uint64_t listed = 10 + 3000;
    // One byte below the margin plus the listed sizes is refused; exactly that amount fits.
    for (const std::uint64_t free : {kFreeSpaceMarginBytes + listed - 1, kFreeSpaceMarginBytes + listed}) {
        SCOPED_TRACE(free);
        PatchStepsConfig config = f.Config(false);
        config.freeSpace = [free]() -> std::optional<std::uint64_t> { return free; };
        // Counted per case, because the server's record grows across cases.
        const std::size_t requestsBefore = f.server.Requests().size();
        const UpdateRun run = RunUpdate(config);
        const bool fits = free >= kFreeSpaceMarginBytes + listed;
        EXPECT_EQ(run.state.log, kFetching + kNotAuthenticated + kAvailable + kStarting +
                                     (fits ? kEntryOk + kEntryOk + kComplete
                                           : "Not enough free disk space for the update\r\n" + kUpdateFailed));
        EXPECT_EQ(run.state.failed, !fits);
        // Refused: only the list was fetched, and the folder is as it was.
        if (!fits) {
            EXPECT_EQ(f.server.Requests().size(), requestsBefore + 1);
        }
        // In both cases the old file is unchanged, since the recording installer never writes into
        // the program folder.
        EXPECT_EQ(f.program.Read("a.txt"), "old");
        EXPECT_EQ(FolderContents(f.program.Root()), std::vector<std::string>{"a.txt"});
    }
}

// Each case serves a list and signature that fail under the configured key, and the fetch fails
// with the signature line. The exception is a signed list whose sha256 keys were renamed: it
// verifies, then fails as a list with no extra line.
TEST(PatchSteps, SignatureFaultsFailTheFetch) {
    const auto key = *qvtools::GenerateEd25519Key();
    const auto other = *qvtools::GenerateEd25519Key();
    const std::string sigLine = "アップデート情報の署名を確認できません\r\n";
    using Serve = std::function<std::pair<std::string, std::string>(const std::string& list)>;
    struct Case {
        const char* name;
        Serve serve;  // the list and the signature served; a signature of "404": none
        std::string log;
    } cases[] = {
        {"tampered list", [&](const std::string& l) { return std::make_pair(l + " ", qvtools::SignEd25519(key.privatePem, l)); },
         sigLine},
        {"tampered signature",
         [&](const std::string& l) {
             std::string sig = qvtools::SignEd25519(key.privatePem, l);
             // Flips one bit in the first character of the signature text.
             sig[0] ^= 0x40;
             return std::make_pair(l, sig);
         },
         sigLine},
        {"missing signature", [&](const std::string& l) { return std::make_pair(l, std::string("404")); }, sigLine},
        {"short signature",
         [&](const std::string& l) { return std::make_pair(l, qvtools::SignEd25519(key.privatePem, l).substr(1)); },
         sigLine},
        {"other key", [&](const std::string& l) { return std::make_pair(l, qvtools::SignEd25519(other.privatePem, l)); },
         sigLine},
        {"signed list without sha256",
         [&](const std::string& l) {
             std::string bare = l;
             // Renames every sha256 key, which a signed list needs, and signs the result so that
             // only that rule fails.
             for (std::size_t at; (at = bare.find("\"sha256\"")) != std::string::npos;) bare.replace(at, 8, "\"sha255\"");
             return std::make_pair(bare, qvtools::SignEd25519(key.privatePem, bare));
         },
         ""},
    };
    // Case i is served below /c<i>/; its files are never fetched.
    std::vector<HttpRoute> routes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Version 7 with one file; its src host is port 1, not the test server.
        const std::string list = qvtools::PatchListText({7, "127.0.0.1:1", {{"a.txt", "first file"}}});
        const auto [body, sig] = cases[i].serve(list);
        const std::string at = "/c" + std::to_string(i) + kPatchListPath;
        // Each case has its own prefix, so one server serves all of them.
        routes.push_back({.path = at, .body = body});
        if (sig == "404") {
            routes.push_back({.path = at + ".sig", .status = 404});
        } else {
            routes.push_back({.path = at + ".sig", .body = sig});
        }
    }
    Fixture f(routes);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        PatchStepsConfig config = f.Config(true, "/c" + std::to_string(i) + kPatchListPath);
        // Uses the key the cases were signed with instead of the fixture's own key.
        config.publicKeyPem = key.publicPem;
        const UpdateRun run = RunUpdate(config);
        EXPECT_EQ(run.state.log, kFetching + cases[i].log + kListFailed);
        EXPECT_TRUE(run.state.failed);
    }
    // A key named in the settings that cannot be read fails every fetch.
    f.Write(f.TwoFiles(), true);
    // A named key file that is absent logs the key error. Once written it is read. A path that
    // leaves the program folder leaves the key empty.
    UpdaterSettings settings;
    settings.server = f.Host();
    settings.publicKey = "update.pub";
    EXPECT_EQ(RunUpdate(ConfigFromSettings(settings, f.program.Root())).state.log,
              kFetching + "公開鍵を読み込めません\r\n" + kListFailed);
    f.program.Write("update.pub", f.key.publicPem);
    EXPECT_EQ(ConfigFromSettings(settings, f.program.Root()).publicKeyPem, f.key.publicPem);
    settings.publicKey = "../update.pub";
    EXPECT_TRUE(ConfigFromSettings(settings, f.program.Root()).publicKeyPem.empty());
}

TEST(PatchSteps, RightMd5WithWrongSha256FailsTheDownload) {
    Fixture f;
    const auto d = f.TwoFiles();
    f.Write(d, true);
    std::string list = qvtools::PatchListText(d);
    // Only the second file's sha256 is replaced and the list is re-signed, so the signature and
    // MD5 still pass and only the sha256 check fails.
    const std::string real = Sha256Hex(d.files[1].data);
    list.replace(list.find(real), real.size(), Sha256Hex("something else"));
    f.served.Write("patch/qavrin/patch.txt", list);
    f.served.Write("patch/qavrin/patch.txt.sig", qvtools::SignEd25519(f.key.privatePem, list));
    f.program.Write("sub/b.bin", "old");
    const UpdateRun run = RunUpdate(f.Config(true));
    // The first entry verifies and the second fails verify, and the run stops before anything is
    // installed.
    EXPECT_EQ(run.state.log, kFetching + kAvailable + kStarting + kEntryOk + " download...ok\r\n verify...failed\r\n" +
                                 kUpdateFailed);
    EXPECT_TRUE(run.installed.empty());
    EXPECT_EQ(f.program.Read("sub/b.bin"), "old");
    // The old file is untouched and no staging folder remains.
    EXPECT_EQ(FolderContents(f.program.Root()), (std::vector<std::string>{"sub", "sub/b.bin"}));
}

// Routes <prefix>/r0, /r1, ... each redirecting as hops says: to <prefix>/r<n>, or with -1 to
// final; the second of a hop is the scheme ("" = "http://").
using Hops = std::vector<std::pair<int, std::string>>;
// Hop i becomes route prefix/r<i> with status 302 and a Location of scheme, host and target; a
// negative hop targets final. Every hop names the same host, so the whole chain stays on the test
// server.
std::vector<HttpRoute> Redirects(const std::string& host, const std::string& prefix, const Hops& hops,
                                 const std::string& final) {
    std::vector<HttpRoute> routes;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const auto& [to, scheme] = hops[i];
        const std::string target = to < 0 ? final : prefix + "/r" + std::to_string(to);
        routes.push_back({.path = prefix + "/r" + std::to_string(i),
                          .status = 302,
                          .headers = {"Location: " + (scheme.empty() ? "http://" : scheme) + host + target}});
    }
    return routes;
}

// Five redirects reach the list. A sixth, a cycle, the same location under another scheme, a
// Location without "://" and a redirect to itself all fail, each with its reason in the diagnostic
// log.
TEST(PatchSteps, ListRedirectsAreBounded) {
    struct Case {
        const char* name;
        Hops hops;  // /r<i> redirects to hops[i]
        bool ok;
        std::string why;  // the diagnostic line of a refusal
    } cases[] = {
        {"five redirects", {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {-1, ""}}, true, ""},
        {"six redirects", {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {-1, ""}}, false, "too many redirects"},
        {"a cycle of three", {{1, ""}, {2, ""}, {0, ""}}, false, "too many redirects"},
        {"the same location by another scheme", {{1, ""}, {1, "ftp://"}}, false, "a redirect to the same location"},
        {"a location without a scheme", {{-1, "/"}}, false, "a redirect without \"://\""},
        {"a redirect to itself", {{0, ""}}, false, "a redirect to the same location"},
    };
    // The routes name the server's own location: it listens on a port chosen before it starts.
    const std::uint16_t port = HttpTestServer::ClosedPort();
    // Written into every Location header, so the server must later listen on exactly this port.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<HttpRoute> routes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (HttpRoute& r : Redirects(host, "/c" + std::to_string(i), cases[i].hops, kPatchListPath))
            routes.push_back(std::move(r));
    }
    TempDir served;
    HttpTestServer server(routes, served.Root(), port);
    ASSERT_TRUE(server.Ok()) << server.Error();
    const auto key = *qvtools::GenerateEd25519Key();
    std::string error;
    // Version 3 at the default list path, which is where the last hop of each chain points.
    ASSERT_TRUE(qvtools::WriteUpdateFolder({3, host, {{"a.txt", "text"}}}, key.privatePem, served.Root(), &error));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TempDir program;
        PatchStepsConfig config;
        config.folder = program.Root();
        config.listLocation = host + "/c" + std::to_string(i) + "/r0";
        config.keyConfigured = true;
        config.publicKeyPem = key.publicPem;
        // A capture per case, so each case's diagnostics are checked alone.
        const LogCapture log;
        const UpdateRun run = RunUpdate(config);
        EXPECT_EQ(run.state.failed, !cases[i].ok) << run.state.log;
        // A successful run saves version 3; a failed run leaves the settings version at 0.
        EXPECT_EQ(run.version, cases[i].ok ? 3 : 0);
        if (!cases[i].ok) {
            // The diagnostic names a location in the case's chain, followed by the reason.
            EXPECT_NE(log.Text().find("updater: patch list " + host + "/c" + std::to_string(i) + "/r"),
                      std::string::npos)
                << log.Text();
            EXPECT_NE(log.Text().find(": " + cases[i].why + "\n"), std::string::npos) << log.Text();
        }
    }
}

// One entry per case, listed by hand; the program folder holds an old "a.txt".
TEST(PatchSteps, DownloadChecksAndEntryRedirects) {
    const std::string data = "new contents";
    // Md5Hex's digest turned to lower case; the case shows that verify fails with it.
    std::string lower = Md5Hex(data);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The log tail of a download that fails without a line naming the reason.
    const std::string failed = " download...failed\r\n" + kUpdateFailed;
    struct Case {
        const char* name;
        std::string hash;    // empty: the right one
        std::int64_t size;   // -1: the right one
        bool empty;          // the server sends an empty file
        Hops hops;           // src is <prefix>/r0 when not empty
        std::string log;     // after kStarting
    } cases[] = {
        {"plain", "", -1, false, {}, kEntryOk + kComplete},
        {"an entry redirect", "", -1, false, {{-1, ""}}, kEntryOk + kComplete},
        {"lower-case digest", lower, -1, false, {}, " download...ok\r\n verify...failed\r\n" + kUpdateFailed},
        {"an empty file of size 0", Md5Hex(""), 0, true, {}, failed},
        {"longer than listed", "", 5, false, {},
         " download...failed\r\nThe file could not be downloaded: a malformed or oversized response\r\n" +
             kUpdateFailed},
        {"shorter than listed", "", 100, false, {}, failed},
        {"six entry redirects", "", -1, false, {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {-1, ""}}, failed},
        {"a redirect to itself", "", -1, false, {{0, ""}}, failed},
    };
    const std::uint16_t port = HttpTestServer::ClosedPort();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<HttpRoute> routes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string prefix = "/c" + std::to_string(i);
        for (HttpRoute& r : Redirects(host, prefix, c.hops, prefix + "/file")) routes.push_back(std::move(r));
        // The chain's final target; the empty-file case serves an empty body.
        routes.push_back({.path = prefix + "/file", .body = c.empty ? "" : data});
        const std::string src = host + prefix + (c.hops.empty() ? "/file" : "/r0");
        // A size of -1 is replaced by data.size(), 12. The "longer than listed" case lists 5, so
        // its 12 bytes exceed the listed size, while 100 leaves the download short.
        const std::string list = R"({"version": 4, "files": [{"src": ")" + src + R"(", "dst": "a.txt", "hash": ")" +
                                 (c.hash.empty() ? Md5Hex(data) : c.hash) + R"(", "size": )" +
                                 std::to_string(c.size < 0 ? data.size() : c.size) + R"(, "compress": false}]})";
        routes.push_back({.path = prefix + kPatchListPath, .body = list});
    }
    // No root, so only the listed routes are served.
    HttpTestServer server(routes, {}, port);
    ASSERT_TRUE(server.Ok()) << server.Error();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TempDir program;
        program.Write("a.txt", "old");
        PatchStepsConfig config;
        config.folder = program.Root();
        config.listLocation = host + "/c" + std::to_string(i) + kPatchListPath;
        // No key is configured, so every case logs the not-authenticated line before the rest.
        const UpdateRun run = RunUpdate(config);
        EXPECT_EQ(run.state.log, kFetching + kNotAuthenticated + kAvailable + kStarting + cases[i].log);
        EXPECT_EQ(program.Read("a.txt"), "old");
        EXPECT_EQ(FolderContents(program.Root()), std::vector<std::string>{"a.txt"});
    }
}

// Five unsafe dst forms without hash or size are skipped with one log line each, the control byte
// shown as "?". The backslash dst of the one valid element becomes sub/ok.txt.
TEST(PatchSteps, UnsafeDstFormsArePassedOverAndNothingLeavesTheStagingFolder) {
    Fixture f;
    const std::string list = std::string(R"({"version": 2, "files": [)") +
                             R"({"src": "x/y", "dst": "../escape.txt"},)" +
                             R"({"src": "x/y", "dst": "/tmp/abs.txt"},)" +
                             R"({"src": "x/y", "dst": "a/../b"},)" +
                             R"({"src": "x/y", "dst": ""},)" +
                             R"({"src": "x/y", "dst": "ctl\u0007.txt"},)" +
                             R"({"src": ")" + f.Host() + R"(/file", "dst": "sub\\ok.txt", "hash": ")" + Md5Hex("ok") +
                             R"(", "size": 2, "compress": false}]})";
    f.served.Write("patch/qavrin/patch.txt", list);
    f.served.Write("file", "ok");
    const UpdateRun run = RunUpdate(f.Config(false));
    const std::string passed = "不正なファイル名を飛ばしました: ";
    EXPECT_EQ(run.state.log, kFetching + kNotAuthenticated + passed + "../escape.txt\r\n" + passed + "/tmp/abs.txt\r\n" +
                                 passed + "a/../b\r\n" + passed + "\r\n" + passed + "ctl?.txt\r\n" + kAvailable +
                                 kStarting + kEntryOk + kComplete);
    const std::vector<std::pair<std::string, std::string>> expected{{"sub/ok.txt", "ok"}};
    EXPECT_EQ(run.installed, expected);
    EXPECT_TRUE(FolderContents(f.program.Root()).empty());
    // Checks the program folder's parent for the file a "../" dst would have made.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.program.Root()).parent_path() / "escape.txt"));
}

}  // namespace
}  // namespace updater
