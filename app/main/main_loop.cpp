/*
 * Drives the game thread until quitRequested is set. Each pass runs beginPass, then update and
 * render, then sleeps to a deadline counted from the pass start. Once a second, fps takes the
 * presented-frame count. At half rate a pass runs two updates and one render and lasts about 33.3
 * ms.
 */
#include "app/main/main_loop.h"

namespace qavrin {

namespace {

void FrameStep(AppState& state, platform::IClock& clock, const LoopSteps& steps) {
    if (steps.update) steps.update();
    // The exchange clears a one-shot skip request, so only this step sleeps 8 ms instead of
    // drawing and counts no frame.
    if (state.skipRender.exchange(false)) {
        clock.SleepForMs(kSkipRenderSleepMs);
        return;
    }
    if (steps.render && steps.render()) ++state.presentedFrames;
}

}  // namespace

void RunMainLoop(AppState& state, platform::IClock& clock, const LoopSteps& steps) {
    std::uint64_t nextSecondMs = clock.NowNs() / 1000000u + 1000u;
    while (!state.quitRequested.load()) {
        // After a stall each of the following passes closes one second.
        if (nextSecondMs < clock.NowNs() / 1000000u) {
            state.fps = state.presentedFrames;
            state.presentedFrames = 0;
            nextSecondMs += 1000u;
        }
        if (steps.beginPass) steps.beginPass();
        const std::uint64_t t0 = clock.NowNs();
        if (state.halfRate.load()) {
            if (steps.update) steps.update();
            clock.SleepUntilNs(t0 + kHalfRateUpdateNs);
            FrameStep(state, clock, steps);
            clock.SleepUntilNs(t0 + kHalfRateFrameNs);
        } else {
            FrameStep(state, clock, steps);
            // With vertical sync Present does the waiting.
            if (!state.vsyncActive.load()) clock.SleepUntilNs(t0 + kPassNs);
        }
    }
}

}  // namespace qavrin
