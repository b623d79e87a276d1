// The recorder's frame operations from another thread (as network play calls them) while the game
// thread plays one stream and records another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/input_sound/input_recorder.h"
#include "engine/input_sound/tests/input_fixture.h"

namespace ZQ4 {
namespace {

TEST(InputRecorderThreads, FramesFlowWhileTheGameThreadPlaysAndRecords) {
    constexpr int kFrames = 3000;
    auto fake = std::make_shared<qvtest::FakeInput>();
    fake->keys = {205};  // right
    auto makeDevice = [&fake] {
        auto d = std::make_shared<InputDevice>();
        d->SetInputShared(fake);
        d->SetAssign(INPUTDEVICEASSIGN::KeyboardDefault());
        return d;
    };
    auto player = makeDevice();
    auto recorded = makeDevice();
    auto recorder = std::make_shared<InputRecorder>();
    recorder->SetDevice(0, player);
    recorder->SetDevice(1, recorded);
    recorder->BeginPlay(0);
    recorder->BeginRecord(1);

    std::atomic<bool> stop{false};
    std::vector<std::uint16_t> seen;  // the peer's until it is joined
    std::atomic<int> got{0};
    std::thread peer([&] {
        std::vector<std::uint16_t> buffer(64);
        int sent = 0;
        while (!stop && (sent < kFrames || static_cast<int>(seen.size()) < kFrames)) {
            if (sent < kFrames) recorder->AppendFrame(0, 0x0012), ++sent;
            const auto from = static_cast<std::uint32_t>(seen.size());
            const std::uint32_t n = recorder->GetFrames(1, buffer.data(), from, from + 64);
            seen.insert(seen.end(), buffer.begin(), buffer.begin() + n);
            got = static_cast<int>(seen.size());
            recorder->IsFinished(0);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player->x < kFrames && std::chrono::steady_clock::now() < deadline) {
        player->Update();
        recorded->Update();
    }
    // Let the peer read what was recorded last.
    while (got < kFrames && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    peer.join();

    EXPECT_EQ(player->x, kFrames);  // every word sent was played, once
    EXPECT_EQ(player->b[0], kFrames);
    ASSERT_GE(seen.size(), static_cast<std::size_t>(kFrames));
    for (std::uint16_t w : seen) ASSERT_EQ(w, 0x0002);
    recorder->Clear();
}

}  // namespace
}  // namespace ZQ4
