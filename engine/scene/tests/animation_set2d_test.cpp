// AnimationSet2D and Animation2DProperty through their script classes: Load, Create from a strip
// and from a directory (on disk and in packages), the source functions, LoadBackground with its
// callback on the game thread, and the registration order of the actor classes.
#include "engine/scene/animation_set2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scene/layer_kinds.h"
#include "engine/scene/tests/animation_set_fixture.h"
#include "engine/scene/tests/controller_fixture.h"
#include "tools/writers/take_writer.h"

namespace Varnok {
namespace {

using qvtools::TakeEntrySpec;
using qvtools::TakeFileSpec;
using qvtools::TakeKeyFrameSpec;
using qvtools::TakeLayerSpec;
using Strings = std::vector<std::string>;

class AnimationSet2DTest : public qvtest::AnimationSetFixture {
protected:
    void WriteTakeFile(const std::string& path, const TakeFileSpec& spec) {
        dir_.Write(path, qvtest::AsString(qvtools::WriteTakeFile(spec)));
    }
    AnimationSet2D& Set(const char* name = "set") {
        AnimationSet2D* set = Get<AnimationSet2D>(name);
        EXPECT_NE(set, nullptr);
        return *set;
    }
    // The layer of key frame k of the take, as a sprite.
    static SpriteLayerData& SpriteOf(const Actor2DTakeData& take, int k) {
        return static_cast<SpriteLayerData&>(*take.keyFrames[k].layers[0]);
    }
};

// Motion `id` of one key frame with one layer (a sprite of texture 0 unless given).
TakeEntrySpec Motion(std::uint32_t id, TakeLayerSpec layer = {}) {
    TakeEntrySpec e;
    e.id = id;
    TakeKeyFrameSpec frame;
    frame.duration = 2;
    layer.rect = {4, 6, 16, 8};
    frame.layers.push_back(layer);
    e.take.keyFrames.push_back(frame);
    return e;
}

TakeFileSpec File(std::vector<TakeEntrySpec> entries, std::uint8_t version = 16) {
    return testing::TakeFile(std::move(entries), "chara.png", version);
}

TEST_F(AnimationSet2DTest, LoadAppendsTakeFilesAndRefusesOldOrMissingOnes) {
    WriteImage("data/anime/chara.png", 32, 32);
    WriteTakeFile("data/anime/take.bin", File({Motion(7), Motion(9)}));
    WriteTakeFile("data/anime/old.bin", File({Motion(7)}, 9));
    RunScript(
        "set <- varnok.AnimationSet2D();\n"
        "note(\"\" + set.Load(\"data/anime/old.bin\", null) + set.Load(\"data/anime/none.bin\", null));\n");
    EXPECT_EQ(TakeNotes(), Strings{"falsefalse"});
    EXPECT_TRUE(Set().Data().takes.empty());
    EXPECT_EQ(Set().Data().motions.Size(), 0u);

    // The same file twice: takes and layers double, each id points at the second copy.
    RunScript(
        "note(\"\" + set.Load(\"data/anime/take.bin\", null));\n"
        "note(\"\" + set.Load(\"data/anime/take.bin\", 5));\n");  // a palette that is no string: none
    EXPECT_EQ(TakeNotes(), (Strings{"true", "true"}));
    const AnimationData2D& data = Set().Data();
    ASSERT_EQ(data.takes.size(), 4u);
    EXPECT_EQ(data.layers.size(), 4u);
    EXPECT_EQ(data.motions.Size(), 2u);
    EXPECT_EQ(Set().FindMotion(7), data.takes[2].get());
    EXPECT_EQ(Set().FindMotion(9), data.takes[3].get());
    ASSERT_TRUE(SpriteOf(*data.takes[2], 0).Get().GetTexture()->get() != nullptr);

    EXPECT_EQ(RunError("varnok.AnimationSet2D().Load(\"x\");"), "wrong number of parameters");
}

TEST_F(AnimationSet2DTest, SourceFunctionsBindOnlyFirstSpriteLayersThatKeepTheirSource) {
    WriteImage("data/anime/chara.png", 32, 32);
    TakeLayerSpec ring;
    ring.kind = 1;
    ring.kindFields = {10, 20, 8};
    // Motions the source list names keep their layers' sources; motions 2 and 4 are created
    // sprites, 4 keeping a source without a texture.
    TakeFileSpec spec = File({Motion(1), Motion(3, ring)});
    spec.sources = {{true, 1}, {true, 2}, {true, 3}, {false, 0}, {true, 99}, {true, 4}, {true, 5}};
    WriteTakeFile("data/anime/take.bin", spec);
    RunScript(
        "set <- varnok.AnimationSet2D();\n"
        "local p = varnok.Animation2DProperty();\n"
        "p.textureName = \"data/anime/chara.png\"; p.id = 2; p.width = 8; p.height = 6; p.frame = 1;\n"
        "set.Create(p);\n"
        "p.id = 4; p.enable_src = true; set.Create(p);\n"
        "p.id = 5; p.index = 0; set.Create(p);\n"  // a take without key frames
        "set.Load(\"data/anime/take.bin\", null);\n");

    const SourceFunctionList& functions = Set().SourceFunctions();
    ASSERT_EQ(functions.size(), 7u);
    ASSERT_EQ(Set().FindMotion(5)->keyFrameCount, 0);
    for (std::size_t i : {1, 2, 3, 4, 6}) EXPECT_FALSE(functions[i].fill) << i;
    ASSERT_TRUE(functions[0].fill);
    ASSERT_TRUE(functions[5].fill);

    // Stage 1 gets the record's texture once, then is unbound for a record without one.
    recorder_->Clear();
    ZQ4::VECTOR4 vectors[2] = {{9, 9, 9, 9}, {9, 9, 9, 9}};
    functions[0].fill(vectors);
    EXPECT_EQ(vectors[0].x, 0.0f);
    EXPECT_EQ(vectors[0].y, 0.0f);
    EXPECT_EQ(vectors[0].z, 16.0f);
    EXPECT_EQ(vectors[0].w, 8.0f);
    EXPECT_EQ(vectors[1].x, 9.0f);
    functions[0].fill(vectors);
    functions[5].fill(vectors);
    EXPECT_EQ(vectors[0].z, 8.0f);
    EXPECT_EQ(vectors[0].w, 6.0f);
    std::vector<std::vector<std::int64_t>> bindings;
    for (const gfx::recording::Call& call : recorder_->Calls())
        if (call.name == "SetTexture") bindings.push_back(call.args);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0][0], 1);
    EXPECT_NE(bindings[0][1], 0);
    EXPECT_EQ(bindings[1], (std::vector<std::int64_t>{1, 0}));

    // Clear keeps the source list and drops only the functions that pointed into its layers.
    Set().SourceFunctions()[2].fill = [](ZQ4::VECTOR4*) {};
    Set().Clear();
    EXPECT_EQ(Set().Sources().size(), 7u);
    ASSERT_EQ(functions.size(), 7u);
    EXPECT_FALSE(functions[0].fill);
    EXPECT_FALSE(functions[5].fill);
    EXPECT_TRUE(functions[2].fill);
    EXPECT_TRUE(Set().Data().layers.empty());
    EXPECT_EQ(Set().FindMotion(1), nullptr);
}

TEST_F(AnimationSet2DTest, PropertyDefaultsAndTwinNames) {
    RunScript(
        "local p = varnok.Animation2DProperty();\n"
        "note(p.textureName + \"|\" + p.palette_name + \"|\" + p.id + p.left + p.top + p.width + p.height + \"|\" +\n"
        "     p.offset_x + p.offset_y + \"|\" + p.blend + p.isLoop + p.enable_src + p.index + p.frame + p.regex);\n"
        "p.isLoop = false; p.texture_name = \"a\"; p.paletteName = \"b\";\n"
        "note(\"\" + p.is_loop + p.textureName + p.palette_name);\n"
        "p.is_loop = true; p.index = [1, 2];\n"
        "note(\"\" + p.isLoop + p.index.len());\n");
    const std::string null = "(null : 0x00000000)";  // how scripts print null
    EXPECT_EQ(TakeNotes(), (Strings{"||00000|00|1truefalse" + null + null + null, "falseab", "true2"}));
}

TEST_F(AnimationSet2DTest, CreateFromAStrip) {
    WriteImage("data/strip.png", 100, 32);
    auto create = [&](const std::string& fields) {
        RunScript(
            "local p = varnok.Animation2DProperty();\n"
            "p.textureName = \"data/strip.png\"; p.width = 32; p.height = 32; p.frame = 2;\n" +
            fields + "\nnote(\"\" + set.Create(p));\n");
        Strings notes = TakeNotes();
        return notes.size() == 1 && notes[0] == "true";
    };
    RunScript("set <- varnok.AnimationSet2D();");

    // Index null: as many cells as fit the image's width.
    ASSERT_TRUE(create("p.id = 1; p.top = 2; p.offset_x = 5; p.offset_y = 6; p.blend = 3;"));
    const Actor2DTakeData* take = Set().FindMotion(1);
    ASSERT_NE(take, nullptr);
    ASSERT_EQ(take->keyFrameCount, 3);
    EXPECT_EQ(take->loop, 1);
    for (int k = 0; k < 3; ++k) {
        ZQ4::Sprite& sprite = SpriteOf(*take, k).Get();
        ASSERT_TRUE(*sprite.GetTexture());
        EXPECT_EQ(sprite.GetBlendMode(), 3);
        EXPECT_EQ(sprite.GetTransform()->m[3][0], -5.0f);
        EXPECT_EQ(sprite.GetTransform()->m[3][1], -6.0f);
        EXPECT_EQ(SpriteOf(*take, k).GetSource(), nullptr);
    }

    // Index 5, frame 2: five key frames of 2 frames each; enable_src keeps each cell's rectangle.
    ASSERT_TRUE(create("p.id = 2; p.index = 5; p.is_loop = false; p.enable_src = true; p.left = 3;"));
    take = Set().FindMotion(2);
    ASSERT_EQ(take->keyFrameCount, 5);
    EXPECT_EQ(take->loop, 0);
    EXPECT_EQ(take->length, 1000u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(take->keyFrames[k].time, 200u * (k + 1));
        const LayerSource* source = SpriteOf(*take, k).GetSource();
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->u, 32.0f * k + 3);
        EXPECT_EQ(source->v, 0.0f);
        EXPECT_EQ(source->width, 32.0f);
        EXPECT_EQ(source->height, 32.0f);
        EXPECT_FALSE(source->texture);
    }

    // Index array with per-cell durations; the same id again: the table points at the new take.
    const Actor2DTakeData* first = Set().FindMotion(2);
    ASSERT_TRUE(create("p.id = 2; p.index = [2, 0]; p.frame = [1, 3, 9];"));
    take = Set().FindMotion(2);
    EXPECT_NE(take, first);
    ASSERT_EQ(take->keyFrameCount, 2);
    EXPECT_EQ(take->keyFrames[0].time, 100u);
    EXPECT_EQ(take->keyFrames[1].time, 400u);
    EXPECT_EQ(Set().Data().takes.size(), 3u);

    // Refused records leave the set as it was.
    const std::size_t takes = Set().Data().takes.size(), layers = Set().Data().layers.size();
    const char* refused[] = {
        "p.index = 5; p.frame = [2, 2, 2];",   // three durations for five cells
        "p.frame = 2.5;",                      // neither integer nor array
        "p.frame = null;",
        "p.width = 0;",
        "p.height = -1;",
        "p.textureName = \"data/none.png\";",  // no texture
        "p.index = \"3\";",                    // index of the wrong type
        "p.index = [0, \"x\"];",               // a cell that is no number
        "p.index = 256;",                      // more key frames than a take holds
        "p.frame = -1;",                       // a negative duration
        "p.frame = 2000000000;",               // a length beyond the take's
    };
    for (const char* fields : refused) EXPECT_FALSE(create(fields)) << fields;
    EXPECT_EQ(Set().Data().takes.size(), takes);
    EXPECT_EQ(Set().Data().layers.size(), layers);
    RunScript("note(\"\" + set.Create(null));");
    EXPECT_EQ(TakeNotes(), Strings{"false"});
    EXPECT_EQ(RunError("set.Create(varnok.AnimationSet2D());").substr(0, 10), "wrong type");
}

TEST_F(AnimationSet2DTest, CreateFromADirectoryOnDiskAndInPackages) {
    auto create = [&](const std::string& fields) {
        RunScript(
            "local p = varnok.Animation2DProperty();\n"
            "p.textureName = \"data/frames\"; p.frame = 1;\n" +
            fields + "\nnote(\"\" + set.Create(p));\n");
        Strings notes = TakeNotes();
        return notes.size() == 1 && notes[0] == "true";
    };
    WriteImage("data/frames/a.png", 16, 8);
    WriteImage("data/frames/b.png", 24, 8);
    WriteImage("data/frames/c.png", 32, 8);
    dir_.Write("data/frames/notes.txt", "not an image");
    RunScript("set <- varnok.AnimationSet2D();");

    // Every image is a cell; without a width and height each takes its texture's size.
    ASSERT_TRUE(create("p.id = 1; p.enable_src = true; p.left = 1;"));
    const Actor2DTakeData* take = Set().FindMotion(1);
    ASSERT_EQ(take->keyFrameCount, 3);
    std::vector<float> widths;
    for (int k = 0; k < 3; ++k) {
        ZQ4::Sprite& sprite = SpriteOf(*take, k).Get();
        ASSERT_TRUE(*sprite.GetTexture());
        widths.push_back(sprite.GetVertices()[1].x - sprite.GetVertices()[0].x);
        EXPECT_EQ(SpriteOf(*take, k).GetSource()->u, 1.0f);  // the record's own values
        EXPECT_EQ(SpriteOf(*take, k).GetSource()->width, 0.0f);
    }
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<float>{16, 24, 32}));

    // A regular expression picks names; a cell past the images leaves its sprite untouched.
    ASSERT_TRUE(create("p.id = 2; p.regex = \"[ab]\\\\.png\"; p.index = [1, 5]; p.width = 4; p.height = 4;"));
    take = Set().FindMotion(2);
    ASSERT_EQ(take->keyFrameCount, 2);
    EXPECT_TRUE(*SpriteOf(*take, 0).Get().GetTexture());
    EXPECT_EQ(SpriteOf(*take, 0).Get().GetVertices()[3].x, 4.0f);
    EXPECT_FALSE(*SpriteOf(*take, 1).Get().GetTexture());

    const char* refused[] = {
        "p.index = 4;",                   // more cells than images
        "p.index = 3; p.frame = [1, 1];",  // short durations
        "p.index = 1.5;",
        "p.regex = \"none\";",             // no image
        "p.frame = \"1\";",
    };
    for (const char* fields : refused) EXPECT_FALSE(create(fields)) << fields;
    EXPECT_TRUE(create("p.index = 3;"));

    // In package mode the packages' listing decides, not the disk.
    qvtest::PackageFolder packages;
    packages.Pack("qavrin.pak", {{"data/packed/x.png", Png(8, 8)}, {"data/packed/y.png", Png(8, 8)}});
    ZQ4::PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ZQ4::g_PackageSet = &set;
    EXPECT_TRUE(create("p.id = 3; p.textureName = \"data/packed\";"));
    EXPECT_EQ(Set().FindMotion(3)->keyFrameCount, 2);
    EXPECT_FALSE(create("p.id = 4;"));  // data/frames is on disk only: a single image that is not there
    ZQ4::g_PackageSet = nullptr;
}

TEST_F(AnimationSet2DTest, LoadBackgroundCallsBackOnTheGameThreadAfterAnUpdate) {
    WriteImage("data/anime/chara.png", 32, 32);
    WriteTakeFile("data/anime/take.bin", File({Motion(7)}));
    // The callback sees the set holding what was read.
    Sqrat::RootTable(v_).Func("motions", [this] { return static_cast<int>(Set().Data().motions.Size()); });
    RunScript(
        "set <- varnok.AnimationSet2D();\n"
        "set.LoadBackground(\"data/anime/take.bin\", \"\", function(ok) {\n"
        "    note(typeof ok + \" \" + ok + \" \" + motions() + (this == ::varnok ? \"\" : \" wrong this\"));\n"
        "});\n");
    EXPECT_TRUE(TakeNotes().empty());
    EXPECT_EQ(PumpNotes(), Strings{"bool true 1"});
    ASSERT_NE(Set().FindMotion(7), nullptr);
    EXPECT_EQ(Set().Data().takes.size(), 1u);
    EXPECT_EQ(system_->PendingCompletions(), 0u);

    // A set the script dropped still loads (the job holds it); a failing file reports false.
    RunScript(
        "varnok.AnimationSet2D().LoadBackground(\"data/anime/take.bin\", \"\", function(ok) { note(\"dropped \" + ok); });\n"
        "set.LoadBackground(\"data/anime/none.bin\", \"\", function(ok) { note(\"missing \" + ok); });\n");
    Strings notes = PumpNotes();
    if (notes.size() < 2) {
        Strings more = PumpNotes();
        notes.insert(notes.end(), more.begin(), more.end());
    }
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (Strings{"dropped true", "missing false"}));
    EXPECT_EQ(Set().Data().takes.size(), 1u);
    EXPECT_EQ(RunError("set.LoadBackground(\"a\", \"b\");"), "wrong number of parameters");

    // A set no one shares could not be kept alive by the job: false at once.
    RunScript("function answer(ok) { note(\"unshared \" + ok); }");
    AnimationSet2D unshared;
    unshared.LoadBackground("data/anime/take.bin", "", Sqrat::RootTable(v_).GetSlot("answer"));
    EXPECT_EQ(TakeNotes(), Strings{"unshared false"});
    EXPECT_TRUE(unshared.Data().takes.empty());
}

TEST_F(AnimationSet2DTest, ActorClassesRegisterInTheirFixedOrder) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(ActorClassStep::kCount); ++i) {
        if (i == static_cast<int>(ActorClassStep::Animation2D)) continue;
        SetActorClassRegistration(static_cast<ActorClassStep>(i), [&order, i](Sqrat::Table&) { order.push_back(i); });
    }
    SetActorClassRegistration(ActorClassStep::Animation2D, [&order](Sqrat::Table& table) {
        order.push_back(static_cast<int>(ActorClassStep::Animation2D));
        RegisterAnimation2DProperty(table);
    });
    Sqrat::Table table(v_);
    RegisterActorClasses(table);
    ResetActorClassRegistrations();
    std::vector<int> expected;
    for (int i = 0; i < static_cast<int>(ActorClassStep::kCount); ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(table.HasSlot("Animation2DProperty"));
    EXPECT_FALSE(table.HasSlot("AnimationSet2D"));

    // The defaults, through the engine object's actor step.
    Sqrat::Table fresh(v_);
    system_->RegisterClasses(fresh);
    EXPECT_TRUE(fresh.HasSlot("Animation2DProperty"));
    EXPECT_TRUE(fresh.HasSlot("AnimationSet2D"));
    EXPECT_TRUE(fresh.HasSlot("AnimationSet3D"));
}

}  // namespace
}  // namespace Varnok
