// AnimationSet3D through its script class: entries replaced as a whole, failures that change
// nothing, signed key order, Clear, and LoadBackground (at once without a mesh, else on a worker
// with the entry written before the callback runs).
#include "engine/scene/animation_set3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scene/tests/animation_set_fixture.h"
#include "tools/writers/model_writers.h"

namespace Varnok {
namespace {

using Strings = std::vector<std::string>;

// The fixture gives each test a set in the root slot "set" and a script function entries(), so
// callbacks can report the set's state at the moment they run.
class AnimationSet3DTest : public qvtest::AnimationSetFixture {
protected:
    void SetUp() override {
        AnimationSetFixture::SetUp();
        dir_.Write("data/model/a.mesh", qvtest::AsString(qvtools::WriteMesh(qvtools::MeshSpec{})));
        qvtools::Take3DSpec take;
        take.motions.push_back({"walk", 0, 10});
        dir_.Write("data/model/a.take", qvtest::AsString(qvtools::WriteTake3D(take)));
        dir_.Write("data/model/bad.mesh", "not a mesh");
        RunScript("set <- varnok.AnimationSet3D();");
        Sqrat::RootTable(v_).Func("entries", [this] { return Describe(); });
    }
    AnimationSet3D& Set() { return *Get<AnimationSet3D>("set"); }
    // "m" / "t" / "-" for each half of each entry, in key order.
    std::string Describe() {
        std::string out;
        // Entries() is walked in key order, so with signed keys -1 comes before 0 and 3.
        for (const auto& [key, entry] : Set().Entries())
            out += std::to_string(key) + (entry.mesh ? "m" : "-") + (entry.take ? "t" : "-") + " ";
        return out;
    }
};

TEST_F(AnimationSet3DTest, LoadReplacesWholeEntriesAndFailuresChangeNothing) {
    RunScript(
        "note(\"\" + set.Load(3, \"data/model/a.mesh\", null));\n"
        "note(\"\" + set.Load(3, 7, \"data/model/a.take\"));\n"  // a path that is no string: none
        "note(\"\" + set.Load(-1, \"data/model/a.mesh\", \"data/model/a.take\"));\n"
        "note(\"\" + set.Load(0, \"data/model/bad.mesh\", \"data/model/a.take\"));\n");
    EXPECT_EQ(TakeNotes(), (Strings{"true", "true", "true", "true"}));
    // A bad mesh beside a good take still returns true and keeps only the take. The second Load of
    // key 3 replaced the whole entry, so the mesh from the first call is gone.
    EXPECT_EQ(Describe(), "-1mt 0-t 3-t ");

    RunScript(
        "note(\"\" + set.Load(3, \"data/model/bad.mesh\", \"data/model/none.take\"));\n"
        "note(\"\" + set.Load(5, null, null));\n");
    // Both failing loads return false and leave the set unchanged: entry 3 keeps its take and key
    // 5 gets no entry.
    EXPECT_EQ(TakeNotes(), (Strings{"false", "false"}));
    EXPECT_EQ(Describe(), "-1mt 0-t 3-t ");

    // Clearing an already empty set is harmless.
    RunScript("set.Clear(); set.Clear();");
    EXPECT_EQ(Describe(), "");
    EXPECT_EQ(RunError("set.Load(1, null);"), "wrong number of parameters");
    EXPECT_EQ(RunError("set.Clear(1);"), "wrong number of parameters");
}

TEST_F(AnimationSet3DTest, LoadBackgroundWithoutAMeshAnswersAtOnce) {
    RunScript(
        "set.LoadBackground(2, null, \"data/model/a.take\", function(ok) {\n"
        "    note(typeof ok + \" \" + ok + (this == ::varnok ? \"\" : \" wrong this\"));\n"
        "});\n");
    // Without a mesh path no job starts. The callback runs before RunScript returns, with false
    // and with varnok as this, and nothing is stored even though the take path is valid.
    EXPECT_EQ(TakeNotes(), Strings{"bool false"});
    EXPECT_EQ(Describe(), "");
    EXPECT_EQ(RunError("set.LoadBackground(2, null, null, function(a, b) {});"), "wrong number of parameters");
}

TEST_F(AnimationSet3DTest, LoadBackgroundWritesTheEntryBeforeTheCallback) {
    RunScript(
        "set.LoadBackground(4, \"data/model/a.mesh\", \"data/model/a.take\", function(ok) {\n"
        "    note(typeof ok + \" \" + ok + \": \" + entries());\n"
        "});\n");
    // The load runs off the game thread, so nothing is stored until the fixture pumps it.
    EXPECT_EQ(Describe(), "");
    EXPECT_EQ(PumpNotes(), Strings{"bool true: 4mt "});
    EXPECT_EQ(Describe(), "4mt ");

    // The mesh alone (no take path), a set the script dropped, and a failing load.
    RunScript(
        "set.LoadBackground(5, \"data/model/a.mesh\", 1, function(ok) { note(\"mesh \" + ok); });\n"
        "varnok.AnimationSet3D().LoadBackground(1, \"data/model/a.mesh\", null, function(ok) { note(\"dropped \" + ok); });\n"
        "set.LoadBackground(6, \"data/model/bad.mesh\", null, function(ok) { note(\"bad \" + ok); });\n");
    Strings notes;
    // The three jobs may finish in different pumps and in any order, so notes are gathered until
    // all three arrive and then sorted.
    ASSERT_TRUE(PumpUntil([&] {
        for (std::string& n : TakeNotes()) notes.push_back(std::move(n));
        return notes.size() == 3;
    }));
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (Strings{"bad false", "dropped true", "mesh true"}));
    // Key 5 holds the mesh alone. The failed key 6 leaves no entry, and the dropped set's key 1
    // went to that other set.
    EXPECT_EQ(Describe(), "4mt 5m- ");
}

}  // namespace
}  // namespace Varnok
