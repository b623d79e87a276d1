// The demo's effects in the playable scene, run headless from a copy of the program folder twice,
// each passing the title menu first: run 1 with injected keys (the player takes all four pickups,
// runs into two walls and ends moving up) and every effect processor, run 2 playing run 1's replay
// with one effect processor, whose effects then draw the same pixels from run to run. Screenshots
// at chosen steps are checked at sample pixels placed from the status the game wrote in the step
// before (the test keeps each status the game writes) and from the effects' log in the status:
// exact colours with one processor, counts of effect-coloured pixels in boxes for the random
// kinds with all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main/tests/fixture.h"
#include "demo/tests/demo_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qavrin::testing;
using namespace demotest;

// Return on the title's first entry ("Start"); then dash right past the first pickup into the
// wall; dash down-left onto the second; down-right into the bottom wall and along it onto the
// fourth (the spiral then marks the third); up-right, then up onto the third (the wash); then up
// without dashing, the trail behind. [demo] steps ends the game after kSteps steps of the scene.
constexpr const char* kStart = "2 key Return down\n3 key Return up\n";
constexpr const char* kEvents =
    "11 key Z down\n"
    "11 key Right down\n"
    "36 key Right up\n"
    "36 key Left down\n"
    "36 key Down down\n"
    "58 key Left up\n"
    "58 key Right down\n"
    "93 key Down up\n"
    "93 key Up down\n"
    "123 key Right up\n"
    "145 key Z up\n";
constexpr int kSteps = 180;
// The scene's step s runs in the program's update s + k, k a few steps after the title (the
// status says it: "updates" less "frame"); a screenshot at update u + 1 shows the game after
// update u. Shots are taken for every k in this range, the test picks the one after the status.
constexpr int kTitleStepsMin = 2, kTitleStepsMax = 5;
// The scene steps whose pictures are checked: each a status step (status_every is 30).
const std::vector<int> kChecked{30, 60, 90, 120, 180};

// From scene.table.json and the effect files under demo/data/effect.
constexpr float kFountainX = 2350.0f, kFountainY = 680.0f;
constexpr float kLampX = 2400.0f, kLampY = 110.0f;
// The ring's radii ease linearly from 20 / 40 to 100 / 140 over its 40 frames (hold 30, fade-out
// 10); its middle line lies half-way, opaque in the ring's colour.
float RingMiddle(int age) { return 30.0f + 90.0f * static_cast<float>(age) / 40.0f; }
float RingInner(int age) { return 20.0f + 80.0f * static_cast<float>(age) / 40.0f; }
constexpr Rgb kRingColour{255, 224, 128};

struct Started {
    int step = 0;
    std::string name;
    float x = 0, y = 0;
};

std::vector<Started> EffectLog(const Status& s) {
    std::vector<Started> out;
    for (int i = 0; i < s.Length("effects.log"); ++i) {
        const std::string at = "effects.log." + std::to_string(i) + ".";
        out.push_back({s.I((at + "0").c_str()), s.S((at + "1").c_str()), s.F((at + "2").c_str()),
                       s.F((at + "3").c_str())});
    }
    return out;
}

const Started* First(const std::vector<Started>& log, const std::string& name) {
    for (const auto& e : log)
        if (e.name == name) return &e;
    return nullptr;
}

// One run's screenshots by step and the status files it wrote, by step.
struct GameRun {
    std::map<int, Image> shots;  // by the program's update step
    std::map<int, std::unique_ptr<Status>> statuses;  // by the scene's step
    int titleSteps = 0;  // update steps before the scene's first
    const Status& At(int step) const { return *statuses.at(step); }
    // The picture of the game after the scene's step.
    const Image& ShotAfter(int step) const { return shots.at(step + titleSteps + 1); }
};

// Runs the program, keeping a copy of each status file it writes (the game writes it whole and
// renames it into place), then reads the screenshots.
void RunGame(const fs::path& folder, std::vector<std::string> args, const std::vector<int>& sceneSteps,
             GameRun* run) {
    // A limit far past the run, should the game never end itself.
    args.insert(args.end(), {"--log", "--frames", "2000"});
    std::vector<int> shots;
    for (int step : sceneSteps)
        for (int k = kTitleStepsMin; k <= kTitleStepsMax; ++k) shots.push_back(step + k + 1);
    std::sort(shots.begin(), shots.end());
    shots.erase(std::unique(shots.begin(), shots.end()), shots.end());
    for (int step : shots) args.insert(args.end(), {"--screenshot-at", std::to_string(step)});
    fs::remove_all(folder / "ss");
    fs::remove(folder / "save/status.tbl");
    // A run draws the title and kSteps scene steps: about 80 s on a machine loaded to twice its cores.
    auto game = std::async(std::launch::async, [&] { return RunProgramIn(folder, args, 240); });
    auto keep = [&] {
        auto status = std::make_unique<Status>(folder / "save/status.tbl");
        if (status->Loaded() && run->statuses.count(status->I("frame")) == 0)
            run->statuses[status->I("frame")] = std::move(status);
    };
    while (game.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) keep();
    keep();
    const RunResult result = game.get();
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    CheckLog(result);
    // Numbered in the order taken; those past the game's end are missing.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ss/%05zu.jpg", i + 1);
        if (!fs::exists(folder / name)) break;
        ASSERT_TRUE(ReadJpeg(folder / name, &run->shots[shots[i]])) << name;
    }
    for (const auto& [frame, status] : run->statuses) {
        if (frame == 0) continue;  // written by the title
        const int k = status->I("updates") - frame;
        if (run->titleSteps == 0) run->titleSteps = k;
        EXPECT_EQ(k, run->titleSteps) << frame;
    }
    EXPECT_GE(run->titleSteps, kTitleStepsMin);
    EXPECT_LE(run->titleSteps, kTitleStepsMax);
}

// Screen coordinates of a level point in the shot at step, from the status one step before.
struct View {
    const Image& shot;
    float cameraLeft;
    int X(float x) const { return static_cast<int>(x - cameraLeft); }
    Rgb At(float x, float y) const { return shot.At(X(x), static_cast<int>(y)); }
    // Calls each(level x, y, colour) for the pixels of the box (level coordinates) in the shot.
    void Each(float x0, float y0, float x1, float y1, const std::function<void(float, float, Rgb)>& each) const {
        for (int y = std::max(0, static_cast<int>(y0)); y < std::min(shot.height, static_cast<int>(y1)); ++y)
            for (int x = std::max(0, X(x0)); x < std::min(shot.width, X(x1)); ++x)
                each(static_cast<float>(x) + cameraLeft, static_cast<float>(y), shot.At(x, y));
    }
    // Pixels of the box that pass the test.
    int Count(float x0, float y0, float x1, float y1, const std::function<bool(Rgb)>& test) const {
        int n = 0;
        Each(x0, y0, x1, y1, [&](float, float, Rgb c) { n += test(c); });
        return n;
    }
    // The mean level position of the box's pixels that pass the test (x1, y1 when none pass).
    std::pair<float, float> Mean(float x0, float y0, float x1, float y1, const std::function<bool(Rgb)>& test) const {
        double sx = 0, sy = 0;
        int n = 0;
        Each(x0, y0, x1, y1, [&](float x, float y, Rgb c) {
            if (!test(c)) return;
            sx += x;
            sy += y;
            ++n;
        });
        if (n == 0) return {x1, y1};
        return {static_cast<float>(sx / n), static_cast<float>(sy / n)};
    }
};

View ViewOf(const GameRun& run, int step) {
    return {run.ShotAfter(step), run.At(step).F("camera_left")};
}

bool Dark(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool Fountain(Rgb c) { return c.b > 200 && c.g > 150 && c.r < c.g - 40; }  // light blue
bool Spark(Rgb c) { return c.g > 200 && c.b > 200 && c.r < c.g - 40; }      // cyan
bool Burst(Rgb c) { return c.g > 150 && c.g > c.r + 20 && c.b < c.g - 60; }  // yellow-green
bool Spiral(Rgb c) { return c.r > 200 && c.g > 120 && c.b < 150 && c.r > c.g; }

void ExpectNear(Rgb got, Rgb want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// The effects at their places. exact: one effect processor, random kinds checked at pixels too.
void CheckEffects(const GameRun& run, const std::vector<Started>& log, bool exact) {
    // After step 30: the ring of the first pickup, the sparks at the wall, the fountain and the lamp.
    {
        SCOPED_TRACE("step 30");
        const View v = ViewOf(run, 30);
        const Started* ring = First(log, "ring");
        ASSERT_NE(ring, nullptr);
        const int age = 30 - ring->step;
        ASSERT_GT(age, 4);
        ASSERT_LT(age, 30) << "the ring holds its colour until its fade-out";
        const float r = RingMiddle(age), d = r * 0.7071f;
        // Above, below and to the left of the pickup (the player and its trail are to the right
        // and on its row).
        for (auto [dx, dy] : {std::pair{0.0f, -r}, {0.0f, r}, {-d, -d}, {-d, d}})
            ExpectNear(v.At(ring->x + dx, ring->y + dy), kRingColour, 40, "ring middle line");
        for (float dy : {-0.5f, 0.5f})
            EXPECT_TRUE(Dark(v.At(ring->x, ring->y + dy * RingInner(age)))) << "inside the ring";

        const Started* sparks = First(log, "sparks");
        ASSERT_NE(sparks, nullptr);
        ASSERT_LE(sparks->step, 30);
        ASSERT_LT(30 - sparks->step, 4) << "the sparks began just before";
        if (exact) {
            // Every spark starts at the wall: its trail still covers the point.
            EXPECT_TRUE(Spark(v.At(sparks->x - 3, sparks->y))) << "sparks at the wall";
        } else {
            EXPECT_GT(v.Count(sparks->x - 40, sparks->y - 40, sparks->x + 8, sparks->y + 40, Spark), 20);
        }

        if (exact) {
            for (float dy : {25.0f, 40.0f})
                EXPECT_TRUE(Fountain(v.At(kFountainX, kFountainY - dy))) << "above the fountain";
        } else {
            EXPECT_GT(v.Count(kFountainX - 30, kFountainY - 120, kFountainX + 30, kFountainY - 10, Fountain), 400);
        }
        EXPECT_TRUE(Dark(v.At(kFountainX - 120, kFountainY - 20))) << "beside the fountain";
        const Rgb shine = v.At(kLampX, kLampY);
        EXPECT_GT(shine.r, 230);
        EXPECT_GT(shine.g, 210);
        EXPECT_GT(shine.b, 150);
    }
    // After step 90: the burst of the fourth pickup.
    {
        SCOPED_TRACE("step 90");
        const View v = ViewOf(run, 90);
        const Started* burst = nullptr;
        for (const auto& e : log)
            if (e.name == "burst" && e.step < 90) burst = &e;
        ASSERT_NE(burst, nullptr);
        ASSERT_LT(90 - burst->step, 6) << "the burst still flies";
        EXPECT_GT(v.Count(burst->x - 70, burst->y - 70, burst->x + 70, burst->y + 70, Burst), 40);
    }
    // After step 120: the spiral circles the last pickup left.
    {
        SCOPED_TRACE("step 120");
        const View v = ViewOf(run, 120);
        const Started* spiral = First(log, "spiral");
        ASSERT_NE(spiral, nullptr);
        EXPECT_GT(v.Count(spiral->x - 50, spiral->y - 50, spiral->x + 50, spiral->y + 50, Spiral), 60);
        // Two ribbons opposite each other: their pixels centre on the pickup (one ribbon's arc
        // would centre some 25 units off it).
        const auto [mx, my] = v.Mean(spiral->x - 50, spiral->y - 50, spiral->x + 50, spiral->y + 50, Spiral);
        EXPECT_NEAR(mx, spiral->x, 8.0f) << "two ribbons";
        EXPECT_NEAR(my, spiral->y, 8.0f) << "two ribbons";
    }
    // After step 180: the trail behind the player moving up, bright at its head, fading to its tail.
    {
        SCOPED_TRACE("step 180");
        const View v = ViewOf(run, 180);
        const Status& s = run.At(180);
        const float x = s.F("player.x"), y = s.F("player.y");
        // The trail actor reports the point it follows: the player's place (its sprite's centre).
        EXPECT_NEAR(s.F("effects.trail.x"), x, 1.0f);
        EXPECT_NEAR(s.F("effects.trail.y"), y, 1.0f);
        const Rgb head = v.At(x, y + 30), tail = v.At(x, y + 80);
        EXPECT_GT(head.r, 200) << "the trail near its head";
        EXPECT_GT(head.r + head.g + head.b, tail.r + tail.g + tail.b + 120) << "fading towards its tail";
        EXPECT_GT(tail.r, tail.g) << "still the trail's colour";
        EXPECT_TRUE(Dark(v.At(x + 50, y + 60))) << "beside the trail";
    }
}

TEST(DemoEffects, ShowInTheSceneAndRepeatWithOneEffectProcessor) {
    const fs::path folder = NewFolder("demo_effects");
    InstallProgram(folder);
    CopyDemoPackages(folder);
    std::ofstream(folder / "start.txt") << kStart;
    std::ofstream(folder / "events.txt") << kStart << kEvents;
    std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=" << kSteps << "\n";

    GameRun run1;
    {
        SCOPED_TRACE("run 1: injected keys, all effect processors");
        RunGame(folder, {"--input-events", (folder / "events.txt").string()}, kChecked, &run1);
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (int step = 30; step <= kSteps; step += 30) ASSERT_EQ(run1.statuses.count(step), 1u) << step;
    const Status& last1 = run1.At(kSteps);
    const std::vector<Started> log = EffectLog(last1);
    {
        SCOPED_TRACE("run 1: status");
        EXPECT_EQ(last1.I("pickups"), 4);
        const std::map<std::string, int> started{{"fountain", 1}, {"lamp", 1}, {"trail", 1}, {"ring", 4},
                                                 {"burst", 4},    {"spiral", 1}, {"wash", 1}};
        for (const auto& [name, count] : started)
            EXPECT_EQ(last1.I(("effects.started." + name).c_str()), count) << name;
        EXPECT_GE(last1.I("effects.started.sparks"), 2) << "the wall and the bottom wall";
        EXPECT_EQ(last1.Length("effects.log"), 15);
        CheckEffects(run1, log, false);
    }

    // Run 2 plays run 1's replay; one more picture, of the step after the last pickup's (the
    // wash began in that one).
    const Started* wash = First(log, "wash");
    ASSERT_NE(wash, nullptr);
    std::vector<int> checked2 = kChecked;
    checked2.push_back(wash->step + 1);
    std::ofstream(folder / "qavrin.ini") << "[demo]\nreplay=save/last.rep\nsteps=" << kSteps << "\n";
    GameRun run2;
    {
        SCOPED_TRACE("run 2: the replay, one effect processor");
        RunGame(folder, {"--effect-processors", "1", "--input-events", (folder / "start.txt").string()}, checked2,
                &run2);
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (int step = 30; step <= kSteps; step += 30) ASSERT_EQ(run2.statuses.count(step), 1u) << step;
    {
        SCOPED_TRACE("run 2 against run 1");
        for (int step = 30; step <= kSteps; step += 30)
            for (const char* field : {"player.x", "player.y", "camera_left", "effects.trail.x", "effects.trail.y"})
                EXPECT_FLOAT_EQ(run2.At(step).F(field), run1.At(step).F(field)) << step << " " << field;
        const std::vector<Started> log2 = EffectLog(run2.At(kSteps));
        ASSERT_EQ(log2.size(), log.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log2[i].step, log[i].step) << i;
            EXPECT_EQ(log2[i].name, log[i].name) << i;
        }
        CheckEffects(run2, log, true);
    }
    {
        // The wash over the whole scene, a step after the last pickup: a background pixel tinted.
        SCOPED_TRACE("run 2: the wash");
        const Rgb before = run2.ShotAfter(kSteps).At(200, 450), washed = run2.ShotAfter(wash->step + 1).At(200, 450);
        EXPECT_TRUE(Dark(before));
        EXPECT_GT(washed.b, 60);
        EXPECT_GT(washed.g, 50);
        EXPECT_GT(washed.b, washed.r);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
