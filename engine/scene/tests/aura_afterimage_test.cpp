// The aura and the afterimage on the recording back end: which copies and poses they draw, with
// which scale, matrix and alpha; the aura's cycle; the afterimage's ring (keeping the oldest,
// shrinking after the controller has gone, the length error); what they refuse to follow; and the
// one render connection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/core/builtin_shaders.h"
#include "engine/scene/afterimage.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/aura.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/composite_sprite.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/tests/recording_scene_fixture.h"
#include "framework/d3d9_resource.h"

namespace Varnok {
namespace {

using testing::MakeSet;
using testing::Motion;
using testing::SpriteLayer;
using testing::Take;
using testing::TakeFile;
using ZQ4::MATRIX;

// Fixture for the aura and afterimage tests. SetUp registers the controller classes, makes the
// fixed camera current, and builds a set with one motion whose single layer has its own colour and
// blend. It then starts a playing controller and clears the recorder, so each test begins with no
// recorded calls.
class FollowerTest : public testing::RecordingSceneFixture {
protected:
    void SetUp() override {
        RecordingSceneFixture::SetUp();
        testing::RegisterControllerClasses(game_);
        // Draws read the current camera. With the fixture's fixed camera, LayerUnder's product is
        // the whole matrix a draw sends.
        ZQ4::CurrentCamera = &camera_;
        ZQ4::CurrentShaderIndex = 0;
        // Its own colour, which the copies must not take.
        qvtools::TakeLayerSpec layer = SpriteLayer({0, 0, 16, 8});
        layer.mode = 2;
        layer.blend = 0;  // alpha blend
        layer.argb = {128, 255, 0, 255};
        qvtools::TakeSpec take = Take({1});
        take.keyFrames[0].layers = {layer};
        set_ = MakeSet(TakeFile({Motion(1, take)}));
        controller_ = Playing();
        // Playing and Init may touch the device; clearing afterwards keeps those calls out of
        // every test's counts.
        Fresh();
    }
    void TearDown() override {
        // Undoes SetUp's global changes before the base fixture's own tear-down, so no composition
        // target or class registration carries over into the next test.
        ClearCompositionTargets();
        ResetActorClassRegistrations();
        RecordingSceneFixture::TearDown();
    }

    // Each call makes a new controller on the current set_, so a test that replaces set_ must call
    // this again. EXPECT_TRUE records a failed SetMotion without stopping the test.
    std::shared_ptr<AnimationController2D> Playing() {
        auto c = std::make_shared<AnimationController2D>();
        c->Init(set_);
        EXPECT_TRUE(c->SetMotion(1, 0));
        c->SetColor(0.5f, 0.25f, 0.25f, 0.25f);
        return c;
    }
    void Fresh() {
        // Clears the device's state cache together with the recorder, so the render states
        // recorded next start from the same point.
        ZQ4::g_DeviceContext->ResetStateCache();
        recorder_->Clear();
    }
    // The recorded draws since the last Fresh, forgetting them.
    std::vector<gfx::recording::DrawRecord> TakeDraws() {
        // Copied out before Fresh empties the recorder.
        auto draws = recorder_->Draws();
        Fresh();
        return draws;
    }
    // The matrix a draw of the controller's first layer sends under m (the camera is the identity).
    MATRIX LayerUnder(const MATRIX& m) const {
        // Multiplies the layer's own transform first, then m. The controller must have a key
        // frame, or GetKeyFrame gives nothing to read.
        return *controller_->GetKeyFrame()->layers[0]->GetPrimitive()->GetTransform() * m;
    }
    static void ExpectMatrix(const gfx::recording::DrawRecord& draw, const MATRIX& m,
                             const std::string& what) {
        // Only rows 0 to 3 of vsConst hold the matrix. Row 4 holds the colour the tests read
        // separately: red in [4][0], green in [4][1], alpha in [4][3].
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(draw.vsConst[r][c], m.m[r][c], 1e-4) << what << " [" << r << "][" << c << "]";
    }

    qvtest::FixedCamera camera_;
    std::shared_ptr<AnimationSet2D> set_;
    std::shared_ptr<AnimationController2D> controller_;
};

// --- aura ---------------------------------------------------------------------------------------

// The cycle positions of the copies a draw showed (alpha 1: alpha x count is the position).
std::vector<int> Positions(const std::vector<gfx::recording::DrawRecord>& draws, int count) {
    std::vector<int> out;
    // A copy's alpha is position / count, so multiplying back and rounding recovers the position.
    // For example, 0.75 × 4 gives 3 even when the float product lands just under it.
    for (const auto& d : draws) out.push_back(static_cast<int>(std::lround(d.vsConst[4][3] * count)));
    return out;
}

TEST_F(FollowerTest, AuraCopiesShrinkAndFadeInTowardsTheController) {
    const MATRIX world = ZQ4::MatrixTranslation(10, 20, 0);
    controller_->SetWorldTransform(world);
    Aura aura;
    aura.Init(controller_, 4, 1, 0);
    aura.scale = 2.0f;
    aura.red = 0.75f;
    aura.blend = 4;
    aura.Draw();
    // The aura's blend mode goes first; then each layer sets its own.
    for (const auto& call : recorder_->Calls()) {
        if (call.name != "SetRenderState" || call.args[0] != gfx::D3DRS_DESTBLEND) continue;
        EXPECT_EQ(call.args[1], gfx::D3DBLEND_SRCCOLOR) << "blend mode 4 (multiply)";
        break;
    }
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 4u);
    // With count 4 and scale 2, copy i is scaled by 2 − i × (2 − 1) / 4. The copies shrink from
    // the aura's scale towards 1, while alpha rises as i / 4, so copy 0 is the largest and fully
    // transparent.
    const float scales[] = {2.0f, 1.75f, 1.5f, 1.25f};
    for (int i = 0; i < 4; ++i) {
        const std::string what = "copy " + std::to_string(i);
        EXPECT_FLOAT_EQ(draws[i].vsConst[4][3], 0.25f * static_cast<float>(i)) << what;
        EXPECT_FLOAT_EQ(draws[i].vsConst[4][0], 0.75f) << what << ": the aura's colour, not the layer's";
        EXPECT_FLOAT_EQ(draws[i].vsConst[4][1], 1.0f) << what;
        // Scaled about the controller's origin: the translation stays.
        ExpectMatrix(draws[i], LayerUnder(ZQ4::MatrixScaling(scales[i], scales[i], scales[i]) * world), what);
        // renderStates is the state at the moment of that draw, so it shows the layer's blend 0
        // rather than the aura's blend 4.
        EXPECT_EQ(draws[i].renderStates[gfx::D3DRS_DESTBLEND], gfx::D3DBLEND_INVSRCALPHA)
            << what << ": each layer draws with its own blend";
    }
}

TEST_F(FollowerTest, AuraPhaseCyclesInsideTheStep) {
    const struct {
        std::int32_t count, step, speed;
        std::vector<int> phases;  // after each Update
        std::vector<std::vector<int>> copies;
    } cases[] = {
        {4, 2, 1, {1, 0, 1, 0}, {{1, 3}, {0, 2}, {1, 3}, {0, 2}}},
        {4, 2, 5, {1, 0, 1, 0}, {{1, 3}, {0, 2}, {1, 3}, {0, 2}}},   // beyond the step: a true modulo
        {8, 4, -3, {3, 2, 1, 0}, {{3, 7}, {2, 6}, {1, 5}, {0, 4}}},  // growing
        {3, 1, 7, {0, 0}, {{0, 1, 2}, {0, 1, 2}}},
    };
    // The copies drawn are phase, phase + step, … while below count. For example, count 8, step 4,
    // phase 3 draws positions 3 and 7; with step 1 the phase is always 0 and every copy is drawn.
    for (const auto& k : cases) {
        Aura aura;
        aura.Init(controller_, k.count, k.step, k.speed);
        for (std::size_t u = 0; u < k.phases.size(); ++u) {
            aura.Update();
            EXPECT_EQ(aura.GetPhase(), k.phases[u]) << "speed " << k.speed << " update " << u;
            aura.Draw();
            EXPECT_EQ(Positions(TakeDraws(), k.count), k.copies[u]) << "speed " << k.speed << " update " << u;
        }
    }
    // A new Init keeps the phase; a step below 1 is 1.
    Aura aura;
    aura.Init(controller_, 4, 3, 1);
    aura.Update();
    ASSERT_EQ(aura.GetPhase(), 2);
    for (std::int32_t step : {0, -3}) {
        // The kept phase 2 lies outside a step of 1 until the next Update brings it back to 0.
        aura.Init(controller_, 4, step, 1);
        EXPECT_EQ(aura.GetStep(), 1) << step;
        EXPECT_EQ(aura.GetPhase(), 2);
    }
    aura.Update();
    EXPECT_EQ(aura.GetPhase(), 0);
}

TEST_F(FollowerTest, AuraDrawsNothingWithoutCountControllerOrKeyFrame) {
    Aura aura;
    // No device call at all is recorded, not even a render state, while there is nothing to draw.
    aura.Draw();  // never initialised
    aura.Init(controller_, 0, 1, 0);
    aura.Draw();
    aura.Init(controller_, -2, 1, 0);
    aura.Draw();
    EXPECT_TRUE(recorder_->Calls().empty());

    auto idle = std::make_shared<AnimationController2D>();
    idle->Init(set_);
    // idle has a set but no motion, so it has no key frame.
    aura.Init(idle, 4, 1, 0);
    aura.Draw();
    EXPECT_TRUE(recorder_->Calls().empty()) << "no key frame";

    aura.Init(nullptr, 9, 1, 0);
    EXPECT_EQ(aura.GetCount(), 4) << "nothing to follow: nothing changes";
    {
        // This controller is held only by `gone`, so it is destroyed at the block's end while the
        // aura still follows it.
        auto gone = Playing();
        aura.Init(gone, 4, 1, 0);
    }
    aura.Draw();
    EXPECT_TRUE(recorder_->Calls().empty()) << "the controller has gone";
}

TEST_F(FollowerTest, AuraComposesACompositeLayerOnceForAllCopies) {
    auto target = ZQ4::CreateRenderTargetTexture(256, 256);
    ASSERT_TRUE(target);
    SetCompositionTarget(target, 0);
    CompositionShaders shaders;
    shaders.vertex[0] = ZQ4::CreateVertexShader(BuiltinVertexShaderSource(0));
    shaders.pixel[0] = ZQ4::CreatePixelShader(BuiltinPixelShaderSource(1));
    SetCompositionShaders(shaders);
    qvtools::TakeLayerSpec composite = SpriteLayer({0, 0, 16, 8});
    // Selector 2 makes layer 0 a composite layer, as the assert below checks. The key frame also
    // gets an ordinary second layer.
    composite.selector = 2;
    qvtools::TakeSpec take = Take({1});
    take.keyFrames[0].layers = {composite, SpriteLayer()};
    qvtools::TakeFileSpec spec = TakeFile({Motion(1, take)});
    spec.sources = {{true, 1}};  // the composite's source function
    set_ = MakeSet(spec);
    controller_ = Playing();
    ASSERT_EQ(controller_->GetKeyFrame()->layers[0]->Kind(), kCompositeSpriteLayer);
    Fresh();

    Aura aura;
    aura.Init(controller_, 3, 1, 0);
    aura.Draw();
    // The composite is rendered into the target once, before the copies, and is not re-rendered
    // for each of the three copies.
    EXPECT_EQ(recorder_->Count("SetRenderTarget"), 2u) << "into the composition target and back, once";
    EXPECT_EQ(recorder_->Draws().size(), 1u + 3u * 2u) << "one composition, then each copy's two layers";
}

TEST_F(FollowerTest, AuraScriptClass) {
    Sqrat::RootTable(game_).SetValue("c", controller_);
    Run(R"(
        a <- varnok.Aura();
        foreach (k, v in {red = 1.0, green = 1.0, blue = 1.0, alpha = 1.0, scale = 1.0, blend = 2})
            if (a[k] != v) throw k + " is " + a[k];
        foreach (target in [null, 3, "c", varnok.AnimationController3D(), varnok.AnimationControllerStencil(), a])
            a.Init(target, 4, 1, 0);
    )");
    Aura* aura = Get<Aura>("a");
    ASSERT_NE(aura, nullptr);
    EXPECT_EQ(aura->GetCount(), 0) << "only a 2D controller (or an actor's) is followed";
    Run("a.Init(::c, 4, 2, 1); a.Update(); a.scale = 3.0; a.blend = 1;");
    EXPECT_EQ(aura->GetCount(), 4);
    EXPECT_EQ(aura->GetStep(), 2);
    EXPECT_EQ(aura->GetPhase(), 1);
    EXPECT_EQ(aura->scale, 3.0f);
    EXPECT_EQ(aura->blend, 1);
    EXPECT_EQ(RunError("a.Init(::c, 4, 2);"), "wrong number of parameters");
}

// --- afterimage ---------------------------------------------------------------------------------

// Updates the afterimage n times, the controller at x = first, first + 1, ...
void Record(Afterimage& a, AnimationController2D& c, int n, int first = 0) {
    for (int i = 0; i < n; ++i) {
        c.SetWorldTransform(ZQ4::MatrixTranslation(static_cast<float>(first + i), 0, 0));
        a.Update();
    }
}

std::vector<float> PoseXs(const Afterimage& a) {
    std::vector<float> out;
    // m[3][0] is the x translation of the world matrix stored with each pose, listed oldest first.
    for (const auto& p : a.Poses()) out.push_back(p.world.m[3][0]);
    return out;
}

TEST_F(FollowerTest, AfterimageDrawsEveryStepthPoseOldestTransparent) {
    const struct {
        std::int32_t count, step;
        int updates;
        std::vector<int> drawn;  // pose indices, oldest 0
        std::vector<float> xs;   // their controller positions
    } cases[] = {
        {6, 2, 6, {0, 2, 4}, {0, 2, 4}},
        {5, 2, 5, {1, 3}, {1, 3}},
        {6, 4, 3, {}, {}},  // fewer poses than the step
        {6, 4, 5, {1}, {1}},
        {3, 1, 7, {0, 1, 2}, {4, 5, 6}},  // full: the oldest are overwritten
        {6, 0, 6, {}, {}},                // a step of 0 draws nothing
        {6, -1, 6, {}, {}},
        {0, 1, 3, {}, {}},
    };
    for (const auto& k : cases) {
        const std::string what = std::to_string(k.count) + "/" + std::to_string(k.step);
        Afterimage a;
        a.Init(controller_, k.count, k.step);
        a.alpha = 0.5f;
        a.green = 0.25f;
        Record(a, *controller_, k.updates);
        a.Draw();
        const auto draws = TakeDraws();
        ASSERT_EQ(draws.size(), k.drawn.size()) << what;
        // n is the number of poses held, not the capacity. That is why pose 0 is always fully
        // transparent.
        const float n = static_cast<float>(a.Poses().size());
        for (std::size_t d = 0; d < draws.size(); ++d) {
            EXPECT_FLOAT_EQ(draws[d].vsConst[4][3], 0.5f * static_cast<float>(k.drawn[d]) / n) << what;
            EXPECT_FLOAT_EQ(draws[d].vsConst[4][1], 0.25f) << what;
            ExpectMatrix(draws[d], LayerUnder(ZQ4::MatrixTranslation(k.xs[d], 0, 0)), what);
        }
    }
}

TEST_F(FollowerTest, AfterimageRingKeepsTheOldestAndShrinksAfterTheControllerHasGone) {
    Afterimage a;
    a.Init(controller_, 6, 1);
    Record(a, *controller_, 6);
    // Re-initialising with the same capacity of 6 leaves all six poses, x 0 to 5, in place.
    a.Init(controller_, 6, 2);
    EXPECT_EQ(PoseXs(a), (std::vector<float>{0, 1, 2, 3, 4, 5})) << "the same capacity keeps the ring";
    a.Init(controller_, 3, 1);
    EXPECT_EQ(PoseXs(a), (std::vector<float>{0, 1, 2})) << "a smaller one keeps the oldest";
    // The ring is full at 3, so the new pose at x 9 drops the oldest, x 0.
    Record(a, *controller_, 1, 9);
    EXPECT_EQ(PoseXs(a), (std::vector<float>{1, 2, 9}));

    // A controller that changes sets and goes, its new set with it: the poses keep their frames.
    {
        auto moving = Playing();
        // Capacity grows to 4, so 1, 2 and 9 stay. The records at 20 and 21 then leave 2, 9, 20
        // and 21.
        a.Init(moving, 4, 1);
        Record(a, *moving, 1, 20);
        auto other = MakeSet(TakeFile({Motion(1, Take({1}))}));
        // Changing the controller's set mid-run must not change what the earlier poses draw.
        moving->Init(other);
        ASSERT_TRUE(moving->SetMotion(1, 0));
        Record(a, *moving, 1, 21);
    }
    // moving and its set `other` are gone here, yet all four poses still draw.
    Fresh();
    a.Draw();
    EXPECT_EQ(recorder_->Draws().size(), 4u);
    const std::size_t sizes[] = {3, 2, 1, 0, 0};
    for (std::size_t expected : sizes) {
        // With nothing left to follow, each Update drops one pose. The count stays at 0 once it is
        // empty, and Draw still runs on every size.
        a.Update();
        EXPECT_EQ(a.Poses().size(), expected) << "one pose less per update";
        a.Draw();
    }

    // A controller without a key frame leaves poses that draw nothing.
    auto idle = std::make_shared<AnimationController2D>();
    idle->Init(set_);
    a.Init(idle, 2, 1);
    Record(a, *idle, 2);
    EXPECT_EQ(a.Poses().size(), 2u);
    Fresh();
    a.Draw();
    EXPECT_TRUE(recorder_->Draws().empty());
}

TEST_F(FollowerTest, AfterimageScriptClassAndTheLengthError) {
    Sqrat::RootTable(game_).SetValue("c", controller_);
    Run(R"(
        a <- varnok.Afterimage();
        foreach (k, v in {red = 1.0, green = 1.0, blue = 1.0, alpha = 1.0})
            if (a[k] != v) throw k + " is " + a[k];
        foreach (target in [null, 3, "c", varnok.AnimationController3D(), varnok.AnimationControllerStencil(), a])
            a.Init(target, -1, 1);
        a.Init(::c, 4, 2);
        a.Update();
    )");
    Afterimage* a = Get<Afterimage>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetCount(), 4);
    EXPECT_EQ(a->Poses().size(), 1u);
    for (const char* count : {"-1", "63161284"})
        EXPECT_EQ(RunError("a.Init(::c, " + std::string(count) + ", 1);"), "circular_buffer") << count;
    EXPECT_EQ(a->GetCount(), 4) << "nothing changed";
    EXPECT_EQ(a->Poses().capacity(), 4u);
    EXPECT_EQ(RunError("a.Init(::c, 4);"), "wrong number of parameters");
}

// --- both ---------------------------------------------------------------------------------------

TEST_F(FollowerTest, OneRenderConnectionEach) {
    Renderer::CommandSlot first, second;
    auto aura = std::make_shared<Aura>();
    // A count of 1 draws the single copy at position 0 with alpha 0, which still counts as a draw.
    aura->Init(controller_, 1, 1, 0);
    auto afterimage = std::make_shared<Afterimage>();
    afterimage->Init(controller_, 1, 1);
    afterimage->Update();
    aura->ConnectRenderSlot(&first, 0);
    afterimage->ConnectRenderSlot(&first, 1);
    aura->ConnectRenderSlot(&second, 0);
    afterimage->ConnectRenderSlot(&second, 1);
    // Re-connecting either object to `second` removed its entry from `first`.
    first.Execute();
    EXPECT_TRUE(recorder_->Draws().empty()) << "the second call replaced the first";
    second.Execute();
    EXPECT_EQ(recorder_->Draws().size(), 2u);

    aura->ConnectRenderSlot(nullptr, 0);
    EXPECT_FALSE(aura->IsConnected());
    EXPECT_EQ(second.ConnectionCount(), 1u);
    afterimage.reset();
    EXPECT_EQ(second.ConnectionCount(), 0u) << "destruction disconnects";
    // With no entries left, executing the slot must touch neither destroyed nor disconnected
    // objects.
    second.Execute();
}

}  // namespace
}  // namespace Varnok
