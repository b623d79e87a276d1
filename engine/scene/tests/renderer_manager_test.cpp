/*
 * Tests the renderer manager on the recording device, with the manager registered into a game VM's
 * "varnok" table and owning a separate renderer VM reached through GetRendererVM and
 * GetRendererRoot. Game scripts create command slots, pick the render function and compile files.
 * Each test then drives frames with Render or RenderWith and checks three things: the recorded
 * device calls, the order in which slot connections run, and the log. Every test gets a fresh
 * device, game VM and manager from SetUp, and TearDown takes them down in the reverse order.
 */
#include "engine/scene/renderer_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/system.h"
#include "engine/scene/render_target.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/log/log.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {
namespace {

class RendererTest : public qvtest::RecordingDeviceFixture {
protected:
    // The recorder is cleared last, so counts in the tests cover only what they do themselves and
    // not the calls made while registering.
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));

        game_ = CreateScriptVM();
        Sqrat::RootTable root(game_);
        // Scripts report results through note(s); the strings collect in notes_ so a test can
        // compare them after the script has run.
        root.Func("note", [this](std::string s) { notes_.push_back(std::move(s)); });
        Sqrat::Table varnok(game_);
        root.Bind("varnok", varnok);
        manager_ = std::make_shared<Manager>();
        ASSERT_TRUE(manager_->RegisterRenderer(varnok));
        recorder_->Clear();
    }
    void TearDown() override {
        // Reverse order of creation: the manager, which registered into the game VM, goes while
        // that VM is still open, and both go before the device stops.
        manager_.reset();
        sq_close(game_);
        StopRecordingDevice();
    }

    // A compile or run error fails the test; RunRenderer passes the renderer root as env, so
    // top-level definitions such as Frame or count end up in that root, where the tests read them
    // back.
    static void Run(HSQUIRRELVM v, const std::string& source, const Sqrat::Object& env = Sqrat::Object()) {
        testing::RunScript(v, source, "test.nut", env);
    }
    void RunGame(const std::string& source) { Run(game_, source); }
    void RunRenderer(const std::string& source) {
        Run(manager_->GetRendererVM(), source, manager_->GetRendererRoot());
    }

    // Slot 0 of the device's render targets, used to tell the back buffer from an off-screen
    // target.
    std::shared_ptr<gfx::Surface> CurrentTarget() const {
        std::shared_ptr<gfx::Surface> s;
        device_->GetRenderTarget(0, &s);
        return s;
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Manager> manager_;
    std::vector<std::string> notes_;
};

// Connections run by ascending order, and those with equal orders run in the order they were
// connected: 5, 1, 1 runs as 1a, 1b, 5.
TEST_F(RendererTest, SlotRunsGroupsInOrderAndConnectionsInTheirOrder) {
    RunGame("varnok.renderer.CreateCommandSlot(\"main\")");
    auto slot = manager_->FindSlot("main");
    ASSERT_TRUE(slot);
    std::vector<std::string> drawn;
    slot->Connect(5, [&] { drawn.push_back("5"); });
    slot->Connect(1, [&] { drawn.push_back("1a"); });
    slot->Connect(1, [&] { drawn.push_back("1b"); });

    // The slot created as "main" in the game VM is reachable by that name as a global of the
    // renderer VM.
    RunRenderer("function Frame(){ main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
    manager_->Render();
    EXPECT_EQ(drawn, (std::vector<std::string>{"1a", "1b", "5"}));

    // Hidden slots draw nothing but keep their connections; Clear drops them.
    drawn.clear();
    RunGame("varnok.renderer.slot.main.Show(false)");
    manager_->Render();
    EXPECT_TRUE(drawn.empty());
    RunGame("varnok.renderer.slot.main.Show(true)");
    manager_->Render();
    EXPECT_EQ(drawn.size(), 3u);
    RunGame("varnok.renderer.slot.main.Clear()");
    drawn.clear();
    manager_->Render();
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(slot->ConnectionCount(), 0u);
}

// Sprite i gets red i * 0.25, so the orders 5, 1, 1 carry reds 0, 0.25 and 0.5. Drawing by order,
// then by connection, gives 0.25, 0.5, 0. The red sits in the first element of vertex shader
// constant 4.
TEST_F(RendererTest, ScriptConnectedDrawablesDrawByOrderThenByConnection) {
    // Three sprites told apart by their red, connected from the script at orders 5, 1 and 1.
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\"); rt <- varnok.RenderTarget(); rt.Create(4, 4);"
        "sprites <- [];"
        "foreach (i, order in [5, 1, 1]) {"
        "  local sp = varnok.Sprite(); sp.Init(rt, 0, 0, 4, 4); sp.red = i * 0.25;"
        "  sp.ConnectRenderSlot(s, order); sprites.append(sp);"
        "}");
    RunRenderer("function Frame(){ main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
    recorder_->Clear();
    manager_->Render();
    std::vector<float> reds;
    for (const auto& draw : recorder_->Draws()) reds.push_back(draw.vsConst[4][0]);
    EXPECT_EQ(reds, (std::vector<float>{0.25f, 0.5f, 0.0f}));
}

// The pre-render callback counts how many frames actually started.
TEST_F(RendererTest, UnknownRenderFunctionStopsTheFrameAndDefaultRestartsIt) {
    int preRender = 0;
    manager_->ConnectPreRender([&] { ++preRender; });

    // The default function is set by registration: the whole sequence runs.
    manager_->Render();
    EXPECT_EQ(preRender, 1);
    EXPECT_EQ(recorder_->Count("Clear"), 1u);
    EXPECT_GE(recorder_->Count("SetPixelShader"), 1u);

    recorder_->Clear();
    RunGame("varnok.renderer.SetRenderFunction(\"NoSuchFunction\")");
    manager_->Render();
    // With a name that does not resolve, neither Render nor RenderWith touches the device or calls
    // the pre-render callbacks.
    manager_->RenderWith("NoSuchFunction");
    EXPECT_EQ(preRender, 1);
    EXPECT_TRUE(recorder_->CallStrings().empty());

    RunGame("varnok.renderer.SetRenderFunction(\"__RenderDefault\")");
    manager_->Render();
    EXPECT_EQ(preRender, 2);
    EXPECT_EQ(recorder_->Count("Clear"), 1u);
}

// Layout adds 10 and Frame adds 1, so 11 shows RenderWith ran its own function once without
// replacing the render function that Render then used.
TEST_F(RendererTest, RenderWithRunsTheNamedFunctionAndKeepsTheRenderFunction) {
    RunRenderer("count <- 0; function Layout(){ ::count += 10; } function Frame(){ ::count += 1; }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
    manager_->RenderWith("Layout");
    manager_->Render();
    SQInteger count = 0;
    ASSERT_TRUE(Sqrat::Table(manager_->GetRendererRoot()).GetValue("count", count));
    EXPECT_EQ(count, 11);
}

TEST_F(RendererTest, AFailingRenderFunctionIsLoggedAndTheFrameGoesOn) {
    std::string log;
    platform::log::SetEnabled(true);
    platform::log::SetSink([&](std::string_view text) { log += text; });
    // Broken throws, and WithArg is called with no argument though it takes one; both must be
    // logged with the function's name and the script error while Render keeps from throwing.
    RunRenderer("function Broken(){ throw \"boom\"; } function WithArg(a){} function Fine(){}");
    struct Case {
        const char* name;
        const char* error;
    };
    for (const Case& c : {Case{"Broken", "boom"}, Case{"WithArg", "wrong number of parameters"}}) {
        log.clear();
        RunGame(std::string("varnok.renderer.SetRenderFunction(\"") + c.name + "\")");
        recorder_->Clear();
        EXPECT_NO_THROW(manager_->Render()) << c.name;
        EXPECT_NE(log.find(std::string("the render function \"") + c.name + "\""), std::string::npos) << log;
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        // The steps after the call (unbinding the shaders) are skipped for that frame.
        EXPECT_EQ(recorder_->Count("SetPixelShader"), 0u) << c.name;
        EXPECT_NO_THROW(manager_->RenderWith(c.name)) << c.name;
    }
    // The next frame with a working function runs whole.
    RunGame("varnok.renderer.SetRenderFunction(\"Fine\")");
    recorder_->Clear();
    manager_->Render();
    EXPECT_GT(recorder_->Count("SetPixelShader"), 0u);
    platform::log::SetSink({});
    platform::log::SetEnabled(false);
}

// Each call runs twice in one frame, and only the first may reach the device. SetAlphaTest writes
// two states, SetBlend and SetFilter write three each, and the out-of-range SetFilter(7) and
// SetCulling(-1) write nothing.
TEST_F(RendererTest, StateFunctionsWriteTheDeviceOncePerChange) {
    struct Case {
        const char* call;
        const char* kind;
        std::size_t writes;  // for two identical calls in one frame
    };
    const Case cases[] = {
        {"SetAlphaTest(true)", "SetRenderState", 2},  // the enable and the alpha function
        {"SetAlphaBlend(true)", "SetRenderState", 1}, {"SetZTest(false)", "SetRenderState", 1},
        {"SetZWrite(false)", "SetRenderState", 1},    {"SetBlend(2)", "SetRenderState", 3},
        {"SetFilter(2)", "SetSamplerState", 3},       {"SetFilter(7)", "SetSamplerState", 0},
        {"SetCulling(1)", "SetRenderState", 1},       {"SetCulling(-1)", "SetRenderState", 0},
        {"SetZWrite(\"text\")", "SetRenderState", 1},  // read leniently as false, no error
    };
    for (const Case& c : cases) {
        // The frame's own writes (cache reset), without the state calls.
        RunRenderer(std::string("function Frame(){ ") + c.call + "; " + c.call + "; }");
        RunGame("varnok.renderer.SetRenderFunction(\"__RenderDefault\")");
        manager_->Render();
        // The writes of a frame with the default function form the baseline. They are subtracted
        // so that only the state calls in Frame are counted.
        const std::size_t frameOnly = recorder_->Count(c.kind);
        RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
        recorder_->Clear();
        manager_->Render();
        EXPECT_EQ(recorder_->Count(c.kind) - frameOnly, c.writes) << c.call;
        // Put the device at the opposite of every case so the next one sees a change.
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetAlphaTestEnable(false);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        ZQ4::g_DeviceContext->SetZEnable(true);
        ZQ4::g_DeviceContext->SetZWriteEnable(true);
        ZQ4::g_DeviceContext->SetBlendMode(0);
        ZQ4::g_DeviceContext->SetTextureFilter(0);
        ZQ4::g_DeviceContext->SetCullMode(0);
        recorder_->Clear();
    }
    // The last loop pass leaves cull mode 0, which the device shows as no culling.
    EXPECT_EQ(device_->State().RenderState(gfx::D3DRS_CULLMODE), gfx::D3DCULL_NONE);
}

// One Connect, two executions, one from each VM, give two draws: both VMs see the same native
// slot.
TEST_F(RendererTest, SlotIsOneObjectInBothVMs) {
    RunGame("s <- varnok.renderer.CreateCommandSlot(\"main\");");
    auto slot = manager_->FindSlot("main");
    int drawn = 0;
    slot->Connect(0, [&] { ++drawn; });
    RunRenderer("main.Execute();");
    RunGame("s.Execute();");
    EXPECT_EQ(drawn, 2);
}

// Creating a slot under a name already in use puts a new slot under that name; the old one lives
// on only through the game script's instance.
TEST_F(RendererTest, ReplacedSlotStaysValidForItsScriptInstances) {
    RunGame(
        "old <- varnok.renderer.CreateCommandSlot(\"main\");"
        "rt <- varnok.RenderTarget(); rt.Create(8, 8); rt.ConnectRenderSlot(old, 0, true);");
    auto first = manager_->FindSlot("main");
    RunGame("varnok.renderer.CreateCommandSlot(\"main\");");
    EXPECT_NE(manager_->FindSlot("main"), first);
    first.reset();
    // Only the game's instance holds the old slot now; using it is safe (ASan).
    RunGame("old.Execute(); old.Show(false); old.Clear(); old = null;");
}

// The begin action (true) at order 0 and the end action (false) at 10 bracket the callback at 5.
// Inside the bracket the target is the texture's surface, and afterwards the back buffer is
// current again.
TEST_F(RendererTest, RenderTargetBracketsTheSlotAndRestoresTheTarget) {
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "rt <- varnok.RenderTarget(); rt.Create(64, 32);"
        "rt.ConnectRenderSlot(s, 0, true); rt.ConnectRenderSlot(s, 10, false);");
    auto slot = manager_->FindSlot("main");
    auto backBuffer = CurrentTarget();
    std::shared_ptr<gfx::Surface> seen;
    slot->Connect(5, [&] { seen = CurrentTarget(); });

    auto drawOnce = [&] {
        seen.reset();
        slot->Execute();
        EXPECT_TRUE(seen);
        EXPECT_NE(seen, backBuffer);
        EXPECT_EQ(CurrentTarget(), backBuffer);
    };
    drawOnce();

    // A second connect of the begin action replaces the first: drawing lands once.
    RunGame("rt.ConnectRenderSlot(s, 0, true);");
    // Begin, callback and end: three connections, not four.
    EXPECT_EQ(slot->ConnectionCount(), 3u);

    // The factory re-creates the texture after a reset; the target follows it.
    ASSERT_TRUE(device_->Reset(params_));
    // The back buffer is read again because the reset may give the device a new surface.
    backBuffer = CurrentTarget();
    drawOnce();

    // Destroying the target removes its actions from the slot.
    RunGame("rt = null;");
    // Only the test's own callback stays once the target's begin and end actions are gone.
    EXPECT_EQ(slot->ConnectionCount(), 1u);
}

// Save and SetRenderTarget before Create, or after Create(0, 0), must not touch the device; after
// a real Create there is exactly one SetRenderTarget.
TEST_F(RendererTest, UncreatedTargetLeavesTheCurrentTarget) {
    RunGame(
        "rt <- varnok.RenderTarget(); rt.Save(); rt.SetRenderTarget(); rt.Create(0, 0); "
        "rt.SetRenderTarget();");
    EXPECT_EQ(recorder_->Count("SetRenderTarget"), 0u);
    RunGame("rt.Create(16, 16); rt.SetRenderTarget();");
    EXPECT_EQ(recorder_->Count("SetRenderTarget"), 1u);
}

TEST_F(RendererTest, RenderTargetClassIsInBothVMsAndTheDrawablesInTheGameVM) {
    RunRenderer("local t = RenderTarget(); t.Create(4, 4);");
    RunGame(
        "local t = varnok.RenderTarget(); t.Create(4, 4); local s = varnok.Sprite(); local f = "
        "varnok.Filter();");
    // The drawables must stay out of the renderer root even though both VMs can make render
    // targets.
    RunRenderer("drawables <- (\"Sprite\" in getroottable()) || (\"Filter\" in getroottable());");
    bool drawables = true;
    ASSERT_TRUE(Sqrat::Table(manager_->GetRendererRoot()).GetValue("drawables", drawables));
    EXPECT_FALSE(drawables);
}

TEST_F(RendererTest, CompileFileOfAMissingFileAnswersFalse) {
    RunRenderer("ok <- CompileFile(\"data/script/missing.nut\", this);");
    RunGame("note(varnok.renderer.CompileFile(\"data/script/missing.nut\").tostring());");
    bool ok = true;
    ASSERT_TRUE(Sqrat::Table(manager_->GetRendererRoot()).GetValue("ok", ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(notes_, (std::vector<std::string>{"false"}));
}

// Three packaged scripts: one defines Frame, one only sets a variable, and one fails to compile.
TEST_F(RendererTest, CompileFileRunsAPackagedScriptInTheRendererVM) {
    qvtest::PackageFolder folder;
    folder.Pack("qavrin.pak", {
                                  {"data/script/render.nut",
                                   qvtest::Bytes("frames <- 0; rootIsThis <- (this == getroottable());"
                                                 "function Frame(){ ::frames += 1; }")},
                                  {"data/script/extra.nut", qvtest::Bytes("extra <- 1;")},
                                  {"data/script/broken.nut", qvtest::Bytes("function (")},
                              });
    const ZQ4::PackageKey key = qvtest::DevPublicKey();
    ZQ4::PackageSet set;
    ASSERT_TRUE(set.Mount(folder.Path("qavrin.pak").c_str(), &key));
    ZQ4::SetPackageSet(&set);
    // Clears the global package set on every exit, including an early return from a failed ASSERT.
    struct Unmount {
        ~Unmount() { ZQ4::SetPackageSet(nullptr); }
    } unmount;

    RunGame(
        "note(varnok.renderer.CompileFile(\"data/script/render.nut\").tostring());"
        "note(varnok.renderer.CompileFile(\"data/script/broken.nut\").tostring());"
        "varnok.renderer.SetRenderFunction(\"Frame\");");
    manager_->Render();
    // Two frames run the Frame defined by render.nut, so frames ends at 2; a game-side CompileFile
    // runs the file with the renderer root as this.
    manager_->Render();
    // The renderer root's own CompileFile runs the file with the table it is given as this.
    RunRenderer(
        "t <- {}; tableOk <- CompileFile(\"data/script/extra.nut\", t); inTable <- (\"extra\" in t);"
        "inRoot <- (\"extra\" in getroottable());");

    // render.nut compiles and runs, and broken.nut answers false.
    EXPECT_EQ(notes_, (std::vector<std::string>{"true", "false"}));
    Sqrat::Table root(manager_->GetRendererRoot());
    SQInteger frames = 0;
    bool rootIsThis = false, tableOk = false, inTable = false, inRoot = true;
    ASSERT_TRUE(root.GetValue("frames", frames));
    ASSERT_TRUE(root.GetValue("rootIsThis", rootIsThis));
    ASSERT_TRUE(root.GetValue("tableOk", tableOk));
    ASSERT_TRUE(root.GetValue("inTable", inTable));
    ASSERT_TRUE(root.GetValue("inRoot", inRoot));
    EXPECT_EQ(frames, 2);
    EXPECT_TRUE(rootIsThis);
    EXPECT_TRUE(tableOk);
    EXPECT_TRUE(inTable);
    EXPECT_FALSE(inRoot);
}

// After the manager is gone, the game sees varnok.renderer as null, and a script-held slot can
// still be executed without a script error.
TEST_F(RendererTest, ReleaseClearsTheRendererEntry) {
    RunGame("s <- varnok.renderer.CreateCommandSlot(\"main\");");
    manager_.reset();
    RunGame("note((varnok.renderer == null).tostring()); s.Execute();");
    EXPECT_EQ(notes_, (std::vector<std::string>{"true"}));
}

// The installed factory lets System create the manager behind the engine object, pass pre-render
// connections and frames through to it, and bind "renderer" into varnok.
TEST_F(RendererTest, InstalledFactoryPutsTheManagerBehindTheEngineObject) {
    InstallRenderer();
    auto system = System::Create();
    HSQUIRRELVM v = CreateScriptVM();
    {
        Sqrat::Table varnok(v);
        Sqrat::RootTable(v).Bind("varnok", varnok);
        EXPECT_TRUE(system->CreateRenderer(varnok));
        int preRender = 0;
        system->ConnectPreRender([&] { ++preRender; });
        system->Render();
        EXPECT_EQ(preRender, 1);
        EXPECT_TRUE(varnok.HasSlot("renderer"));
    }
    system->Shutdown();
    sq_close(v);
    // Clears the factory so later tests start without one.
    SetRendererFactory({});
}

}  // namespace
}  // namespace Varnok::Renderer
