// The application state shared by start-up, the game thread's loop and the application script
// functions: the logical and back-buffer sizes, the letterbox, pacing flags and frame counters.
//
// Threads: the sizes and the letterbox are written by the window thread (Alt+Enter, focus loss)
// and by the game thread ("SetWindowMode"), both under renderMutex, which the render step also
// holds while it reads them. The flags that both threads touch are atomics; the counters belong
// to the game thread.
#pragma once
#include <atomic>
#include <mutex>

namespace qavrin {

struct AppState {
    static constexpr int kLogicalWidth = 1280;
    static constexpr int kLogicalHeight = 720;

    int logicalWidth = kLogicalWidth;
    int logicalHeight = kLogicalHeight;
    // Under renderMutex.
    int screenWidth = kLogicalWidth;
    int screenHeight = kLogicalHeight;
    float letterboxX = 0.0f;
    float letterboxY = 0.0f;

    std::atomic<bool> vsyncUsable{true};
    std::atomic<bool> vsyncActive{true};
    std::atomic<bool> halfRate{false};
    std::atomic<bool> skipRender{false};
    std::atomic<bool> quitRequested{false};

    // Game thread.
    int fps = 0;
    int presentedFrames = 0;
    int updateCount = 0;
    int printScreenHeld = 0;
    bool exitScreenshotTaken = false;  // --screenshot-at-exit: once

    std::mutex renderMutex;
};

// Display refresh rates at which presentation waits for vertical sync (Hz, inclusive).
constexpr bool IsVSyncRefreshRate(int hz) { return hz >= 59 && hz <= 61; }

}  // namespace qavrin
