// The packed demo game run headless from a copy of the program folder, twice: with injected
// events and the wave writer (exit code, a log free of script errors, the status file, the
// screenshot at sample pixels, the written sound by tone order, the saved replay), then playing
// that replay (the same status and pixels).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/core/table_file.h"
#include "app/main/tests/fixture.h"
#include "demo/tests/demo_test_support.h"
#include "engine/input_sound/tests/mix/wave_tones.h"
#include "engine/scene/take_file.h"
#include "framework/package_key.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "script/sqrat/sqrat.h"

namespace {

namespace fs = std::filesystem;
using namespace qavrin::testing;
using namespace demotest;

// Both runs pass the title with Return (the menu's first entry, "Start"); the playable scene
// starts a step or two later. Run 1 then drives the game with injected events: right held (the
// player collects the pickup on its way and stops at the wall), then a virtual pad's stick up
// and its first button (a dash). Run 2 plays run 1's replay. [demo] steps ends both after
// kStatusFrame steps of the playable scene, the screenshot at exit showing that step.
constexpr int kStatusFrame = 90;  // a multiple of status_every (scene.table.json)
constexpr const char* kStart = "2 key Return down\n3 key Return up\n";
constexpr const char* kEvents =
    "pad controller\n"
    "2 key Return down\n"
    "3 key Return up\n"
    "9 key Right down\n"
    "54 key Right up\n"
    "59 pad 0 axis lefty -32768\n"
    "74 pad 0 button a down\n";

// From scene.table.json and game.take.json: the wall the player runs into (left face), the
// player's half size, the HUD bar, the replay's id.
constexpr float kWallFace = 1856.0f - 16.0f;
constexpr float kPlayerHalf = 24.0f;
constexpr int kHudX = 40, kHudY = 40, kHudWidth = 320, kHudLeast = 8, kHudPerUnit = 16;

// Sample pixels of the frame after kStatusFrame steps, placed from the status of that step.
struct Sample {
    const char* what;
    int x, y;
};

std::vector<Sample> SamplesFor(const Status& s) {
    const int px = static_cast<int>(s.F("player.x") - s.F("camera_left"));
    const int py = static_cast<int>(s.F("player.y"));
    const int wall = static_cast<int>(kWallFace + 16.0f - s.F("camera_left"));
    const int fill = std::min(kHudWidth, kHudLeast + kHudPerUnit * s.I("sensor_sum"));
    return {
        {"player", px, py},
        {"aura left of the player", px - 31, py},
        {"afterimage below the dashing player", px, py + 40},
        {"wall", wall, 400},
        {"top border", 300, 16},
        {"HUD bar fill", kHudX + 4, kHudY + 8},
        {"HUD bar fill end", kHudX + fill - 3, kHudY + 8},
        {"HUD bar frame past the fill", std::min(kHudX + fill + 3, kHudX + kHudWidth - 1), kHudY + 8},
        {"empty field", 300, 400},
    };
}

void CheckRecordedRun(const Status& s, const Image& shot) {
    EXPECT_EQ(s.S("scene"), "play");
    EXPECT_EQ(s.I("frame"), kStatusFrame);
    EXPECT_EQ(s.I("replay_frames"), kStatusFrame);
    EXPECT_FALSE(s.Get("replaying").Cast<bool>());
    EXPECT_EQ(s.I("pickups"), 1);
    EXPECT_GT(s.I("sensor_sum"), 0) << "the pickup up right is in the sensor's outer ring";
    EXPECT_LT(kHudLeast + kHudPerUnit * s.I("sensor_sum"), kHudWidth - 4) << "the fill ends inside the frame";
    EXPECT_EQ(static_cast<std::uint32_t>(s.I("drone.colour")), 0xff22eeeeu) << "the patch's accent colour";
    // Held right into the wall (4 units a step): a head-on hit moves the box to one unit off the
    // wall, but Bullet's hit normal is never exactly head-on, and the sweep rule stops a slide
    // shorter than sqrt(0.001) where it is: the player rests where its next step would hit, less
    // than a step and the unit ahead off the face.
    const float right = s.F("player.x") + kPlayerHalf;
    EXPECT_LE(right, kWallFace - 1.0f);
    EXPECT_GT(right, kWallFace - 5.0f);
    EXPECT_FLOAT_EQ(s.F("camera_left"), s.F("player.x") - 640.0f);
    EXPECT_LT(s.F("player.y"), 300.0f) << "the pad's stick moved it up";
    // The buddy rides at its offset.
    EXPECT_FLOAT_EQ(s.F("buddy.x"), s.F("player.x") - 40.0f);
    EXPECT_FLOAT_EQ(s.F("buddy.y"), s.F("player.y") - 40.0f);

    const std::vector<Sample> samples = SamplesFor(s);
    auto near = [&](const Sample& at, Rgb want, int tolerance) {
        const Rgb got = shot.At(at.x, at.y);
        EXPECT_NEAR(got.r, want.r, tolerance) << at.what;
        EXPECT_NEAR(got.g, want.g, tolerance) << at.what;
        EXPECT_NEAR(got.b, want.b, tolerance) << at.what;
    };
    near(samples[0], {255, 204, 51}, 48);  // palette "sun"
    {
        const Rgb aura = shot.At(samples[1].x, samples[1].y);  // faint copies in "sea"
        EXPECT_GT(aura.b, 40) << samples[1].what;
        EXPECT_GT(aura.b, aura.r) << samples[1].what;
        EXPECT_LT(aura.b, 230) << samples[1].what;
    }
    {
        const Rgb trail = shot.At(samples[2].x, samples[2].y);  // faded "afterimage" magenta
        EXPECT_GT(trail.r, 60) << samples[2].what;
        EXPECT_GT(trail.b, 40) << samples[2].what;
        EXPECT_LT(trail.g, trail.r) << samples[2].what;
    }
    near(samples[3], {0x88, 0x90, 0xa0}, 32);  // palette "wall"
    near(samples[4], {0x88, 0x90, 0xa0}, 32);
    near(samples[5], {0x40, 0xe0, 0x60}, 40);  // "hud_fill"
    near(samples[6], {0x40, 0xe0, 0x60}, 40);
    near(samples[7], {0x30, 0x38, 0x40}, 24);  // "hud_back"
    near(samples[8], {}, 24);
}

// Tones of the written WAV in order: the music's intro (330 Hz), its loop body (523.25 Hz), the
// pickup ("ZQWA", 1760 Hz) and the dash chime (RIFF WAVE, 1318.5 Hz).
void CheckSound(const fs::path& wav) {
    std::uint32_t rate = 0;
    const std::vector<float> left = qvtest::WaveLeftChannel(wav.string(), &rate);
    ASSERT_GT(rate, 0u);
    ASSERT_GT(left.size(), rate) << "less than a second was written";
    const std::size_t window = 2048;
    const double intro = 330.0, body = 523.25, pickup = 1760.0, chime = 1318.5;
    std::vector<int> order;  // the music's tones, window by window, repeats folded
    std::vector<int> runs;   // windows in each entry of order
    std::map<int, int> windows;
    int firstPickup = -1, firstChime = -1;
    for (std::size_t at = 0, w = 0; at + window <= left.size(); at += window, ++w) {
        std::map<double, double> p;
        double strongest = 0;
        for (double hz : {intro, body, pickup, chime}) {
            p[hz] = qvtest::TonePower(&left[at], window, hz, rate);
            strongest = std::max(strongest, p[hz]);
        }
        if (strongest < 1e-6) continue;  // silence
        if (firstPickup < 0 && p[pickup] > 0.25 * strongest) firstPickup = static_cast<int>(w);
        if (firstChime < 0 && p[chime] > 0.25 * strongest) firstChime = static_cast<int>(w);
        const double music = std::max(p[intro], p[body]);
        if (music < 0.5 * strongest) continue;
        const int tone = p[intro] > p[body] ? 1 : 2;
        ++windows[tone];
        if (order.empty() || order.back() != tone) {
            order.push_back(tone);
            runs.push_back(0);
        }
        ++runs.back();
    }
    // A refill that comes late on a loaded machine lets the ring play one stale quarter again
    // (32 KiB of 16-bit stereo at 44.1 kHz, 0.19 s: four windows, five where it straddles one); a
    // whole intro after the loop end lasts 0.6 s, thirteen windows.
    const int staleWindows = 5;
    for (std::size_t i = 1; i + 1 < order.size();) {
        if (order[i] == 1 && order[i - 1] == 2 && runs[i] <= staleWindows) {
            runs[i - 1] += runs[i];
            order.erase(order.begin() + static_cast<long>(i));
            runs.erase(runs.begin() + static_cast<long>(i));
            if (order[i] == order[i - 1]) {
                runs[i - 1] += runs[i];
                order.erase(order.begin() + static_cast<long>(i));
                runs.erase(runs.begin() + static_cast<long>(i));
            }
        } else {
            ++i;
        }
    }
    if (order.size() == 3 && order[2] == 1 && runs[2] <= staleWindows) order.pop_back();
    // The intro once, then the loop body for good: after the loop end the body again, never the
    // intro.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GT(windows[2] * window, rate * 0.6 * 1.2) << "the body did not loop";
    EXPECT_GE(firstPickup, 0) << "no pickup sound";
    EXPECT_GE(firstChime, 0) << "no dash chime";
    EXPECT_GT(firstChime, firstPickup) << "the dash comes after the pickup";
}

std::string RunTool(const std::vector<std::string>& args) {
    std::string command = QV_ZQTOOL_EXE;
    for (const auto& a : args) command += " '" + a + "'";
    return Shell(command).second;
}

TEST(DemoGame, PackagesHoldBytecodeAndTheCompiledPatch) {
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrin.pak").c_str(), &key));
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrinb.pak").c_str(), &key));
    struct Case {
        const char* path;
        std::string head;
    };
    const Case cases[] = {
        {"data/script/game.nut", "\xFA\xFA"},         // compiled at build time
        {"data/script/boot_product.nut", "// Boot"},  // source
        {"data/csv/palette.csv", "ZQCS"},             // the patch's compiled CSV wins
        {"data/anime/ball.png", "\x89PNG"},
        {"data/sound/chime.wav", "RIFF"},
        {"data/sound/pickup.zqwa", "ZQWA"},
        {"data/sound/bgm.ogg", "OggS"},
        {"data/effect/lamp.eft", "\x20\x02"},  // an effect file: a 32-byte header, two entries
    };
    for (const auto& c : cases) {
        ZQ4::PackageReader reader;
        ASSERT_TRUE(reader.Open(c.path, &set)) << c.path;
        std::string head(c.head.size(), '\0');
        ASSERT_TRUE(reader.Read(head.data(), static_cast<unsigned>(head.size()))) << c.path;
        EXPECT_EQ(head, c.head) << c.path;
    }
}

// Texture paths the take file asks for, without making textures.
class RecordingTextures final : public Varnok::TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string& path, const ZQ4::Palette*) override {
        paths.push_back(path);
        return nullptr;
    }
    std::vector<std::string> paths;
};

TEST(DemoGame, TakeFileReadsAndNamesTexturesThePackageHolds) {
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = ZQ4::BuiltInPackageKey();
    ASSERT_TRUE(set.Mount((fs::path(QV_DEMO_PAKS) / "qavrin.pak").c_str(), &key));
    ZQ4::SetPackageSet(&set);
    Varnok::AnimationData2D anime;
    RecordingTextures textures;
    const bool loaded = Varnok::LoadTakeFile("data/anime/game.tak", nullptr, anime, &textures);
    ZQ4::SetPackageSet(nullptr);
    ASSERT_TRUE(loaded);
    // The actors' motions (scene.table.json "motions" and "walls"), the backdrop and the HUD bar.
    EXPECT_EQ(anime.motions.Size(), 9u);
    for (std::uint32_t motion : {1u, 2u, 3u, 4u, 10u, 11u, 12u, 20u, 21u})
        EXPECT_NE(anime.motions.Find(motion), nullptr) << motion;
    const std::vector<std::string> expected{"data/anime/ball.png", "data/anime/spark.png",
                                            "data/anime/white.png", "data/anime/black.png",
                                            "data/anime/leaf.png"};
    EXPECT_EQ(textures.paths, expected);
    for (const auto& path : textures.paths) EXPECT_NE(set.Find(path.c_str()), nullptr) << path;
}

// Two headless runs from a copy of the program folder (the build's own bin/ stays untouched).
// Run 1 plays injected events with OpenAL Soft's wave writer as its sound device and records
// save/last.rep; run 2 plays that replay (qavrin.ini names it) and must show the same game at the
// same step, although the injected events of run 1 reach the scripts a step earlier or later from
// run to run.
TEST(DemoGame, RunsHeadlessAndItsReplayGivesTheSameRun) {
    const fs::path folder = NewFolder("demo");
    InstallProgram(folder);
    CopyDemoPackages(folder);
    std::ofstream(folder / "events.txt") << kEvents;
    const fs::path wav = folder / "out.wav";
    std::ofstream(folder / "alsoft.conf") << "[general]\nchannels = stereo\nsample-type = int16\n"
                                             "frequency = 44100\n[wave]\nfile = "
                                          << wav.string() << "\n";
    std::ofstream(folder / "start.txt") << kStart;
    std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=" << kStatusFrame << "\n";
    // A limit far past the run, should the game never end itself. One effect processor: the
    // effects' random numbers, and so their pixels, repeat from run to run.
    const std::vector<std::string> frames{"--log", "--frames", "2000", "--screenshot-at-exit",
                                          "--effect-processors", "1"};

    std::vector<std::string> args = frames;
    args.insert(args.end(), {"--input-events", (folder / "events.txt").string()});
    const RunResult run1 = RunProgramIn(
        folder, args, 120, {"ALSOFT_DRIVERS=wave", "ALSOFT_CONF=" + (folder / "alsoft.conf").string()});
    ASSERT_FALSE(run1.timedOut) << run1.output;
    EXPECT_EQ(run1.exitCode, 0) << run1.output;
    CheckLog(run1);
    fs::rename(folder / "ss/00001.jpg", folder / "run1.jpg");
    fs::rename(folder / "save/status.tbl", folder / "run1_status.tbl");
    const Status status1(folder / "run1_status.tbl");
    ASSERT_TRUE(status1.Loaded());
    Image shot1;
    ASSERT_TRUE(ReadJpeg(folder / "run1.jpg", &shot1));
    ASSERT_EQ(shot1.width, 1280);
    ASSERT_EQ(shot1.height, 720);
    {
        SCOPED_TRACE("run 1: status and screenshot");
        CheckRecordedRun(status1, shot1);
    }
    {
        SCOPED_TRACE("run 1: sound");
        CheckSound(wav);
    }
    {
        SCOPED_TRACE("the saved replay");
        ASSERT_TRUE(fs::exists(folder / "save/last.rep"));
        const std::string dump =
            RunTool({"replay", "--dump", "--id", "47", (folder / "save/last.rep").string()});
        for (const std::string want : {"\"level\" = 1", "\"steps\" = 90", "\"pickups\" = 1", "0: 90 words"})
            EXPECT_NE(dump.find(want), std::string::npos) << want << " in:\n" << dump;
    }

    std::ofstream(folder / "qavrin.ini") << "[demo]\nreplay=save/last.rep\nsteps=" << kStatusFrame << "\n";
    args = frames;
    args.insert(args.end(), {"--input-events", (folder / "start.txt").string()});
    const RunResult run2 = RunProgramIn(folder, args, 120);
    ASSERT_FALSE(run2.timedOut) << run2.output;
    EXPECT_EQ(run2.exitCode, 0) << run2.output;
    CheckLog(run2);
    const Status status2(folder / "save/status.tbl");
    ASSERT_TRUE(status2.Loaded());
    {
        SCOPED_TRACE("run 2 against run 1");
        EXPECT_TRUE(status2.Get("replaying").Cast<bool>());
        EXPECT_EQ(status2.I("replays"), 1);
        for (const char* field :
             {"frame", "replay_frames", "pickups", "seen", "sniffed", "sensor_sum", "sensor.center"})
            EXPECT_EQ(status2.I(field), status1.I(field)) << field;
        for (const char* field :
             {"player.x", "player.y", "buddy.x", "buddy.y", "drone.x", "drone.y", "drone.rz", "camera_left"})
            EXPECT_FLOAT_EQ(status2.F(field), status1.F(field)) << field;
        for (const char* field : {"sensor.inner", "sensor.outer"})
            EXPECT_EQ(status2.Sectors(field), status1.Sectors(field)) << field;
        Image shot2;
        ASSERT_TRUE(ReadJpeg(folder / "ss/00001.jpg", &shot2));
        for (const Sample& at : SamplesFor(status1)) {
            const Rgb a = shot1.At(at.x, at.y), b = shot2.At(at.x, at.y);
            EXPECT_NEAR(b.r, a.r, 6) << at.what;
            EXPECT_NEAR(b.g, a.g, 6) << at.what;
            EXPECT_NEAR(b.b, a.b, 6) << at.what;
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

// The title's menu driven by key events: Down and Up move the highlight, Return on "Start" clears
// the title and starts the playable scene ([demo] steps then ends it), Return on "Exit" ends the
// game in the title. The status says which scene was in force; the picture at exit shows it.
TEST(DemoGame, TitleMenuStartsThePlayableSceneOrEndsTheGame) {
    struct Case {
        const char* what;
        const char* events;
        const char* scene;
        int frame;
        bool highlightOnExit;  // the highlight frames "Exit" in the picture at exit
    } cases[] = {
        {"Down, Up, Return", "2 key Down down\n3 key Down up\n5 key Up down\n6 key Up up\n8 key Return down\n",
         "play", 5, false},
        {"Down, Return", "2 key Down down\n3 key Down up\n5 key Return down\n", "title", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = NewFolder("demo_title");
        InstallProgram(folder);
        CopyDemoPackages(folder);
        std::ofstream(folder / "events.txt") << c.events;
        std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=5\n";
        const RunResult run = RunProgramIn(
            folder, {"--log", "--frames", "600", "--screenshot-at-exit", "--input-events", (folder / "events.txt").string()},
            120);
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        CheckLog(run);
        const Status status(folder / "save/status.tbl");
        ASSERT_TRUE(status.Loaded()) << run.output;
        EXPECT_EQ(status.S("scene"), c.scene);
        EXPECT_EQ(status.I("frame"), c.frame);
        EXPECT_LT(status.I("updates"), 30) << "the menu, not a limit, ended the title";
        Image shot;
        ASSERT_TRUE(ReadJpeg(folder / "ss/00001.jpg", &shot));
        // title.act.json: the highlight's 4-pixel frame around the entry at y 432 + 80 * index,
        // x 440 to 840; the title's backdrop elsewhere. The playable scene shows neither.
        const Rgb frame = shot.At(442, 540), backdrop = shot.At(100, 600);
        if (c.highlightOnExit) {
            EXPECT_NEAR(frame.r, 0xff, 40);
            EXPECT_NEAR(frame.g, 0xd0, 40);
            EXPECT_NEAR(frame.b, 0x40, 40);
            EXPECT_NEAR(backdrop.b, 0x38, 24);
        } else {
            EXPECT_LT(backdrop.b, 16) << "the playable scene's empty field";
        }
        if (!::testing::Test::HasFailure()) fs::remove_all(folder);
    }
}

// The title in full, then the playable scene: the menu's Return comes after the title's picture
// (step kTitleShot, the boxes at rest by then) and [demo] steps ends the game kSteps steps into
// the playable scene, whose picture (step kPlayShot) shows the player standing where it starts. Places from title.act.json,
// logo.act.json, tiles.chip.json and scene.table.json ("title_menu").
TEST(DemoGame, TitleShowsItsActsThenThePlayableScene) {
    constexpr int kTitleShot = 70, kReturn = 72, kPlayShot = 120, kSteps = 60;
    const fs::path folder = NewFolder("demo_title_full");
    InstallProgram(folder);
    CopyDemoPackages(folder);
    std::ofstream(folder / "events.txt") << kReturn << " key Return down\n" << kReturn + 1 << " key Return up\n";
    std::ofstream(folder / "qavrin.ini") << "[demo]\nsteps=" << kSteps << "\n";
    const RunResult run = RunProgramIn(folder,
                                       {"--log", "--frames", "2000", "--input-events", (folder / "events.txt").string(),
                                        "--screenshot-at", std::to_string(kTitleShot) + "," + std::to_string(kPlayShot)},
                                       120);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    CheckLog(run);

    // The status: the switch to the playable scene after the menu's Return, the boxes at rest on
    // the floor (top 620, boxes 32 high) where they fell.
    const Status status(folder / "save/status.tbl");
    ASSERT_TRUE(status.Loaded()) << run.output;
    EXPECT_EQ(status.S("scene"), "play");
    EXPECT_EQ(status.I("frame"), kSteps);
    EXPECT_GE(status.I("title_steps"), kReturn - 1);
    EXPECT_LE(status.I("title_steps"), kReturn + 3);
    ASSERT_EQ(status.Length("boxes"), 3);
    const float boxX[] = {140, 220, 300};
    for (int i = 0; i < 3; ++i) {
        const std::string box = "boxes." + std::to_string(i);
        EXPECT_NEAR(status.F((box + ".x").c_str()), boxX[i], 1.0f) << box;
        EXPECT_NEAR(status.F((box + ".y").c_str()), 620.0f - 32.0f, 1.0f) << box;
    }

    Image title, play;
    ASSERT_TRUE(ReadJpeg(folder / "ss/00001.jpg", &title));
    ASSERT_TRUE(ReadJpeg(folder / "ss/00002.jpg", &play));
    ASSERT_EQ(title.width, 1280);
    auto near = [](const Image& shot, int x, int y, Rgb want, int tolerance, const char* what) {
        const Rgb got = shot.At(x, y);
        EXPECT_NEAR(got.r, want.r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(got.g, want.g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(got.b, want.b, tolerance) << what << " at " << x << "," << y;
    };
    const Rgb backdrop{0x18, 0x20, 0x38}, gold{0xff, 0xd0, 0x40};
    {
        SCOPED_TRACE("the title");
        // The heading (x 300 on, glyphs about 96 high from y 140): along a row through it, glyph
        // cover in the authored gold (colours written blue-first come out as authored) and the
        // backdrop between characters.
        int goldPixels = 0, backdropPixels = 0;
        for (int x = 300; x < 940; ++x) {
            const Rgb p = title.At(x, 190);
            if (std::abs(p.r - gold.r) < 40 && std::abs(p.g - gold.g) < 40 && std::abs(p.b - gold.b) < 60) ++goldPixels;
            if (std::abs(p.r - backdrop.r) < 12 && std::abs(p.g - backdrop.g) < 12 && std::abs(p.b - backdrop.b) < 12)
                ++backdropPixels;
        }
        EXPECT_GT(goldPixels, 40) << "glyph cover of the heading";
        EXPECT_GT(backdropPixels, 100) << "background between the heading's characters";
        near(title, 442, 460, gold, 40, "the highlight's frame around the focused entry (Start)");
        near(title, 442, 540, backdrop, 16, "no frame around Exit");
        near(title, 16, 672, {0x3c, 0x74, 0x58}, 24, "a chip of the map (chip 1)");
        near(title, 48, 672, {0x74, 0x60, 0x3c}, 24, "the next chip (chip 2)");
        near(title, 1210, 150, {96, 48, 160}, 24, "the nested logo act's canvas");
        near(title, 156, 604, {0xf0, 0x80, 0x80}, 32, "a box resting on the floor");
        near(title, 156, 580, backdrop, 16, "above the resting box");
        near(title, 300, 628, {0xc0, 0xc0, 0xc8}, 24, "the floor");
        near(title, 1010, 600, {0xff, 0xcc, 0x33}, 40, "the engine sprite over the backdrop");
        near(title, 1050, 600, {0x40, 0x60, 0xc0}, 32, "the act panel over the engine sprite");
    }
    {
        SCOPED_TRACE("the playable scene");
        // Nothing held: the player stands at its start in the middle of the screen, faded in
        // (scene.table.json "fade_in", 30 steps) by the time of the picture.
        near(play, 640, 360, {255, 204, 51}, 48, "the player (palette sun)");
        near(play, 300, 16, {0x88, 0x90, 0xa0}, 32, "the top border (palette wall)");
        near(play, 300, 400, {}, 24, "the empty field");
        near(play, kHudX + 4, kHudY + 8, {0x40, 0xe0, 0x60}, 40, "the HUD bar fill");
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
