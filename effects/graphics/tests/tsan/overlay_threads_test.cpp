// The debug overlay takes adds from any thread while the drawing thread runs and empties its list.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "effects/graphics/bramix.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"

namespace Kv {
namespace {

TEST(OverlayThreads, AddsFromThreadsWhileTheListRuns) {
    Bramix::StartBramix();  // no device: the draws fill arenas and stop there
    CreateGraphicsManagers();
    CreateDebugOverlay();
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t) {
        adders.emplace_back([t] {
            for (int i = 0; i < 1500; ++i) {
                if (t == 0) sPrim::Instance()->addLine(cPrimLine({}, {1, 0, 0}, Color(0xFFFFFFFFu), Color(0x80FFFFFFu)));
                if (t == 1) sPrint::Instance()->print("line %d\n", i);
                if (t == 2) sPrim::Instance()->addCircle(cPrimCircle({}, 1, Color(0xFFFFFFFFu), 8), 2);
            }
        });
    }
    for (int frame = 0; frame < 200; ++frame) RunDebugDrawList();
    for (std::thread& t : adders) t.join();
    RunDebugDrawList();
    EXPECT_EQ(sGraphics::Instance()->drawList.count(), 0u);
    EXPECT_EQ(sPrim::Instance()->count(), 0u);
    EXPECT_EQ(sPrint::Instance()->commandCount(), 0u);
    DestroyDebugOverlay();
    DestroyGraphicsManagers();
    Bramix::ShutdownBramix();
}

}  // namespace
}  // namespace Kv
