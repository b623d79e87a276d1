// The script class "InputRecorder" in a game VM with the engine object.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "app/core/tests/system_fixture.h"
#include "engine/input_sound/input_classes.h"
#include "engine/input_sound/input_recorder_class.h"
#include "engine/input_sound/tests/input_fixture.h"
#include "framework/tests/temp_dir.h"
#include "script/sqrat/sqrat.h"
#include "tools/writers/replay_writer.h"

namespace Varnok {
namespace {

using Notes = std::vector<std::string>;

class InputRecorderClassTest : public qvtest::SystemFixture {
protected:
    // InstallInputClasses runs ahead of the fixture's own SetUp, and TearDown empties the same
    // ClassStep::Input registration, so each test starts and ends with the input classes
    // registered only for itself.
    void SetUp() override {
        InstallInputClasses();
        SystemFixture::SetUp();
        // Devices the script creates read their keys from fake_, which the script-side keys
        // function rewrites.
        system_->SetInput(fake_);
        SetSystem(system_);
        // Scripts build replay paths from dir, the temporary folder's root, as in dir + "/a.rep".
        Sqrat::RootTable(v_).SetValue("dir", dir_.Root());
        // keys(array) replaces the whole held set with the array's integers, so keys([]) releases
        // everything; devices see it at their next Update.
        Sqrat::RootTable(v_).Func("keys", [this](Sqrat::Array held) {
            fake_->keys.clear();
            for (SQInteger i = 0; i < held.GetSize(); ++i) {
                int k = 0;
                held.GetValue(i, k);
                fake_->keys.insert(k);
            }
        });
    }
    void TearDown() override {
        SystemFixture::TearDown();
        SetSystem(nullptr);
        SetClassRegistration(ClassStep::Input, {});
    }
    // Builds the replay bytes from a JSON spec through the tools writer; the ASSERT only leaves
    // this helper, so a bad spec fails the test while the caller goes on.
    void WriteReplay(const std::string& name, const std::string& json) {
        qvtools::ReplaySpec spec;
        ASSERT_EQ(qvtools::ReplayFromJson(json, spec), "");
        const auto bytes = qvtools::ReplayBytes(spec);
        std::ofstream(dir_.Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Expects the source to compile but fail when run, and returns the run's error text for the
    // caller to search.
    std::string RunError(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        EXPECT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        EXPECT_FALSE(script.Run(error)) << source;
        return error;
    }

    qvtest::TempDir dir_;
    std::shared_ptr<qvtest::FakeInput> fake_ = std::make_shared<qvtest::FakeInput>();
};

// Recorded with userdata, saved, loaded by another recorder and played into another device.
TEST_F(InputRecorderClassTest, SavesUserdataAndPlaysBack) {
    RunScript(R"(
        note(typeof varnok.InputRecorder);
        local r = varnok.InputRecorder();
        note(typeof r.userdata + " " + r.userdata.len());
        r.userdata.stage <- 3;
        r.userdata.name <- "ann";
        r.userdata.list <- [1, 2.5, true];
        local d = varnok.InputSingle();
        r.SetDevice(0, d);
        r.BeginRecord(0);
        foreach (k in [[205], [205, 44], [205, 44]]) { keys(k); d.Update(); }
        note(r.Save(dir + "/a.rep", 5) + " " + r.Save(dir + "/none/a.rep", 5));

        local p = varnok.InputRecorder();
        note(p.Load(dir + "/a.rep", 6) + " " + p.Load(dir + "/a.rep", 5));
        local u = p.userdata;
        note(u.stage + " " + u.name + " " + u.list[1] + " " + u.list[2]);
        local e = varnok.InputSingle();
        note(p.IsFinished(0) + " " + p.IsFinished(1) + " " + p.IsFinished(-1));
        p.SetDevice(0, e);
        p.BeginPlay(0);
        keys([]);
        local seen = "";
        while (!p.IsFinished(0)) { e.Update(); seen += e.x + "," + e.b0 + " "; }
        note(seen);
        p.userdata = 7;
        note(p.userdata);
        local t = {};
        note(p.LoadHeader(dir + "/a.rep", 5, t) + " " + t.stage + " " + p.LoadHeader(dir + "/a.rep", 5, []));
    )");
    // In order: typeof the class, an empty fresh userdata, Save true then false for the missing
    // folder, Load false for id 6 then true for 5, the restored userdata, IsFinished false only
    // for loaded stream 0, the x and b0 counters replayed from three frames while real keys are
    // empty, userdata taking a non-table, and LoadHeader filling a table but refusing an array.
    EXPECT_EQ(TakeNotes(), (Notes{"class", "table 0", "true false", "false true", "3 ann 2.5 true",
                                  "false true true", "1,0 2,1 3,2 ", "7", "true 3 false"}));
}

// "*.rep" files of the folder with the id, each as its userdata plus "filename"; a header that is
// not a compressed table gives an empty table.
TEST_F(InputRecorderClassTest, EnumFileListsReplays) {
    // Only a, b and e carry id 5 with a .rep name in any letter case; c has id 6, d another
    // extension and f is plain text, so none of those three is listed for "*.rep".
    WriteReplay("a.rep", R"({"id": 5, "userdata": {"stage": 1}, "streams": [[1]]})");
    WriteReplay("b.REP", R"({"id": 5, "userdata": {"stage": 2}})");
    WriteReplay("c.rep", R"({"id": 6, "userdata": {"stage": 3}})");
    WriteReplay("d.txt", R"({"id": 5, "userdata": {"stage": 4}})");
    WriteReplay("e.rep", R"({"id": 5})");
    std::ofstream(dir_.Path("f.rep")) << "not a replay";
    RunScript(R"(
        local r = varnok.InputRecorder();
        local found = [];
        r.EnumFile(dir, "*.rep", 5, found);
        found.sort(@(a, b) a.filename <=> b.filename);
        foreach (t in found)
            note(t.filename.slice(dir.len() + 1) + " " + ("stage" in t ? t.stage : "-") + " " + t.len());
        local all = [];
        r.EnumFile(dir, null, 5, all);
        note(all.len());
        r.EnumFile(dir, "*.rep", 5, {});
        r.EnumFile(dir + "/missing", "*", 5, all);
        note(all.len());
    )");
    // Each table counts its userdata keys plus filename: a and b give 2, e only 1. A null pattern
    // adds d.txt for 4; a table as target and a missing folder add nothing.
    EXPECT_EQ(TakeNotes(), (Notes{"a.rep 1 2", "b.REP 2 2", "e.rep - 1", "4", "4"}));
}

TEST_F(InputRecorderClassTest, WrongArgumentCountsAndReleasedDevices) {
    // Each call has one argument fewer or more than the binding takes, and the VM error must say
    // so.
    for (const char* call : {"r.Save(\"x\")", "r.Load()", "r.IsFinished()", "r.SetDevice(0)", "r.Clear(1)",
                             "r.EnumFile(\"a\", \"b\", 5)", "r.LoadHeader(\"a\", 5)"}) {
        EXPECT_NE(RunError(std::string("local r = varnok.InputRecorder(); ") + call + ";")
                      .find("wrong number of parameters"),
                  std::string::npos)
            << call;
    }
    // Devices dropped by the script while bound and playing; values that are no device are ignored.
    RunScript(R"(
        local r = varnok.InputRecorder();
        local d = varnok.InputSingle();
        local m = varnok.InputMulti();
        local g = varnok.InputGlobal();
        r.SetDevice(0, d); r.SetDevice(1, m); r.SetDevice(2, g); r.SetDevice(4, 12);
        r.BeginRecord(2); g.Update(); r.ResetDevice(2);
        r.BeginPlay(0); r.BeginPlay(1);
        d = null; m = null;
        collectgarbage();
        r.BeginPlay(0); r.ResetDevice(1); r.ResetDevice(0);
        note(r.IsFinished(0) + " " + r.IsFinished(3) + " " + r.IsFinished(4));
        r.Clear();
        note(r.IsFinished(0));
    )");
    // Stream 0 lost its device to collection, 3 was never bound and 4 got a non-device, so all
    // read finished; 0 still does after Clear.
    EXPECT_EQ(TakeNotes(), (Notes{"true true true", "true"}));
}

}  // namespace
}  // namespace Varnok
