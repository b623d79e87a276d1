// The HTTP client against the scriptable test server: request bytes, responses, limits,
// timeouts, chaining and Stop.
#include "updater/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "updater/tests/http_client_fixture.h"

namespace qvtest {
namespace {

using updater::HttpClient;
using updater::HTTPResponseData;
using Mode = HttpRoute::Mode;

// A Get through a fresh client; the client is gone (its worker joined) before this returns,
// so the completion count is final.
struct GetOutcome {
    // Set from Get's return value; when it is false no completion is awaited, so result keeps its
    // initial status -2, the same value HttpOutcome::Wait gives when no completion arrives within
    // 20 s.
    bool started = false;
    HTTPResponseData result{-2, "", 0};
    std::string body;
    std::size_t completions = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
};

// The client lives in an inner block, so its destructor runs before the stream, the completion
// count and the progress calls are read; a second completion or a late progress call would
// therefore still show up in the returned outcome.
GetOutcome Get(const std::string& location, updater::HttpTimeouts timeouts = ShortTimeouts()) {
    GetOutcome out;
    HttpOutcome outcome;
    std::ostringstream body;
    {
        HttpClient client(timeouts);
        client.SetProgress(outcome.Progress());
        out.started = client.Get(body, location, outcome.Completion());
        // Wait is called only when Get accepted the exchange; otherwise it would block the full 20
        // s for a completion that can never come.
        if (out.started) out.result = outcome.Wait();
    }
    out.body = body.str();
    out.completions = outcome.Completions();
    out.progress = outcome.ProgressCalls();
    return out;
}

// Besides the request text, this checks the Get result: contentLength 1 is the length of the
// one-byte body "x", and the Location field is empty for a 200.
TEST(HttpClient, SendsExactlyTheRequestBytes) {
    HttpTestServer server({{.path = "/a/b.txt", .body = "x", .lingerMs = 200}});
    ASSERT_TRUE(server.Ok()) << server.Error();
    const GetOutcome got = Get(server.Location("/a/b.txt"));
    EXPECT_EQ(got.result, (HTTPResponseData{200, "", 1}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // The Host value is the host and port exactly as written in the location, and the request
    // carries only Host and User-Agent, ended by the blank line.
    EXPECT_EQ(requests[0],
              "GET /a/b.txt HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: ZQ-UPDATER Version/1.0.1\r\n\r\n");
}

// Each row is fetched through its own client; the expected result is compared field by field, and
// the body is what reached the stream.
TEST(HttpClient, DeliversResponsesAsTheServerSendsThem) {
    const std::string kilo(1024, 'k');
    HttpTestServer server({
        {.path = "/moved",
         .statusLine = "HTTP/1.1 302 Found",
         .headers = {"Location: http://mirror.example.com/patch.txt"},
         .body = "see there"},
        {.path = "/kilo", .body = kilo},
        {.path = "/lower", .headers = {"content-length: 1024"}, .length = false, .body = kilo},
        {.path = "/together", .body = "body with the head", .mode = Mode::WithHeaders},
        {.path = "/dripped", .body = "one byte at a time", .mode = Mode::Drip, .dripMs = 1},
        {.path = "/missing", .status = 404, .body = "not here"},
    });
    ASSERT_TRUE(server.Ok()) << server.Error();
    struct Row {
        const char* path;
        HTTPResponseData want;
        std::string body;
    };
    // The 302 and 404 rows report the Location value and the announced lengths (9 for "see there",
    // 8 for "not here"), but their bodies never reach the stream. /lower's lower-case header name
    // is ignored, so its length is 0.
    const Row rows[] = {
        {"/moved", {302, "http://mirror.example.com/patch.txt", 9}, ""},
        {"/kilo", {200, "", 1024}, kilo},
        {"/lower", {200, "", 0}, kilo},  // not recognised: read to the end, without progress
        {"/together", {200, "", 18}, "body with the head"},
        {"/dripped", {200, "", 18}, "one byte at a time"},
        {"/missing", {404, "", 8}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const GetOutcome got = Get(server.Location(row.path));
        ASSERT_TRUE(got.started);
        EXPECT_EQ(got.result, row.want);
        EXPECT_EQ(got.body, row.body);
        EXPECT_EQ(got.completions, 1u);
        // A contentLength of 0 means no length was recognised, and then no progress call may
        // happen; rows with a length are not checked for progress here.
        if (row.want.contentLength == 0) {
            EXPECT_TRUE(got.progress.empty());
        }
    }
}

// Each route breaks the response in its own way, at the socket level, in the head, in
// Content-Length, or by size; all must end in one completion with status -1.
TEST(HttpClient, EveryBrokenOrOversizedResponseEndsWithMinusOne) {
    HttpTestServer server({
        {.path = "/cut", .body = "never", .mode = Mode::CloseBeforeBlank},
        {.path = "/short-status", .statusLine = "HTTP/1.0 20 OK"},
        {.path = "/signed-status", .statusLine = "HTTP/1.0 +200 OK"},
        {.path = "/two-lengths", .headers = {"Content-Length: 3", "Content-Length: 4"}, .body = "abc"},
        {.path = "/junk-length", .headers = {"Content-Length: 3abc"}, .body = "abc"},
        {.path = "/longer", .headers = {"Content-Length: 3"}, .body = "abcdef"},
        {.path = "/shorter", .headers = {"Content-Length: 9"}, .body = "abcdef"},
        {.path = "/big-head", .headers = {"X-Big: " + std::string(17 * 1024, 'h')}, .body = "b"},
        {.path = "/endless-head", .mode = Mode::EndlessHeader},
        {.path = "/big-list", .bodySize = 2 * 1024 * 1024},
        {.path = "/big-list-unannounced", .length = false, .bodySize = 2 * 1024 * 1024},
    });
    ASSERT_TRUE(server.Ok()) << server.Error();
    for (const char* path :
         {"/cut", "/short-status", "/signed-status", "/two-lengths", "/junk-length", "/longer", "/shorter",
          "/big-head", "/endless-head", "/big-list", "/big-list-unannounced"}) {
        SCOPED_TRACE(path);
        const GetOutcome got = Get(server.Location(path));
        ASSERT_TRUE(got.started);
        // Copying got.result.failure into the expected value leaves the cause text out of the
        // comparison, since it differs by route; the next line only requires that it is not empty.
        EXPECT_EQ(got.result, (HTTPResponseData{-1, "", 0, got.result.failure}));
        EXPECT_FALSE(got.result.failure.empty());
        EXPECT_EQ(got.completions, 1u);
        // A failed exchange may leave part of the body in the stream, but never more than
        // kMaxGetBodyBytes, even for the 2 MiB routes.
        EXPECT_LE(got.body.size(), HttpClient::kMaxGetBodyBytes);
    }
}

// Each of these is refused by Get itself, returning false: no host, a port that is 0, above 65535,
// not decimal or empty, no host before the path, or a host lookup that fails.
TEST(HttpClient, RefusesToStartOnMalformedLocations) {
    HttpOutcome outcome;
    {
        HttpClient client(ShortTimeouts());
        std::ostringstream body;
        for (const char* location : {"127.0.0.1", "127.0.0.1:0/x", "127.0.0.1:70000/x", "127.0.0.1:abc/x",
                                     "127.0.0.1:/x", "/x", "no-such-host.invalid/x"}) {
            EXPECT_FALSE(client.Get(body, location, outcome.Completion())) << location;
        }
    }
    // Read after the client is destroyed, so a completion arriving late for a refused start would
    // still be counted.
    EXPECT_EQ(outcome.Completions(), 0u);
}

// Each row shortens one limit and leaves the others at ShortTimeouts values, so the failure text
// shows which limit ended the exchange.
TEST(HttpClient, SilentRefusedAndSlowServersEndWithMinusOneAndTheCause) {
    HttpTestServer server({
        {.path = "/stall", .mode = Mode::Stall},
        {.path = "/slow", .bodySize = 4096, .mode = Mode::Drip, .dripMs = 20},
        // A byte every 50 ms: never silent for long, but far below the low speed.
        {.path = "/trickle", .bodySize = 4096, .mode = Mode::Drip, .dripMs = 50},
        {.path = "/missing", .status = 404, .body = "not here"},
    });
    ASSERT_TRUE(server.Ok()) << server.Error();
    updater::HttpTimeouts shortIdle = ShortTimeouts();
    shortIdle.idleMs = 200;
    updater::HttpTimeouts shortTotal = ShortTimeouts();
    shortTotal.totalMs = 300;
    updater::HttpTimeouts shortConnect = ShortTimeouts();
    shortConnect.connectMs = 200;
    updater::HttpTimeouts shortLowSpeed = ShortTimeouts();
    shortLowSpeed.lowSpeedMs = 400;
    // Used by the "connect never answered" row, together with a 200 ms connect timeout.
    HangingPort hanging;
    ASSERT_NE(hanging.Port(), 0);
    struct Row {
        const char* name;
        std::string location;
        updater::HttpTimeouts timeouts;
        std::string failure;
    };
    const Row rows[] = {
        {"silent", server.Location("/stall"), shortIdle, "timed out: the server went silent"},
        {"refused", "127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/x", ShortTimeouts(),
         "connection refused"},
        {"too slow in total", server.Location("/slow"), shortTotal, "timed out: the exchange took too long"},
        {"connect never answered", "127.0.0.1:" + std::to_string(hanging.Port()) + "/x", shortConnect,
         "timed out: no connection"},
        {"trickling below the low speed", server.Location("/trickle"), shortLowSpeed,
         "timed out: the server sends too slowly"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        const GetOutcome got = Get(row.location, row.timeouts);
        EXPECT_EQ(got.result, (HTTPResponseData{-1, "", 0, row.failure}));
        EXPECT_EQ(got.completions, 1u);
        // Every case must end in well under 10 s, which is below both the 15 s total of
        // ShortTimeouts and the 20 s that HttpOutcome waits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // A server that answers carries no failure; one that cannot be found says so at the start.
    EXPECT_EQ(Get(server.Location("/missing")).result, (HTTPResponseData{404, "", 8}));
    HttpClient client(ShortTimeouts());
    std::ostringstream body;
    std::string why;
    // The fourth argument receives the reason when Get refuses to start. The lookup fails before
    // any exchange begins, so the empty completion is never called.
    EXPECT_FALSE(client.Get(body, "no-such-host.invalid/x", [](const HTTPResponseData&) {}, &why));
    EXPECT_EQ(why, "no such host");
}

// Download writes to the descriptor and enforces a byte limit: it fails when the announced length
// exceeds the limit, when an unannounced body grows past it, or when more arrives than was
// announced. /file's 9-byte body equals its limit of 9, so that row shows a body exactly at the
// limit is accepted.
TEST(HttpClient, DownloadsIntoTheFileWithinItsLimit) {
    TempDir dir;
    HttpTestServer server({
        {.path = "/file", .body = "file body", .mode = Mode::WithHeaders},
        {.path = "/announced-too-big", .bodySize = 100},
        {.path = "/too-big", .length = false, .bodySize = 100 * 1024},
        {.path = "/more-than-announced", .headers = {"Content-Length: 60"}, .bodySize = 100 * 1024},
    });
    ASSERT_TRUE(server.Ok()) << server.Error();
    struct Row {
        const char* path;
        std::uint32_t limit;
        std::int32_t status;
    };
    for (const Row& row : {Row{"/file", 9, 200}, Row{"/announced-too-big", 60, -1}, Row{"/too-big", 60, -1},
                           Row{"/more-than-announced", 60, -1}}) {
        SCOPED_TRACE(row.path);
        HttpOutcome outcome;
        {
            HttpClient client(ShortTimeouts());
            ASSERT_TRUE(client.Download(server.Location(row.path), OpenDownload(dir, "out"), row.limit,
                                        outcome.Completion()));
            EXPECT_EQ(outcome.Wait().status, row.status);
        }
        EXPECT_EQ(outcome.Completions(), 1u);
        // Every row writes to the same "out"; OpenDownload truncates it, so each read sees only
        // that row's bytes.
        const std::string file = dir.Read("out");
        if (row.status == 200) {
            EXPECT_EQ(file, "file body");
        }
        // Even a failed download leaves no more bytes in the file than its limit.
        EXPECT_LE(file.size(), row.limit);
    }
}

// The 300 bytes arrive 7 at a time, so more than one progress call is expected. Each call carries
// the announced 300, and received strictly rises to 300.
TEST(HttpClient, ReportsProgressUpToTheAnnouncedLength) {
    TempDir dir;
    HttpTestServer server(
        {{.path = "/drip", .bodySize = 300, .mode = Mode::Drip, .dripBytes = 7, .dripMs = 1}});
    ASSERT_TRUE(server.Ok()) << server.Error();
    HttpOutcome outcome;
    {
        HttpClient client(ShortTimeouts());
        client.SetProgress(outcome.Progress());
        ASSERT_TRUE(
            client.Download(server.Location("/drip"), OpenDownload(dir, "out"), 300, outcome.Completion()));
        EXPECT_EQ(outcome.Wait(), (HTTPResponseData{200, "", 300}));
    }
    const auto calls = outcome.ProgressCalls();
    ASSERT_GT(calls.size(), 1u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, 300u);
        if (i > 0) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, 300u);
    EXPECT_EQ(dir.Read("out").size(), 300u);
}

// The first completion runs on the client's worker and starts the second exchange on the same
// client. That Get must be accepted, which means the first exchange already counts as finished by
// the time its completion runs.
TEST(HttpClient, ChainsExchangesFromCompletions) {
    HttpTestServer server(
        {{.path = "/1", .body = "one"}, {.path = "/2", .body = "two"}, {.path = "/3", .body = "three"}});
    ASSERT_TRUE(server.Ok()) << server.Error();
    HttpClient client(ShortTimeouts());
    std::ostringstream first, second, third;
    HttpOutcome done2, done3;
    bool secondStarted = false;
    // The first completion starts the second exchange on the worker.
    ASSERT_TRUE(client.Get(first, server.Location("/1"), [&](const HTTPResponseData& r) {
        EXPECT_EQ(r.status, 200);
        secondStarted = client.Get(second, server.Location("/2"), done2.Completion());
    }));
    EXPECT_EQ(done2.Wait().status, 200);
    EXPECT_TRUE(secondStarted);
    // The next one from this thread, once the previous has called back.
    ASSERT_TRUE(client.Get(third, server.Location("/3"), done3.Completion()));
    EXPECT_EQ(done3.Wait().status, 200);
    // The three streams together hold each body once and in order, and the server saw exactly
    // three requests, so no exchange was repeated.
    EXPECT_EQ(first.str() + second.str() + third.str(), "onetwothree");
    EXPECT_EQ(server.Requests().size(), 3u);
}

// While /stall is still open, a second Get is refused with false and its completion is never
// called; Stop then ends the stalled exchange.
TEST(HttpClient, OneExchangeAtATime) {
    HttpTestServer server({{.path = "/stall", .mode = Mode::Stall}, {.path = "/x", .body = "x"}});
    ASSERT_TRUE(server.Ok()) << server.Error();
    HttpOutcome outcome, refused;
    HttpClient client(ShortTimeouts());
    std::ostringstream a, b;
    ASSERT_TRUE(client.Get(a, server.Location("/stall"), outcome.Completion()));
    EXPECT_FALSE(client.Get(b, server.Location("/x"), refused.Completion()));
    client.Stop();
    EXPECT_EQ(refused.Completions(), 0u);
}

TEST(HttpClient, StopDuringADownloadReturnsPromptlyAndCallsNothingAfter) {
    TempDir dir;
    HttpTestServer server(
        {{.path = "/drip", .bodySize = 100'000, .mode = Mode::Drip, .dripBytes = 16, .dripMs = 10}});
    ASSERT_TRUE(server.Ok()) << server.Error();
    HttpOutcome outcome;
    HttpClient client(ShortTimeouts());
    client.SetProgress(outcome.Progress());
    ASSERT_TRUE(
        client.Download(server.Location("/drip"), OpenDownload(dir, "out"), 100'000, outcome.Completion()));
    // Waiting for three progress calls means Stop lands in the middle of the 100 000-byte body,
    // not before it starts.
    ASSERT_TRUE(outcome.WaitForProgress(3));
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    // Stop must return in under 1 s although the server is still dripping data.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const std::size_t progressAtStop = outcome.ProgressCalls().size();
    // 100 ms is ten of the server's 10 ms drip intervals, so an exchange still running would have
    // added progress calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(outcome.ProgressCalls().size(), progressAtStop);
    EXPECT_EQ(outcome.Completions(), 0u);
    std::ostringstream body;
    // After Stop, the client refuses every new exchange.
    EXPECT_FALSE(client.Get(body, server.Location("/drip"), outcome.Completion()));
}

}  // namespace
}  // namespace qvtest
