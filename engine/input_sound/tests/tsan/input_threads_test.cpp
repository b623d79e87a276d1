// The input service across its three threads: the window thread feeds events, the engine's tick
// polls and publishes, the game thread takes a snapshot per step and reads it.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/system.h"
#include "engine/input_sound/input_device.h"
#include "engine/input_sound/input_service.h"

namespace ZQ4 {
namespace {

TEST(InputThreads, EventsTicksAndReads) {
    auto devices = std::make_shared<platform::InputDevices>();
    auto input = Input::Create(devices);
    ASSERT_TRUE(input->Init(nullptr, nullptr));
    auto system = Varnok::System::Create();
    system->SetInput(input);

    InputDevice keyboard;
    keyboard.SetInputShared(input);
    keyboard.SetAssign(INPUTDEVICEASSIGN::KeyboardDefault());

    constexpr int kMoves = 1500;
    std::atomic<bool> fed{false};
    std::atomic<int> steps{0};
    std::thread window([&] {
        for (int i = 0; i < kMoves; ++i) {
            // The second half waits for a step, so the moves reach more than one step however
            // the threads are scheduled.
            if (i == kMoves / 2)
                while (steps.load() == 0) std::this_thread::yield();
            devices->OnMouseMove(i, i, 1, 2);
            devices->OnKey(SDL_SCANCODE_RIGHT, (i / 7) % 2 == 0);
            if (i % 10 == 0) devices->OnMouseWheel(1);
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        fed = true;
    });

    long long dx = 0, dy = 0, wheel = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool done = fed.load();
        system->Update();
        ++steps;
        const MOUSESTATE* m = input->GetMouseState(nullptr);
        ASSERT_NE(m, nullptr);
        const MOUSESTATE first = *m;
        const bool right = input->IsKeyDown(0xCD);
        keyboard.Update();
        // Within a step every read gives the same answer.
        EXPECT_EQ(input->GetMouseState(nullptr)->lX, first.lX);
        EXPECT_EQ(input->IsKeyDown(0xCD), right);
        EXPECT_EQ(keyboard.x > 0, right);
        EXPECT_EQ(first.lY, 2 * first.lX);  // both halves of each move arrive together
        dx += first.lX;
        dy += first.lY;
        wheel += first.lZ;
        if (done && dx == kMoves) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    window.join();
    EXPECT_EQ(dx, kMoves);  // no movement lost or counted twice
    EXPECT_EQ(dy, 2 * kMoves);
    EXPECT_EQ(wheel, (kMoves + 9) / 10 * 120);
    EXPECT_GT(steps.load(), 1);
    system->Shutdown();
}

}  // namespace
}  // namespace ZQ4
