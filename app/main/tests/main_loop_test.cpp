/*
 * Tests RunMainLoop by driving it through a Harness whose update and render steps log their time
 * on a FakeClock and advance it by a set cost. Each test sets AppState flags (vsyncActive,
 * halfRate, skipRender) and compares the logged timeline, fps or presentedFrames with expected
 * values. The update step sets quitRequested after the requested number of updates, which ends the
 * loop.
 */
#include "app/main/main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qavrin {
namespace {

// The defaulted == lets EXPECT_EQ compare whole event vectors.
struct Event {
    char kind;  // 'u' update, 'r' render
    std::uint64_t ns;
    bool operator==(const Event&) const = default;
};

// Runs the loop until `updates` update steps happened; each step costs costNs on the fake clock.
struct Harness {
    AppState state;
    // Events subtract this start time, so logged times read from zero.
    platform::FakeClock clock{1000000000};
    std::vector<Event> events;
    std::uint64_t updateCostNs = 0;
    std::uint64_t renderCostNs = 0;
    bool renderOk = true;
    int updates = 0;
    // Gets the number of updates done before the current one, so 0 on the first.
    std::function<void(int)> onUpdate;

    void Run(int count) {
        LoopSteps steps;
        steps.update = [&] {
            events.push_back({'u', clock.NowNs() - 1000000000});
            clock.AdvanceNs(updateCostNs);
            if (onUpdate) onUpdate(updates);
            // The expected timelines show the render of this pass still runs after the last
            // update.
            if (++updates >= count) state.quitRequested = true;
        };
        steps.render = [&] {
            events.push_back({'r', clock.NowNs() - 1000000000});
            clock.AdvanceNs(renderCostNs);
            return renderOk;
        };
        RunMainLoop(state, clock, steps);
    }
};

constexpr std::uint64_t kMs = 1000000;

TEST(MainLoop, PacesSixteenMillisecondsWithoutVSync) {
    Harness h;
    h.state.vsyncActive = false;
    h.updateCostNs = 3 * kMs;
    h.Run(3);
    // Each pass starts 16 ms after the previous one began: the update's 3 ms cost is absorbed, so
    // the second update is at 16, not 19.
    std::vector<Event> want{{'u', 0}, {'r', 3 * kMs}, {'u', 16 * kMs}, {'r', 19 * kMs}, {'u', 32 * kMs}, {'r', 35 * kMs}};
    EXPECT_EQ(h.events, want);
}

TEST(MainLoop, VSyncLeavesTheWaitingToPresent) {
    Harness h;
    h.state.vsyncActive = true;
    h.renderCostNs = 5 * kMs;
    h.Run(3);
    std::vector<Event> want{{'u', 0}, {'r', 0}, {'u', 5 * kMs}, {'r', 5 * kMs}, {'u', 10 * kMs}, {'r', 10 * kMs}};
    EXPECT_EQ(h.events, want);
}

TEST(MainLoop, HalfRateUpdatesTwicePerDrawnFrame) {
    Harness h;
    h.state.vsyncActive = false;
    h.state.halfRate = true;
    h.Run(4);
    // Each pass is 16666666 ns after the last: 2 × 16666666 = 33333332, and the render follows
    // every second update.
    std::vector<Event> want{{'u', 0},        {'u', 16666666}, {'r', 16666666},
                            {'u', 33333332}, {'u', 49999998}, {'r', 49999998}};
    EXPECT_EQ(h.events, want);
}

TEST(MainLoop, LatePassIsNotMadeUp) {
    Harness h;
    h.state.vsyncActive = false;
    h.onUpdate = [&](int n) {
        // The first update costs 40 ms, so the next pass starts at 40 and the one after at 40 + 16
        // = 56.
        if (n == 0) h.clock.AdvanceNs(40 * kMs);
    };
    h.Run(3);
    ASSERT_EQ(h.events.size(), 6u);
    EXPECT_EQ(h.events[2].ns, 40 * kMs);  // at once, no catching up
    EXPECT_EQ(h.events[4].ns, 56 * kMs);
}

TEST(MainLoop, SkipRenderSleepsOnePassAndIsNotCounted) {
    Harness h;
    h.state.vsyncActive = true;
    h.onUpdate = [&](int n) {
        if (n == 1) {
            h.state.skipRender = true;
            h.state.skipRender = true;  // twice in one step: still one pass
        }
    };
    h.Run(3);
    // The second update, at 0, skips its render; the next pass then waits 8 ms, and only the two
    // real renders count.
    std::vector<Event> want{{'u', 0}, {'r', 0}, {'u', 0}, {'u', 8 * kMs}, {'r', 8 * kMs}};
    EXPECT_EQ(h.events, want);
    EXPECT_EQ(h.state.presentedFrames, 2);
}

TEST(MainLoop, FpsCountsPresentedFramesOfTheLastSecond) {
    Harness h;
    h.state.vsyncActive = false;
    int fpsAtStart = -1;
    std::vector<int> fpsSeen;
    h.onUpdate = [&](int n) {
        if (n == 0) fpsAtStart = h.state.fps;
        fpsSeen.push_back(h.state.fps);
    };
    h.renderOk = true;
    h.Run(130);
    EXPECT_EQ(fpsAtStart, 0);
    // 16 ms passes: 63 frames are presented within the first second (0 .. 992 ms).
    EXPECT_EQ(fpsSeen[64], 63);
    // Failed scenes are not counted.
    Harness failing;
    failing.state.vsyncActive = false;
    failing.renderOk = false;
    int last = -1;
    failing.onUpdate = [&](int) { last = failing.state.fps; };
    failing.Run(70);
    EXPECT_EQ(last, 0);
}

}  // namespace
}  // namespace qavrin
