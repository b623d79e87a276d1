/*
 * Checks WindowTaskQueue first on one thread, where a task's own posts wait for the next
 * RunPending, then with four posting threads and one consumer. In that second case every task must
 * run once, in each poster's order, and each Post must call the wake callback once.
 */
#include "platform/window/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(WindowTaskQueue, RunsInPostingOrderAndDefersTasksPostedByTasks) {
    int wakes = 0;
    WindowTaskQueue queue([&] { ++wakes; });
    std::vector<int> log;
    queue.Post([&] { log.push_back(1); });
    queue.Post([&] {
        log.push_back(2);
        queue.Post([&] { log.push_back(4); });
    });
    queue.Post([&] { log.push_back(3); });
    // The wake callback ran once per Post, before anything ran.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(queue.RunPending(), 3);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    // Task 4, posted while the first batch ran, is still queued.
    EXPECT_FALSE(queue.Empty());
    EXPECT_EQ(queue.RunPending(), 1);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(queue.Empty());
}

// Posters never wait for the consumer; each poster's tasks keep their order.
TEST(WindowTaskQueue, ManyPostersOneConsumer) {
    std::atomic<int> wakes{0};
    WindowTaskQueue queue([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<int> last(kThreads, -1);
    bool ordered = true;
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                queue.Post([&, t, i] {
                    if (last[t] != i - 1) ordered = false;
                    last[t] = i;
                });
            }
            done.fetch_add(1);
        });
    }
    // Drain until every poster has finished and the queue looks empty; the join and the last
    // RunPending collect anything left.
    int ran = 0;
    while (done.load() < kThreads || !queue.Empty()) ran += queue.RunPending();
    for (auto& p : posters) p.join();
    ran += queue.RunPending();
    EXPECT_EQ(ran, kThreads * kEach);
    EXPECT_TRUE(ordered);
    // Four threads of 2000 posts each give 8000 wakes.
    EXPECT_EQ(wakes.load(), kThreads * kEach);
}

}  // namespace
}  // namespace platform
