// The HTTP client's threads: exchanges started from a caller while completions run on the worker,
// progress set from another thread meanwhile, and Stop from a third thread during a download.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "updater/http_client.h"
#include "updater/tests/http_client_fixture.h"

namespace qvtest {
namespace {

using updater::HttpClient;
using updater::HTTPResponseData;

TEST(HttpClientThreads, ExchangesProgressAndStop) {
    TempDir dir;
    HttpTestServer server({
        {.path = "/small", .body = "small body", .mode = HttpRoute::Mode::Drip, .dripBytes = 3, .dripMs = 0},
        {.path = "/endless",
         .bodySize = 1'000'000,
         .mode = HttpRoute::Mode::Drip,
         .dripBytes = 64,
         .dripMs = 2},
    });
    ASSERT_TRUE(server.Ok()) << server.Error();
    HttpClient client(ShortTimeouts());
    std::atomic<bool> swapping{true};
    std::atomic<bool> installed{false};
    std::atomic<int> progressCalls{0};
    std::thread setter([&] {
        while (swapping.load()) {
            client.SetProgress([&](std::uint32_t, std::uint32_t) { progressCalls.fetch_add(1); });
            installed = true;
            std::this_thread::yield();
        }
    });
    // Every exchange then starts with a progress callback, whichever of the swapped ones it takes.
    while (!installed.load()) std::this_thread::yield();

    // Each completion hands over to this thread, which starts the next exchange at once,
    // while the worker is still finishing the completion.
    for (int i = 0; i < 12; ++i) {
        HttpOutcome outcome;
        const std::string name = "f" + std::to_string(i);
        EXPECT_TRUE(
            client.Download(server.Location("/small"), OpenDownload(dir, name), 100, outcome.Completion()));
        EXPECT_EQ(outcome.Wait(), (HTTPResponseData{200, "", 10}));
        EXPECT_EQ(dir.Read(name), "small body");
    }
    swapping.store(false);
    setter.join();
    EXPECT_GT(progressCalls.load(), 0);

    HttpOutcome last;
    client.SetProgress(last.Progress());
    ASSERT_TRUE(client.Download(server.Location("/endless"), OpenDownload(dir, "last"), 1'000'000,
                                last.Completion()));
    ASSERT_TRUE(last.WaitForProgress(2));
    std::thread stopper([&] { client.Stop(); });
    stopper.join();
    const std::size_t calls = last.ProgressCalls().size();
    EXPECT_EQ(last.Completions(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(last.ProgressCalls().size(), calls);
}

}  // namespace
}  // namespace qvtest
