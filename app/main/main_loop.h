// The game thread's loop: one update step and one render step per pass, paced by vertical sync
// or by a 16 ms period of its own (half rate: two updates per drawn frame), with the FPS count.
#pragma once
#include <functional>

#include "app/main/app_state.h"
#include "platform/clock/clock.h"

namespace qavrin {

struct LoopSteps {
    // Start of every pass: device commands queued by the window thread.
    std::function<void()> beginPass;
    std::function<void()> update;
    // False when nothing was drawn (the scene did not begin).
    std::function<bool()> render;
};

constexpr std::uint64_t kPassNs = 16000000;           // 16 ms, not 16.67
constexpr std::uint64_t kHalfRateUpdateNs = 16666666;
constexpr std::uint64_t kHalfRateFrameNs = 33333332;
constexpr std::uint32_t kSkipRenderSleepMs = 8;

// Runs passes until state.quitRequested. Deadlines are on the monotonic clock; a late pass is not
// made up.
void RunMainLoop(AppState& state, platform::IClock& clock, const LoopSteps& steps);

}  // namespace qavrin
