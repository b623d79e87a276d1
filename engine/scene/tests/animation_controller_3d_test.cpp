// The 3D controller on the recording back end: take-player frames per update, the frame in
// hundredths, SetMotion's refusals and appended takes, what the draws send (white, the world
// matrix in the nodes and the palette), and the script class with its refusals.
#include "engine/scene/animation_controller_3d.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_set3d.h"
#include "engine/scene/tests/controller3d_fixture.h"
#include "engine/scene/tests/recording_scene_fixture.h"
#include "framework/camera.h"

namespace Varnok {
namespace {

using testing::ArmMesh;
using testing::ArmTake;
using testing::MakeMesh;
using testing::MakeTake;
using ZQ4::MATRIX;

// Vertex constant register where an unskinned node's draw carries its node world times the parent;
// ExpectRows reads it as four consecutive rows, 8 through 11, while rows 0 through 3 hold the
// camera part.
constexpr int kNodeWorldRegister = 8;
// First register of the skinned body's bone palette, so the first bone fills registers 15 through
// 18.
constexpr int kBoneRegister = 15;

// Compares four rows of four floats against m, so a matrix spread over shader constant registers
// (&vsConst[k]) compares directly; the 1e-4 tolerance absorbs float error from matrix products.
void ExpectRows(const float (*rows)[4], const MATRIX& m, const std::string& what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(rows[r][c], m.m[r][c], 1e-4) << what << " [" << r << "][" << c << "]";
}
// A MATRIX's m decays to the same row pointer, so whole matrices reuse the register comparison.
void ExpectMatrix(const MATRIX& actual, const MATRIX& m, const std::string& what) {
    ExpectRows(actual.m, m, what);
}

// Each test gets a set of three motions on the recording back end, registered script classes and
// an empty recorder.
class Controller3DTest : public testing::RecordingSceneFixture {
protected:
    // Order matters: the base SetUp provides game_ and recorder_, classes are registered before
    // scripts construct them, and draws read the view projection from the current camera.
    void SetUp() override {
        RecordingSceneFixture::SetUp();
        testing::RegisterControllerClasses(game_);
        ZQ4::CurrentCamera = &camera_;

        // Motion 1: the arm mesh with its take (1000 frames, x 0 -> 100 over frames 0 .. 100);
        // 2: another mesh alone; 3: the take alone.
        mesh_ = MakeMesh(ArmMesh("tex/body", "tex/flag", 40, 8));
        // The 40 and 8 given to the arm mesh reappear as the flag's translation in the draw test.
        other_ = MakeMesh(ArmMesh("tex/other", "tex/other", 0, 0));
        take_ = MakeTake(ArmTake(1000, {0, 100}, {0, 100}));
        set_ = std::make_shared<AnimationSet3D>();
        // Motion 2 pairs a mesh with no take and motion 3 a take with no mesh, for the paths where
        // one part changes and the other is kept.
        ASSERT_TRUE(set_->Store(1, {mesh_, take_}));
        ASSERT_TRUE(set_->Store(2, {other_, nullptr}));
        ASSERT_TRUE(set_->Store(3, {nullptr, take_}));
        // Building meshes may record calls; clearing here leaves only what the tests cause.
        recorder_->Clear();
    }
    void TearDown() override {
        // Undoes the registrations from SetUp so the next test can register the classes again.
        ResetActorClassRegistrations();
        RecordingSceneFixture::TearDown();
    }

    // Uses EXPECT_TRUE because gtest's ASSERT macros can only be used in functions returning void.
    std::shared_ptr<AnimationController3D> Playing(std::int32_t speed = 100) {
        auto c = std::make_shared<AnimationController3D>(nullptr, set_);
        EXPECT_TRUE(c->SetMotion(1, 0));
        c->SetSpeed(speed);
        return c;
    }

    qvtest::FixedCamera camera_;
    std::shared_ptr<ZQ4::_Mesh> mesh_, other_;
    std::shared_ptr<ZQ4::_Take> take_;
    std::shared_ptr<AnimationSet3D> set_;
};

TEST_F(Controller3DTest, SpeedSetsTakeFramesAndTimePerUpdate) {
    // The take player advances speed * 16 / 100 frames, truncated: 99 gives 15.84, so 15; 7 gives
    // 1.12, so 1; 6 gives 0.96, so 0. Time advances by speed / 100.
    const struct {
        std::int32_t speed;
        std::uint32_t frames;  // of the take player after one Update
        float time;
    } cases[] = {
        {100, 16, 1.0f}, {99, 15, 0.99f}, {50, 8, 0.5f},   {7, 1, 0.07f},
        {6, 0, 0.06f},   {0, 0, 0.0f},    {250, 40, 2.5f},
    };
    // A fresh controller per case keeps the frames from adding up.
    for (const auto& k : cases) {
        auto c = Playing(k.speed);
        c->Update();
        EXPECT_EQ(c->GetTakePlayer().GetFrame(), k.frames) << "speed " << k.speed;
        EXPECT_FLOAT_EQ(c->GetTime(), k.time) << "speed " << k.speed;
    }
    // The bone follows: frame 16 of the ramp puts it at x 16.
    auto c = Playing();
    c->Update();
    // Row 3 holds the translation, so m[3][0] is the bone's x.
    EXPECT_NEAR(c->GetTakePlayer().FindNode("arm")->matrix.m[3][0], 16.0f, 1e-4);
}

TEST_F(Controller3DTest, FrameCountsHundredthsOfTime) {
    auto c = Playing();
    c->SetFrame(3);
    EXPECT_EQ(c->GetFrame(), 3);
    // SetFrame(3) puts the time at 300; 99 updates of 1.0 reach 399, still frame 3, and the
    // hundredth reaches 400.
    for (int i = 0; i < 99; ++i) c->Update();
    EXPECT_EQ(c->GetFrame(), 3) << "one frame takes 100 updates at normal speed";
    c->Update();
    EXPECT_EQ(c->GetFrame(), 4);

    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        std::int32_t set, read;
    } cases[] = {{-2, -2}, {0, 0}, {kMax, kMax}, {kMin, kMin}};  // the ends hold
    for (const auto& k : cases) {
        c->SetFrame(k.set);
        EXPECT_EQ(c->GetFrame(), k.read) << k.set;
    }
}

TEST_F(Controller3DTest, SetMotionRefusesUnknownIdsAndAppendsItsTakeEveryTime) {
    AnimationController3D c;
    EXPECT_FALSE(c.SetMotion(1, 0)) << "no set";
    EXPECT_FALSE(c.SetTake(0)) << "before any motion";
    // Unlike SetTake, SetKeyFrame succeeds with nothing selected.
    EXPECT_TRUE(c.SetKeyFrame(7));
    ASSERT_TRUE(c.SetAnimationSet(set_));
    // A refused id leaves the mesh null and motion at 0.
    EXPECT_FALSE(c.SetMotion(7, 0));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), nullptr);
    EXPECT_EQ(c.motion, 0);

    ASSERT_TRUE(c.SetMotion(1, 0));
    EXPECT_EQ(c.motion, 1);
    // Accepted although only one take has been appended.
    EXPECT_TRUE(c.SetTake(5));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), mesh_);
    // Entry 0 is the body and entry 1 the flag; the body is skinned because its mesh came with a
    // take.
    ASSERT_EQ(c.GetMeshPlayer().DrawList().size(), 2u);
    EXPECT_NE(dynamic_cast<ZQ4::SkinMeshNode*>(c.GetMeshPlayer().DrawList()[0]), nullptr)
        << "skinned: the entry has a take";

    // A refused id changes neither motion, mesh nor draw list.
    EXPECT_FALSE(c.SetMotion(9, 0));
    EXPECT_EQ(c.motion, 1);
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), mesh_) << "the old mesh stays";
    c.Update();
    c.Draw();
    EXPECT_EQ(recorder_->Draws().size(), 2u) << "and is still drawn";

    // Again: the take is added a second time; take 1's motion 0 is id 65536.
    ASSERT_TRUE(c.SetMotion(1, 65536));
    EXPECT_EQ(c.GetTakePlayer().Takes().size(), 2u);
    EXPECT_EQ(c.GetTakePlayer().GetMotion(), 65536);

    // A mesh alone keeps the takes; a take alone keeps the mesh.
    ASSERT_TRUE(c.SetMotion(2, 0));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), other_);
    EXPECT_EQ(dynamic_cast<ZQ4::SkinMeshNode*>(c.GetMeshPlayer().DrawList()[0]), nullptr);
    ASSERT_TRUE(c.SetMotion(3, 0));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), other_);
    EXPECT_EQ(c.GetTakePlayer().Takes().size(), 3u);

    // Another set: nothing shown changes until a motion of it is set.
    auto second = std::make_shared<AnimationSet3D>();
    ASSERT_TRUE(second->Store(-4, {mesh_, nullptr}));
    // A null set is refused and the current set stays.
    EXPECT_FALSE(c.SetAnimationSet(nullptr));
    EXPECT_EQ(c.GetAnimationSet(), set_);
    ASSERT_TRUE(c.SetAnimationSet(second));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), other_);
    EXPECT_FALSE(c.SetMotion(1, 0));
    // A negative id is a valid key.
    ASSERT_TRUE(c.SetMotion(-4, 0));
    EXPECT_EQ(c.GetMeshPlayer().GetMesh(), mesh_);

    // The set dropping its entries leaves what is shown intact.
    set_->Clear();
    second->Clear();
    c.Update();
    c.Draw();
}

TEST_F(Controller3DTest, DrawsWhiteWithTheWorldInNodesAndPalette) {
    auto c = Playing();
    // GetAlpha reads 0.25, the first argument of SetColor, so that argument is alpha; the filter
    // starts at 2.
    c->SetRed(0.5f);
    c->SetColor(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_FLOAT_EQ(c->GetRed(), 0.5f);
    EXPECT_FLOAT_EQ(c->GetAlpha(), 0.25f);
    EXPECT_EQ(c->GetFilter(), 2);
    c->SetFilter(0);
    EXPECT_EQ(c->GetFilter(), 0);

    const MATRIX world = ZQ4::MatrixTranslation(5, 6, 0);
    // The world matrix is pushed into both players, as the next three checks show.
    c->SetWorldTransform(world);
    ExpectMatrix(*c->GetWorldTransform(), world, "world");
    ExpectMatrix(c->GetTakePlayer().matrix, world, "take player");
    ExpectMatrix(*c->GetMeshPlayer().GetTransform(), world, "mesh player");
    c->Update();  // frame 16: the arm at x 16
    // Changed after Update, so it only takes effect when drawing.
    camera_.viewProjection = ZQ4::MatrixScaling(0.5f, 0.25f, 1);
    // Row-vector order, local first: the flag ends at (40, 8) + (5, 6) = (45, 14), and the bone
    // below at (16, 0) + (5, 6) = (21, 6).
    const MATRIX flagWorld = ZQ4::MatrixTranslation(40, 8, 0) * world;
    const MATRIX bone = ZQ4::MatrixTranslation(16, 0, 0) * world;

    const MATRIX parent = ZQ4::MatrixTranslation(2, 3, 0);
    // Each draw path with the parent it applies; Draw uses identity and DrawAt(2, 3) matches a
    // translation by (2, 3, 0).
    const struct {
        const char* what;
        void (*draw)(AnimationController3D&);
        MATRIX parent;
    } draws[] = {
        {"Draw", [](AnimationController3D& c) { c.Draw(); }, MATRIX::Identity()},
        {"DrawAt", [](AnimationController3D& c) { c.DrawAt(2, 3); }, parent},
        {"DrawWithParent",
         [](AnimationController3D& c) { c.DrawWithParent(ZQ4::MatrixTranslation(2, 3, 0)); }, parent},
    };
    for (const auto& d : draws) {
        recorder_->Clear();
        d.draw(*c);
        const auto records = recorder_->Draws();
        ASSERT_EQ(records.size(), 2u) << d.what;
        for (const auto& r : records)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(r.psConst[0][i], 1.0f) << d.what << ": opaque white";
        // body (skinned): the palette carries bone x world, the parent goes with the camera.
        ExpectRows(&records[0].vsConst[kBoneRegister], bone, std::string(d.what) + " palette");
        ExpectRows(&records[0].vsConst[0], d.parent * camera_.viewProjection,
                   std::string(d.what) + " body c0");
        // flag: node world x parent, the camera apart.
        ExpectRows(&records[1].vsConst[kNodeWorldRegister], flagWorld * d.parent,
                   std::string(d.what) + " flag");
        ExpectRows(&records[1].vsConst[0], camera_.viewProjection, std::string(d.what) + " flag c0");
    }
    // SetFilter changed the value read back but made no sampler call.
    EXPECT_EQ(recorder_->Count("SetSamplerState"), 0u) << "the filter is stored only";
}

TEST_F(Controller3DTest, ScriptClassEntriesAndRefusals) {
    // Puts the fixture's set in the root table so the script can pass it as ::set.
    Sqrat::RootTable(game_).SetValue("set", set_);
    // In script the flag reads (40, 18), its (40, 8) offset plus the world's (0, 10), and the arm
    // reads frame 16's x 16 with the same y 10; an unknown node leaves the out matrix as it was.
    Run(R"(
        c <- varnok.AnimationController3D();
        foreach (k, v in {motion = 0, keyTake = 0, keyFrame = 0, frame = 0, speed = 100,
                          red = 1.0, green = 1.0, blue = 1.0, alpha = 1.0, filter = 2})
            if (c[k] != v) throw k + " is " + c[k];
        foreach (f in ["SetAnimationSet", "ConnectRenderSlot", "DisconnectRenderSlot", "Update",
                       "SetWorldTransform", "GetMeshNodeMatrix", "GetTakeNodeMatrix", "SortVertexNodeByName",
                       "SortVertexNodeByMatrix", "SortVertexNodeByMatrixAndName", "SetMaterialByName",
                       "SetMotion", "SetTake", "SetKeyFrame"])
            if (typeof c[f] != "function") throw f + " missing";
        foreach (f in ["Init", "frame_total"]) {
            local found = true;
            try { c[f]; } catch (e) { found = false; }
            if (found) throw f + " present";
        }

        if (c.SetTake(0)) throw "SetTake before a motion";
        if (c.SetAnimationSet(null) || c.SetAnimationSet(varnok.AnimationController2D()) || c.SetAnimationSet(3))
            throw "not a set";
        if (c.SetMotion(1, 0)) throw "no set yet";
        if (!c.SetAnimationSet(::set) || !c.SetMotion(1, 0) || !c.SetTake(0)) throw "play";
        local w = varnok.Matrix(); w.SetTranslation(0, 10, 0);
        c.SetWorldTransform(w);
        c.Update();

        local m = varnok.Matrix();
        c.GetMeshNodeMatrix("flag", m);
        local t = varnok.Vector3(); m.GetTranslation(t);
        if (t.x != 40 || t.y != 18) throw "flag at " + t.x + ", " + t.y;
        c.GetTakeNodeMatrix("arm", m);
        m.GetTranslation(t);
        if (t.x != 16 || t.y != 10) throw "arm at " + t.x + ", " + t.y;
        m.SetTranslation(1, 2, 3);
        c.GetMeshNodeMatrix("root", m);
        c.GetMeshNodeMatrix("nope", m);
        c.GetTakeNodeMatrix("nope", m);
        m.GetTranslation(t);
        if (t.x != 1 || t.y != 2 || t.z != 3) throw "an unknown node changed the matrix";
        d <- varnok.D3DMatrix();
        c.GetMeshNodeMatrix("flag", d);

        c.red = 0.5; c.filter = 1; c.speed = 50; c.frame = 3; c.keyFrame = 9;
        if (c.red != 0.5 || c.filter != 1 || c.speed != 50 || c.frame != 3 || c.keyFrame != 9) throw "read back";
        c.SortVertexNodeByName();
        c.SortVertexNodeByMatrix(m);
        c.SortVertexNodeByMatrixAndName(d);

        c2 <- varnok.AnimationController2D();
        stencil <- varnok.AnimationControllerStencil();
    )");
    auto* c = Get<AnimationController3D>("c");
    ASSERT_NE(c, nullptr);
    // Setting frame 3 from script puts the time at 300, a frame being a hundredth of the time.
    EXPECT_FLOAT_EQ(c->GetTime(), 300.0f);
    ExpectMatrix(*Get<MATRIX>("d"), ZQ4::MatrixTranslation(40, 18, 0), "a D3DMatrix out");
    auto* c2 = Get<AnimationController2D>("c2");
    auto* stencil = Get<AnimationController2D>("stencil");
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(stencil, nullptr) << "a class of its own";
    // Entry 1 is the flag; the body stays entry 0.
    const ZQ4::MeshVertexNode* flag = c->GetMeshPlayer().DrawList()[1];
    ASSERT_EQ(flag->meshNode->GetName(), "flag");
    // Kept to show the material is replaced rather than edited.
    const ZQ4::IMaterial* original = flag->materials[0].get();

    // Only a 2D controller (of any of the 2D classes) or null is a material.
    const struct {
        const char* argument;
        bool accepted;
    } cases[] = {
        {"varnok.Aura()", false}, {"c", false},   {"\"c2\"", false}, {"7", false}, {"c2", true},
        {"stencil", true},        {"null", true},
    };
    // Each result goes through a root slot so C++ can read it; null comes last, so after the loop
    // the flag has no material, and the leading "./" still finds the flag.
    for (const auto& k : cases) {
        Run("::flagMaterial <- c.SetMaterialByName(\"./tex/flag.mat\", " + std::string(k.argument) + ");");
        EXPECT_EQ(Value<bool>("flagMaterial"), k.accepted) << k.argument;
    }
    EXPECT_EQ(flag->materials[0], nullptr) << "null: none";
    // The name without "./" also finds the flag, and the 2D controller itself becomes its
    // material.
    Run("c.SetMaterialByName(\"tex/flag.mat\", c2);");
    EXPECT_EQ(flag->materials[0].get(), static_cast<ZQ4::IMaterial*>(c2));
    EXPECT_NE(original, flag->materials[0].get());
    EXPECT_NE(c->GetMeshPlayer().DrawList()[0]->materials[0].get(), static_cast<ZQ4::IMaterial*>(c2))
        << "the body's material has another name";

    // Argument count and type are checked before the call, and the errors name the expected and
    // given types.
    EXPECT_EQ(RunError("c.SetMotion(1);"), "wrong number of parameters");
    EXPECT_EQ(RunError("c.GetMeshNodeMatrix(\"flag\", 1);"), "wrong type (Matrix expected, got integer)");
    EXPECT_EQ(RunError("c.SetWorldTransform(varnok.Vector3());"),
              "wrong type (Matrix expected, got Vector3)");
}

}  // namespace
}  // namespace Varnok
