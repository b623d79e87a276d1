// The actor manager's "LoadAnimationData": the global animations, one per source list entry (an
// entry naming a missing motion stays empty), and the source functions it installs for them.
#include "engine/scene/actor2d_manager.h"

#include <gtest/gtest.h>

#include "engine/scene/actor2d_classes.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/tests/animation_set_fixture.h"
#include "engine/scene/tests/controller_fixture.h"
#include "tools/writers/take_writer.h"

namespace Varnok {
namespace {

// Installs the controller and actor classes before the base fixture's SetUp, and resets the class
// registrations only after its TearDown, so the registrations span the whole life of the fixture's
// script state.
class Actor2DManagerTest : public qvtest::AnimationSetFixture {
protected:
    void SetUp() override {
        InstallAnimationControllers();
        InstallActor2DClasses();
        AnimationSetFixture::SetUp();
    }
    void TearDown() override {
        AnimationSetFixture::TearDown();
        ResetActorClassRegistrations();
    }
};

// Builds the motion with the given id from one key frame lasting 2 with a single 16 x 8 sprite
// layer at the origin; every entry built here has the same content, so only the ids tell them
// apart.
qvtools::TakeEntrySpec SpriteMotion(std::uint32_t id) {
    qvtools::TakeEntrySpec e;
    e.id = id;
    qvtools::TakeKeyFrameSpec frame;
    frame.duration = 2;
    frame.layers.push_back(testing::SpriteLayer({0, 0, 16, 8}));
    e.take.keyFrames.push_back(frame);
    return e;
}

TEST_F(Actor2DManagerTest, GlobalAnimationsFollowTheSourceList) {
    WriteImage("data/anime/chara.png", 32, 32);
    // Source entries name motions 0, 7 (missing) and 2.
    qvtools::TakeFileSpec spec = testing::TakeFile({SpriteMotion(0), SpriteMotion(1), SpriteMotion(2)}, "chara.png");
    // Global animation i comes from source entry i. Three entries give a count of 3, and the entry
    // naming absent motion 7 leaves slot 1 null while slots 0 and 2 are filled.
    spec.sources = {{true, 0}, {true, 7}, {true, 2}};
    dir_.Write("data/anime/take.bin", qvtest::AsString(qvtools::WriteTakeFile(spec)));
    // This take file has no sources. It still loads (true) but makes no global animations, unlike
    // the missing path, which fails.
    qvtools::TakeFileSpec none = testing::TakeFile({SpriteMotion(0)}, "chara.png");
    dir_.Write("data/anime/none.bin", qvtest::AsString(qvtools::WriteTakeFile(none)));
    RunScript(
        "m <- varnok.Actor2DManager();\n"
        "note(\"\" + m.LoadAnimationData(\"data/anime/take.bin\", null));\n"
        "note(\"\" + (m.GetGlobalAnimation(1) == null) + (m.GetGlobalAnimation(0) != null)"
        " + (m.GetGlobalAnimation(3) == null));\n"
        "g <- m.GetGlobalAnimation(2);\n");
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "truetruetrue"}));
    Actor2DManager* m = Get<Actor2DManager>("m");
    ASSERT_NE(m, nullptr);
    // Reading the manager back through the script variable checks, natively, the same count and
    // null slot the script saw.
    ASSERT_EQ(m->GlobalAnimationCount(), 3u);
    EXPECT_EQ(m->GetGlobalAnimation(1), nullptr);

    // Source function 0 now reads global animation 0 (its translation); 1 was not replaced.
    ZQ4::MATRIX w = ZQ4::MATRIX::Identity();
    // Row 3 holds the translation; fill copies it into v[0].x and v[0].y, so 5 and 6 read back
    // below.
    w.m[3][0] = 5;
    w.m[3][1] = 6;
    m->GetGlobalAnimation(0)->SetWorldTransform(w);
    const SourceFunctionList& functions = m->GetSet2D()->SourceFunctions();
    ASSERT_EQ(functions.size(), 3u);
    ZQ4::VECTOR4 v[2] = {};
    ASSERT_TRUE(functions[0].fill);
    functions[0].fill(v);
    EXPECT_EQ(v[0].x, 5.0f);
    EXPECT_EQ(v[0].y, 6.0f);
    EXPECT_EQ(v[0].z, 16.0f);
    EXPECT_EQ(functions[1].masks, 1);
    EXPECT_FALSE(functions[1].fill) << "global animation 1 is empty";

    // The global animation instance shares its controller: it outlives the manager.
    const std::shared_ptr<AnimationSet2D> set = m->GetSet2D();
    // g holds global animation 2 and keeps updating after the manager's last script reference is
    // dropped; its key frame stays 0.
    RunScript("m = null; g.Update(); note(\"\" + g.keyFrame);\n");
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"0"}));
    v[0] = {};
    set->SourceFunctions()[0].fill(v);  // the manager is gone: nothing written
    EXPECT_EQ(v[0].x, 0.0f);

    RunScript(
        "m2 <- varnok.Actor2DManager();\n"
        "note(\"\" + m2.LoadAnimationData(\"data/anime/none.bin\", null) + m2.LoadAnimationData(\"missing\", null));\n");
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"truefalse"}));
    EXPECT_EQ(Get<Actor2DManager>("m2")->GlobalAnimationCount(), 0u);
}

}  // namespace
}  // namespace Varnok
