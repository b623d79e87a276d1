// Volumes: the attenuation curve, the clamp, controllers handing volumes down, and fades stepped
// by the sound signal on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/input_sound/sound_player.h"
#include "engine/input_sound/sound_volume.h"
#include "engine/input_sound/tests/sound_fixture.h"

namespace ZQ4 {
namespace {

// Halving the volume lowers the attenuation by 1000 (1 → 0, 0.5 → -1000, 0.25 → -2000). Volumes at
// or below 0.002 sit on the -10000 floor. 0.0021, just above that, still follows the curve at
// -8895. Out-of-range inputs clamp to the ends.
TEST(SoundVolume, AttenuationFollowsTheLogCurve) {
    const struct {
        float volume;
        std::int32_t attenuation;
    } cases[] = {{1.0f, 0},        {0.5f, -1000},  {0.25f, -2000},  {0.001f, -10000}, {0.002f, -10000},
                 {0.0021f, -8895}, {0.0f, -10000}, {-1.0f, -10000}, {2.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(VolumeAttenuation(c.volume), c.attenuation) << c.volume;
    // NaN and infinity both land on 0, the loud end, not on the floor.
    EXPECT_EQ(VolumeAttenuation(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(VolumeAttenuation(std::numeric_limits<float>::infinity()), 0);
}

TEST(SoundVolume, ClampKeepsZeroToOneAndSendsNaNToOne) {
    const struct {
        float in, out;
    } cases[] = {{0.5f, 0.5f},
                 {1.0f, 1.0f},
                 {1.5f, 1.0f},
                 {-0.5f, 0.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                 {-std::numeric_limits<float>::infinity(), 0.0f}};
    // The two non-finite inputs part ways: NaN becomes 1, while negative infinity becomes 0 like
    // any other negative value.
    for (const auto& c : cases) EXPECT_EQ(ClampVolume(c.in), c.out) << c.in;
}

class VolumeControllerTest : public ::testing::Test {
protected:
    // A player with a buffer of a short wave file; its volume is the buffer's.
    std::shared_ptr<SoundPlayer> Player() {
        qvtools::PcmSound pcm = qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.05));
        dir_.Write("tone.wav", qvtest::AsText(qvtools::WriteRiffWave(pcm)));
        auto player = std::make_shared<SoundPlayer>();
        EXPECT_TRUE(player->Open(rec_.sound, dir_.Path("tone.wav"), nullptr));
        return player;
    }
    // Reads the attenuation set on the device buffer, the value actually applied rather than the
    // player's own volume.
    static std::int32_t Heard(SoundPlayer& p) { return p.Buffer()->Get()->GetVolume(); }

    qvtest::FakeTime time_;
    qvtest::RecordingSound rec_;
    qvtest::TempDir dir_;
};

TEST_F(VolumeControllerTest, ControllersHandTheirVolumeDown) {
    auto master = std::make_shared<VolumeController>(rec_.sound);
    auto music = std::make_shared<VolumeController>(rec_.sound);
    auto player = Player();
    master->SetVolume(0.5f);
    music->Add(player);
    master->Add(music);
    player->SetVolume(0.5f);
    // -2000 is 0.25: the player's own 0.5 times the 0.5 that master handed down through music.
    EXPECT_EQ(Heard(*player), -2000);
    master->SetVolume(1.0f);
    EXPECT_EQ(Heard(*player), -1000);
    // A controller's volume is replaced by its parent's, not multiplied by it: music now reads
    // 1.0, and the player hears 0.5 × 1.0.
    EXPECT_FLOAT_EQ(music->GetVolume(), 1.0f);

    // A player under two controllers takes the volume of the one that changed last.
    auto effects = std::make_shared<VolumeController>(rec_.sound);
    effects->Add(player);
    effects->SetVolume(0.25f);
    // 0.5 × 0.25 = 0.125 is three halvings, so -3000. Music then changes last and brings the
    // player back to 0.5.
    EXPECT_EQ(Heard(*player), -3000);
    music->SetVolume(1.0f);
    EXPECT_EQ(Heard(*player), -1000);

    // Children are not kept alive; a dead one drops out at the next propagation.
    player.reset();
    // Children are held weakly, so the count still shows the dead player until a SetVolume walks
    // the list and prunes it.
    EXPECT_EQ(music->ChildCount(), 1u);
    master->SetVolume(0.9f);
    EXPECT_EQ(music->ChildCount(), 0u);
}

TEST_F(VolumeControllerTest, ChildThatWouldCloseACycleIsIgnored) {
    auto a = std::make_shared<VolumeController>(rec_.sound);
    auto b = std::make_shared<VolumeController>(rec_.sound);
    a->Add(b);
    // b → a would close a cycle through the existing a → b, and a → a is a cycle on its own, so
    // both are dropped.
    b->Add(a);
    a->Add(a);
    EXPECT_EQ(b->ChildCount(), 0u);
    EXPECT_EQ(a->ChildCount(), 1u);
    a->Add(b);  // the same child twice is fine
    EXPECT_EQ(a->ChildCount(), 2u);
    a->SetVolume(0.5f);
    EXPECT_FLOAT_EQ(b->GetVolume(), 0.5f);
}

TEST_F(VolumeControllerTest, FadesFollowTheirCurveOnTheSoundTicks) {
    const struct {
        float exponent, at500;
    } cases[] = {{1.0f, 0.5f}, {2.0f, 0.75f}, {0.5f, 1.0f - std::sqrt(0.5f)}};
    for (const auto& c : cases) {
        auto controller = std::make_shared<VolumeController>(rec_.sound);
        auto player = Player();
        controller->Add(player);
        controller->Fade(0.0f, c.exponent, 1000);
        EXPECT_FLOAT_EQ(controller->GetVolume(), 1.0f) << "nothing before the first tick";
        time_.AdvanceMs(500);
        rec_.Tick();
        EXPECT_NEAR(controller->GetVolume(), c.at500, 1e-6f) << c.exponent;
        EXPECT_EQ(Heard(*player), VolumeAttenuation(controller->GetVolume()));
        time_.AdvanceMs(500);
        rec_.Tick();
        EXPECT_EQ(controller->GetVolume(), 0.0f);
        // At the full 1000 ms the volume is exactly the target, and the fade removes its own
        // signal slot.
        EXPECT_EQ(rec_.sound->GetSignal().SlotCount(), 0u) << "an ended fade disconnects itself";
    }
}

TEST_F(VolumeControllerTest, NewFadeStartsFromTheCurrentVolumeAndTargetsAreNotClamped) {
    auto controller = std::make_shared<VolumeController>(rec_.sound);
    controller->Fade(0.0f, 1.0f, 1000);
    time_.AdvanceMs(500);
    rec_.Tick();
    // The new fade starts from the current 0.5 and heads to 1.5 without clamping. Halfway it reads
    // 1.0. At 1100 ms, past its length, it holds the target 1.5.
    controller->Fade(1.5f, 1.0f, 1000);  // cancels the first, starts at 0.5
    EXPECT_EQ(rec_.sound->GetSignal().SlotCount(), 1u);
    time_.AdvanceMs(500);
    rec_.Tick();
    EXPECT_FLOAT_EQ(controller->GetVolume(), 1.0f);
    time_.AdvanceMs(600);
    rec_.Tick();
    EXPECT_FLOAT_EQ(controller->GetVolume(), 1.5f);

    // Time 0 sets the target at the next tick; a dead controller's fade goes at its next tick.
    controller->Fade(0.3f, 1.0f, 0);
    EXPECT_FLOAT_EQ(controller->GetVolume(), 1.5f);
    rec_.Tick();
    EXPECT_FLOAT_EQ(controller->GetVolume(), 0.3f);
    controller->Fade(0.0f, 1.0f, 1000);
    std::weak_ptr<VolumeController> weak = controller;
    // The fade slot keeps no strong reference, so the controller dies here, and the next tick
    // removes the orphaned slot.
    controller.reset();
    EXPECT_TRUE(weak.expired());
    rec_.Tick();
    EXPECT_EQ(rec_.sound->GetSignal().SlotCount(), 0u);
}

}  // namespace
}  // namespace ZQ4
