// The program's act class registrations and the engine render layout.
#include "app/main/act_classes.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <memory>
#include <string>
#include <vector>

#include "act/content/act_data.h"
#include "act/content/layer.h"
#include "act/content/reserved_layout.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/binder_registrations.h"
#include "act/core/memory_file_io.h"
#include "app/core/system.h"
#include "app/main/varnok_render_layout.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/act_json.h"

namespace {

using Strings = std::vector<std::string>;

// Null means nothing is registered under the name; the tests use this both to find a binder and to
// prove one was removed.
Act::IPropertyBinder* Find(const char* name) {
    auto& registry = Act::GetBinderRegistry();
    auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

// The registrations' table: class, type name, legacy name.
struct Row {
    const std::type_info& type;
    const char* name;
    const char* legacy;
};

// Each listed class must be found under its type name and its legacy name, both lookups must give
// the same binder, and the class hash of the legacy name must lead to it as well.
TEST(ActClassRegistrations, TheRegistryAnswersTheTableForEveryClassBuilt) {
    qavrin::ActClassRegistrations registrations;
    const Row rows[] = {
        {typeid(VQ617::VarnokRenderLayout), "VarnokRenderLayout", "Varnok::Render1"},
        {typeid(Act::Layer), "Layer", ".?AVCActLayer@@"},
        {typeid(Act::ActData), "ActData", ".?AVCAct@@"},
        {typeid(Act::ReservedLayout), "ReservedLayout", ".?AVCReservedLayout@@"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Act::IPropertyBinder* binder = Find(row.name);
        ASSERT_NE(binder, nullptr);
        EXPECT_EQ(binder->GetTypeInfo(), row.type);
        EXPECT_EQ(binder->GetName(), row.name);
        EXPECT_EQ(Find(row.legacy), binder);
        EXPECT_EQ(Act::FindBinderByClassHash(Act::ComputeClassHash(row.legacy)), binder);
    }
    // Every step of the table: a class that is built registers under its names (three of them
    // without a legacy name); "ChipResource" is the tile resource's type name.
    int built = 0;
    for (int i = 0; i < static_cast<int>(Act::BinderStep::kCount); ++i) {
        const Act::BinderNames names = Act::GetBinderNames(static_cast<Act::BinderStep>(i));
        Act::IPropertyBinder* binder = Find(names.name);
        // Steps whose class is not built in this program have no binder and are skipped rather
        // than failed; only the built ones are counted.
        if (binder == nullptr) continue;
        ++built;
        EXPECT_EQ(binder->GetName(), names.name);
        if (names.legacyName != nullptr) {
            EXPECT_EQ(Find(names.legacyName), binder) << names.name;
        }
    }
    // A lower bound rather than an exact count, so building more classes keeps the test passing.
    EXPECT_GE(built, 14);
    for (Act::BinderStep step :
         {Act::BinderStep::BitmapFontResource, Act::BinderStep::IFSMeshResource, Act::BinderStep::IFSMeshLayout})
        EXPECT_EQ(Act::GetBinderNames(step).legacyName, nullptr);
    EXPECT_STREQ(Act::GetBinderNames(Act::BinderStep::TileResource).name, "ChipResource");
}

// Registrations last only as long as the ActClassRegistrations object; once its scope ends,
// neither type names nor legacy names are found.
TEST(ActClassRegistrations, UndoneAtTheEnd) {
    {
        qavrin::ActClassRegistrations registrations;
        EXPECT_NE(Find("Varnok::Render1"), nullptr);
    }
    EXPECT_EQ(Find("VarnokRenderLayout"), nullptr);
    EXPECT_EQ(Find("Varnok::Render1"), nullptr);
    EXPECT_EQ(Find("Layer"), nullptr);
}

// Records each name CallRenderFunction is asked for, so a test can see which engine render
// functions a layout's draws request.
class RecordingRenderer final : public Varnok::IRendererManager {
public:
    explicit RecordingRenderer(Strings& log) : log_(log) {}
    void Render() override {}
    void CallRenderFunction(const std::string& name) override { log_.push_back(name); }
    void ConnectPreRender(std::function<void()>) override {}

private:
    Strings& log_;
};

class VarnokRenderLayoutTest : public acttest::ContentTest {
protected:
    // Unregistering before registering rebuilds the registry from the steps just installed,
    // whatever an earlier test left in it.
    VarnokRenderLayoutTest() {
        qavrin::InstallActClassSteps();
        Act::UnregisterActBinders();
        Act::RegisterActBinders();
    }
    // Only a started engine needs shutting down; the global system pointer is cleared afterwards
    // so no later test sees a shut-down system.
    ~VarnokRenderLayoutTest() override {
        if (system_) {
            system_->Shutdown();
            Varnok::SetSystem(nullptr);
        }
    }
    // An act of one layer named `name` whose key frame holds a reserved layout, as written by
    // `zqtool act`, loaded from a file.
    std::unique_ptr<Act::ActData> LoadReservedOn(const std::string& name) {
        // The layer name is the only input that varies: the test below expects the reserved layout
        // to become an engine render layout only for the engine's names.
        const std::string json =
            R"({"object": {"class": "ActData", "layers": [{"class": "Layer", "properties": {"stName": ")" + name +
            R"(", "layerID": 1}, "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 10},)"
            R"( "layout": {"class": "ReservedLayout", "properties": {"st_layout_name": "scene"}}}]}]}})";
        picojson::value doc;
        EXPECT_TRUE(picojson::parse(doc, json).empty());
        std::vector<std::uint8_t> bytes;
        // An empty string means the writer accepted the description; the bytes then go through a
        // real file so LoadActFile reads them the way the program would.
        EXPECT_EQ(qvtools::ActFileFromJson(doc, bytes), "");
        dir_.Write("a.act", std::string(bytes.begin(), bytes.end()));
        auto act = std::make_unique<Act::ActData>();
        EXPECT_TRUE(act->LoadActFile(dir_.Path("a.act").c_str(), false));
        return act;
    }
    // The factory makes CreateRenderer build a RecordingRenderer that feeds calls_; it is emptied
    // right after, and the system is published with SetSystem before any act is loaded.
    void StartEngine() {
        Varnok::SetRendererFactory(
            [this](Varnok::System&, Sqrat::Table&, std::shared_ptr<Varnok::IRendererManager>& out) {
                out = std::make_shared<RecordingRenderer>(calls_);
                return true;
            });
        system_ = Varnok::System::Create();
        system_->RegisterScriptAPIToRoot(vm_);
        Sqrat::Table table = system_->GetScriptTable();
        system_->CreateRenderer(table);
        Varnok::SetRendererFactory({});
        Varnok::SetSystem(system_);
    }

    qvtest::TempDir dir_;
    std::shared_ptr<Varnok::System> system_;
    Strings calls_;
};

TEST_F(VarnokRenderLayoutTest, AReservedLayoutOnALayerOfEitherNameBecomesOne) {
    for (const char* name : {"VarnokRenderLayout", "Varnok::Render1", "scene"}) {
        SCOPED_TRACE(name);
        auto act = LoadReservedOn(name);
        ASSERT_EQ(act->layers.size(), 1u);
        Act::LayerLayout* layout = act->layers[0]->FirstLayout();
        // "scene" is not one of the engine's names, so that layer keeps a plain ReservedLayout.
        const bool engine = std::string(name) != "scene";
        EXPECT_EQ(dynamic_cast<VQ617::VarnokRenderLayout*>(layout) != nullptr, engine);
        if (auto* v = dynamic_cast<VQ617::VarnokRenderLayout*>(layout)) {
            EXPECT_EQ(v->owner.lock(), act->layers[0]);
            EXPECT_EQ(v->st_func_name, "");
        }
    }
}

// The engine render layout has no file form: both Serialize and Deserialize return false, and a
// clone carries neither the function name nor an owner, so it can neither attach to null nor bind
// its script.
TEST_F(VarnokRenderLayoutTest, NeverWrittenNorReadAndClonedEmpty) {
    VQ617::VarnokRenderLayout layout;
    layout.st_func_name = "Stage";
    auto writer = Act::MemoryFileIO::Writer();
    EXPECT_FALSE(layout.Serialize(writer.get()));
    const std::vector<std::uint8_t> block = {1, 0, 0, 0};
    auto reader = Act::MemoryFileIO::Reader(block);
    EXPECT_FALSE(layout.Deserialize(reader.get(), 1));
    EXPECT_EQ(layout.GetBinder(), Find("VarnokRenderLayout"));
    void* out = &layout;
    EXPECT_TRUE(layout.QueryType(typeid(VQ617::VarnokRenderLayout), &out));
    // QueryType answers only its own type; for any other it returns false and nulls the out
    // pointer, which is why out was set to a non-null value beforehand.
    EXPECT_FALSE(layout.QueryType(typeid(Act::ReservedLayout), &out));
    EXPECT_EQ(out, nullptr);
    auto clone = std::dynamic_pointer_cast<VQ617::VarnokRenderLayout>(layout.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->st_func_name, "");
    EXPECT_TRUE(clone->owner.expired());
    EXPECT_EQ(clone->Attach(nullptr), Act::E_FAIL);
    EXPECT_EQ(clone->BindScript(), Act::E_FAIL);  // never attached
}

// Draws reach the engine only through the name the script sets; an empty name means no call.
TEST_F(VarnokRenderLayoutTest, TheScriptsNameMakesEachDrawCallTheEngineRenderFunction) {
    StartEngine();
    auto act = LoadReservedOn("VarnokRenderLayout");
    auto layer = act->layers[0];
    auto* layout = dynamic_cast<VQ617::VarnokRenderLayout*>(layer->FirstLayout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(Exec("::E <- {};"), "");
    // The layer's script environment must be bound before the layout's BindScript; the layout then
    // shows in the script as E.VarnokRenderLayout.layout.
    ASSERT_EQ(layer->BindScriptEnv(Sqrat::RootTable(vm_).GetSlot("E")), Act::S_OK);
    ASSERT_EQ(layout->BindScript(), Act::S_OK);

    EXPECT_EQ(layout->Draw(5, 6), Act::S_OK);
    EXPECT_TRUE(calls_.empty());  // no name yet
    ASSERT_EQ(Exec("::E.VarnokRenderLayout.layout.st_func_name = \"Stage\";"), "");
    EXPECT_EQ(Eval("::E.VarnokRenderLayout.layout.st_func_name"), "Stage");
    layout->Draw(0, 0);
    layout->Draw(0, 0);
    EXPECT_EQ(calls_, (Strings{"Stage", "Stage"}));
    // Setting the name back to empty stops the calls: the third draw leaves the count at 2.
    ASSERT_EQ(Exec("::E.VarnokRenderLayout.layout.st_func_name = \"\";"), "");
    layout->Draw(0, 0);
    EXPECT_EQ(calls_.size(), 2u);
    layer->ClearScriptEnv();
}

}  // namespace
