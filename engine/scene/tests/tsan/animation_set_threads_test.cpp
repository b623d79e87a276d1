// Animation sets loading on a job worker while the game thread keeps drawing and filling them:
// the worker reads into its own collection, so the two threads never share the set's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/layer_kinds.h"
#include "engine/scene/tests/animation_set_fixture.h"
#include "framework/maths.h"
#include "tools/writers/model_writers.h"
#include "tools/writers/take_writer.h"

namespace Varnok {
namespace {

using Strings = std::vector<std::string>;

class AnimationSetThreads : public qvtest::AnimationSetFixture {};

// Draws every layer of every key frame of every take, as the controllers' draws would.
int DrawAll(const AnimationSet2D& set) {
    int drawn = 0;
    for (const auto& take : set.Data().takes) {
        for (std::uint8_t k = 0; k < take->keyFrameCount; ++k) {
            const KeyFrame2D& frame = take->keyFrames[k];
            for (std::uint8_t l = 0; l < frame.layerCount; ++l) {
                frame.layers[l]->Draw(ZQ4::MATRIX::Identity(), ZQ4::VECTOR4{1, 1, 1, 1});
                ++drawn;
            }
        }
    }
    return drawn;
}

// A 200-motion file loads in the background while each pump draws the whole set and creates one
// more animation from script.
TEST_F(AnimationSetThreads, GameThreadDrawsAndCreatesWhileTheSetLoads) {
    WriteImage("data/anime/chara.png", 64, 32);
    WriteImage("data/strip.png", 64, 16);
    qvtools::TakeFileSpec spec;
    qvtools::TakeTextureSpec texture;
    texture.name = "chara.png";
    spec.textures.push_back(texture);
    // 200 motions, each with four key frames of two flagged layers, so the loaded part draws 200 x
    // 4 x 2 = 1600 layers.
    for (std::uint32_t id = 0; id < 200; ++id) {
        qvtools::TakeEntrySpec motion;
        motion.id = id;
        for (int k = 0; k < 4; ++k) {
            qvtools::TakeKeyFrameSpec frame;
            qvtools::TakeLayerSpec layer;
            layer.rect = {0, 0, 16, 16};
            layer.flags = 1;
            frame.layers = {layer, layer};
            motion.take.keyFrames.push_back(frame);
        }
        spec.entries.push_back(motion);
    }
    // Motion 3 is listed as a source, so the set ends with one source function whose fill is true.
    spec.sources = {{true, 3}};
    dir_.Write("data/anime/many.bin", qvtest::AsString(qvtools::WriteTakeFile(spec)));

    RunScript(
        "set <- varnok.AnimationSet2D();\n"
        "prop <- varnok.Animation2DProperty();\n"
        "prop.textureName = \"data/strip.png\"; prop.width = 16; prop.height = 16; prop.frame = 1;\n"
        "set.Create(prop);\n"
        "set.LoadBackground(\"data/anime/many.bin\", \"\", function(ok) { note(\"2d \" + ok); });\n"
        "set3 <- varnok.AnimationSet3D();\n");
    AnimationSet2D& set = *Get<AnimationSet2D>("set");

    Strings notes;
    int rounds = 0;
    // Each pump draws everything already in the set and creates one animation; it stops once the
    // load's callback has noted its result.
    ASSERT_TRUE(PumpUntil([&] {
        EXPECT_GT(DrawAll(set), 0);
        // Ids cycle through 1000 to 1049; repeated ids still add to the draw count, as the final
        // check expects.
        RunScript("prop.id = " + std::to_string(1000 + rounds % 50) + "; set.Create(prop);");
        ++rounds;
        for (std::string& n : TakeNotes()) notes.push_back(std::move(n));
        return !notes.empty();
    }));
    EXPECT_EQ(notes, Strings{"2d true"});
    EXPECT_NE(set.FindMotion(199), nullptr);
    // The rounds + 1 Create calls (one in the script, one per pump) count for four layers each,
    // plus the 1600 loaded layers.
    EXPECT_EQ(DrawAll(set), (rounds + 1) * 4 + 200 * 4 * 2);
    ASSERT_EQ(set.SourceFunctions().size(), 1u);
    EXPECT_TRUE(set.SourceFunctions()[0].fill);
}

// Four background loads of a mesh and take while every pump loads the mesh on the game thread and
// then clears the set.
TEST_F(AnimationSetThreads, GameThreadUsesA3DSetWhileItLoads) {
    dir_.Write("data/model/a.mesh", qvtest::AsString(qvtools::WriteMesh(qvtools::MeshSpec{})));
    qvtools::Take3DSpec take;
    take.motions.push_back({"walk", 0, 10});
    dir_.Write("data/model/a.take", qvtest::AsString(qvtools::WriteTake3D(take)));
    RunScript(
        "set <- varnok.AnimationSet3D();\n"
        "for (local i = 0; i < 4; ++i)\n"
        "    set.LoadBackground(i, \"data/model/a.mesh\", \"data/model/a.take\", function(ok) { note(\"3d \" + ok); });\n");
    const AnimationSet3D& set = *Get<AnimationSet3D>("set");
    Strings notes;
    ASSERT_TRUE(PumpUntil([&] {
        RunScript("set.Load(-1, \"data/model/a.mesh\", null); set.Clear();");
        // After each Clear, every entry still in the set holds at least a mesh or a take.
        for (const auto& [key, entry] : set.Entries()) EXPECT_TRUE(entry.mesh || entry.take) << key;
        for (std::string& n : TakeNotes()) notes.push_back(std::move(n));
        return notes.size() == 4;
    }));
    // All four background loads report success despite the clears between them.
    EXPECT_EQ(notes, Strings(4, "3d true"));
}

}  // namespace
}  // namespace Varnok
