// Physics layers on llvmpipe: boxes dropped onto a static floor fall, come to rest on it and are
// drawn there.
#include <gtest/gtest.h>

#include "act/content/physics2d_world_resource.h"
#include "act/content/tests/gl/player_gl_fixture.h"

namespace {

using Act::Physics2DWorldResource;
using acttest::ExpectSamples;

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kCanvas = 0xFF102030u;

class PhysicsGlTest : public acttest::PlayerGlTest {
protected:
    void SetUp() override {
        PlayerGlTest::SetUp();
        Act::InstallPhysicsHooks();
    }
    void TearDown() override {
        PlayerGlTest::TearDown();
        Act::Player::SetPhysicsHooks(nullptr);
    }
};

TEST_F(PhysicsGlTest, BoxesDroppedOnAStaticFloorRestOnItWhereTheyAreDrawn) {
    Act::ActData& doc = NewDoc("phys");
    auto* world = new Physics2DWorldResource();
    world->resourceID = 9;
    world->ptm = 4.0f;  // a 4-pixel box is one metre across
    doc.resources.push_back(world->SelfReference());
    // The physics layer (no key frames: its resource stays the world), a blue 32 x 4 floor along
    // y 24..28, a red box at (4, 2) and a green one at (20, 10), all 4 x 4.
    AddLayer(doc, 1, 0, 0, world->SelfReference(), -1, nullptr, false);
    AddLayer(doc, 2, 0, 24, Solid(doc, 1, kBlue, 32, 4), 1);
    AddLayer(doc, 3, 4, 2, Solid(doc, 2, kRed), 1);
    AddLayer(doc, 4, 20, 10, Solid(doc, 3, kGreen), 1);
    Act::Player& player = Staged(doc);
    auto target = Target(32, 32);
    player.SetRenderTarget(target.get());
    Frame(player);  // every child gets a static body
    ExpectSamples(Texels(target->handle, 32, 32), 32, {{5, 3, kRed}, {21, 11, kGreen}, {5, 21, kCanvas}});

    Act::ActData& staged = *player.GetStageAct();
    Act::Layer& floor = *staged.layers[1];
    Act::Layer& red = *staged.layers[2];
    Act::Layer& green = *staged.layers[3];
    for (Act::Layer* box : {&red, &green}) {
        Physics2DWorldResource::ObjectParameter* p = Physics2DWorldResource::ParametersOf(*box);
        ASSERT_NE(p, nullptr);
        p->is_static = 0;
    }
    // A fall of at most 4.5 m takes under half a second; half a second after they stop on the
    // floor the bodies sleep.
    for (int i = 0; i < 120; ++i) Frame(player);
    for (Act::Layer* box : {&red, &green}) {
        EXPECT_NEAR(box->dst_y, 20.0f, 0.1f);
        EXPECT_EQ(Physics2DWorldResource::ParametersOf(*box)->is_awake, 0);
    }
    EXPECT_NEAR(red.dst_x, 4.0f, 0.01f);
    EXPECT_NEAR(green.dst_x, 20.0f, 0.01f);
    EXPECT_FLOAT_EQ(floor.dst_y, 24.0f);
    ExpectSamples(Texels(target->handle, 32, 32), 32,
                  {{4, 20, kRed},    {7, 23, kRed},     {5, 19, kCanvas}, {5, 3, kCanvas},  {21, 20, kGreen},
                   {23, 23, kGreen}, {21, 19, kCanvas}, {21, 11, kCanvas}, {0, 24, kBlue},   {5, 24, kBlue},
                   {31, 27, kBlue},  {12, 23, kCanvas}, {12, 28, kCanvas}, {3, 22, kCanvas}, {8, 22, kCanvas}});
}

}  // namespace
