// The IFS mesh layout: resizing, the member tables scripts fill the lists through, the vertex
// array (bad indices left out), the recorded draw in both vertex forms, the stored form and clones.
#include <gtest/gtest.h>

#include <cstring>

#include "act/content/ifs_mesh_layout.h"
#include "act/content/image_resource.h"
#include "act/content/tests/act_doc_fixture.h"
#include "act/content/tile_resource.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using Act::E_FAIL;
using Act::S_OK;

class MeshLayoutTest : public ActDocTest {
protected:
    // A layer at world (100, 50) showing a 16 x 16 image through a mesh layout.
    void SetUp() override {
        image_ = acttest::Fresh<Act::ImageResource>();
        image_->handle = Texture(16, 16);
        layer_ = NewLayer("mesh", 1);
        layer_->dst_x = 100;
        layer_->dst_y = 50;
        layer_->resource = image_;
        layout_ = std::make_shared<Act::IFSMeshLayout>();
        auto* key = NewKey(0, 1);
        key->layout = layout_;
        layer_->AddKeyFrame(key);
        ASSERT_EQ(layout_->Attach(layer_), S_OK);
    }
    void Bind() {
        ASSERT_EQ(Exec("::E <- {};"), "");
        ASSERT_EQ(layer_->BindScriptEnv(Sqrat::RootTable(vm_).GetSlot("E")), S_OK);
        ASSERT_EQ(layout_->BindScript(), S_OK);
    }
    // One triangle per three corners over positions (10, 20, 0), (20, 20, 0), (10, 30, 0).
    void Triangles(int corners) {
        ASSERT_TRUE(layout_->Resize(3, corners));
        layout_->positions = {{10, 20, 0}, {20, 20, 0}, {10, 30, 0}};
        for (int i = 0; i < corners; ++i) layout_->indices[static_cast<std::size_t>(i)] = i % 3;
    }
    std::vector<Act::MeshVertex> Drawn(const gfx::recording::DrawRecord& draw) {
        std::vector<Act::MeshVertex> v(draw.vertices.size() / sizeof(Act::MeshVertex));
        std::memcpy(v.data(), draw.vertices.data(), v.size() * sizeof(Act::MeshVertex));
        return v;
    }

    std::shared_ptr<Act::ImageResource> image_;
    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::IFSMeshLayout> layout_;
};

TEST_F(MeshLayoutTest, ResizeAndTheMemberTables) {
    Bind();
    EXPECT_EQ(Eval("::E.mesh.layout.Resize(4, 6)"), "true");
    EXPECT_EQ(layout_->positions.size(), 4u);
    EXPECT_EQ(layout_->indices, std::vector<std::int32_t>(6, 0));
    EXPECT_EQ(layout_->texCoords.size(), 6u);
    EXPECT_EQ(layout_->colours, std::vector<std::uint32_t>(6, 0xFFFFFFFFu));
    EXPECT_EQ(Eval("::E.mesh.layout.Resize(-1, 2)"), "false");  // refused, nothing changed
    EXPECT_EQ(layout_->positions.size(), 4u);
    EXPECT_EQ(Eval("::E.mesh.layout.Resize(1)"), "error: wrong number of parameters");

    ASSERT_EQ(Exec("local l = ::E.mesh.layout; l.x[1] = 2.5; l.y[3] = -1; l.z[4] = 1.0;"
                   "l.u[5] = 0.25; l.diffuse[2] = 0x80FF0000; l.index[5] = 3; l.index[6] = 1;"),
              "");
    EXPECT_EQ(layout_->positions[1].x, 2.5f);
    EXPECT_EQ(layout_->positions[3].y, -1.0f);
    EXPECT_EQ(layout_->texCoords[5].u, 0.25f);
    EXPECT_EQ(layout_->colours[2], 0x80FF0000u);
    EXPECT_EQ(layout_->indices[5], 3);
    EXPECT_EQ(Eval("::E.mesh.layout.x[1]"), "2.5");
    EXPECT_EQ(Eval("::E.mesh.layout.x[4]"), "0");  // outside: 0, and the write was dropped
    EXPECT_EQ(Eval("::E.mesh.layout.x[-1]"), "0");
    EXPECT_EQ(Eval("::E.mesh.layout.diffuse[2]"), "-2130771968");  // 32-bit script integers
    EXPECT_EQ(Eval("::E.mesh.layout.index[6]"), "0");
    EXPECT_EQ(Eval("::E.mesh.layout.u[5]"), "0.25");

    // Scripted properties; the layer's aliases reach the layout.
    ASSERT_EQ(Exec("::E.mesh.layout.use_rhw = false; ::E.mesh.layout.blend = 2; ::E.mesh.roll_z = 3.5;"), "");
    EXPECT_FALSE(layout_->use_rhw);
    EXPECT_EQ(layout_->blend, 2);
    EXPECT_EQ(layout_->roll_z, 3.5f);

    // Once the layout is gone the tables read 0 and take nothing.
    ASSERT_EQ(Exec("::xs <- ::E.mesh.layout.x;"), "");
    layer_->keyFrames.clear();
    layout_.reset();
    EXPECT_EQ(Eval("::xs[1]"), "0");
    EXPECT_EQ(Exec("::xs[1] = 4;"), "");
}

TEST_F(MeshLayoutTest, VertexArrayAndRecordedDraws) {
    Triangles(7);  // the seventh corner is ignored
    layout_->colours[1] = 0x80112233u;
    layout_->texCoords[2] = {0.5f, 1.0f};
    layout_->blend = 2;
    ASSERT_EQ(layout_->Update(), S_OK);
    ASSERT_EQ(layout_->vertices->size(), 6u);
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(0, 0), S_OK);
    auto draws = rec_.recorder->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(draws[0].fvf, Act::IFSMeshLayout::kScreenFVF);
    std::vector<Act::MeshVertex> v = Drawn(draws[0]);
    // Screen pixels moved by the layer's world position: (10, 20) lands at (110, 70).
    EXPECT_EQ(v[0].x, 110);
    EXPECT_EQ(v[0].y, 70);
    EXPECT_EQ(v[0].w, 1);
    EXPECT_EQ(v[1].diffuse, 0x80112233u);
    EXPECT_EQ(v[2].u, 0.5f);
    // Alpha blending whatever "blend" says: the same states as with blend 1.
    const std::uint32_t src = draws[0].renderStates[gfx::D3DRS_SRCBLEND];
    const std::uint32_t dst = draws[0].renderStates[gfx::D3DRS_DESTBLEND];
    layout_->blend = 1;
    ASSERT_EQ(layout_->Update(), S_OK);
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_EQ(rec_.recorder->Draws().at(0).renderStates[gfx::D3DRS_SRCBLEND], src);
    EXPECT_EQ(rec_.recorder->Draws().at(0).renderStates[gfx::D3DRS_DESTBLEND], dst);

    // Through the projection: positions as they are, the projection offset moved meanwhile.
    layout_->use_rhw = false;
    ASSERT_EQ(layout_->Update(), S_OK);
    auto* g3 = dynamic_cast<Act::IGraphics3D*>(&act_);
    ASSERT_NE(g3, nullptr);
    g3->SetProjectionOffset(1, 2);
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(5, 6), S_OK);
    draws = rec_.recorder->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].fvf, Act::IFSMeshLayout::kProjectedFVF);
    EXPECT_EQ(Drawn(draws[0])[0].x, 10);
    float ox = 0, oy = 0;
    g3->GetProjectionOffset(&ox, &oy);
    EXPECT_EQ(ox, 1);  // restored
    EXPECT_EQ(oy, 2);

    // A corner naming no position leaves its triangle out; two corners draw nothing.
    layout_->indices[4] = 3;
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->vertices->size(), 3u);
    layout_->indices[0] = -1;
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_TRUE(layout_->vertices->empty());
    Triangles(2);
    ASSERT_EQ(layout_->Update(), S_OK);
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());
}

TEST_F(MeshLayoutTest, RefusalsStoredFormAndClones) {
    Triangles(3);
    layer_->visible = false;
    rec_.recorder->Clear();
    EXPECT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());
    layer_->visible = true;
    layer_->resource = acttest::Fresh<Act::TileResource>();  // not an image
    EXPECT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->Draw(0, 0), E_FAIL);
    layer_->resource.reset();
    EXPECT_EQ(layout_->Update(), E_FAIL);
    Act::IFSMeshLayout orphan;
    EXPECT_EQ(orphan.Update(), E_FAIL);
    EXPECT_EQ(orphan.Attach(nullptr), E_FAIL);

    // The stored form is the property block only: a layout read back has empty lists.
    layout_->use_rhw = false;
    layout_->textureFilter = 1;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(layout_->Serialize(writer.get()));
    auto read = std::make_shared<Act::IFSMeshLayout>();
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    ASSERT_TRUE(read->Deserialize(reader.get(), 1));
    EXPECT_EQ(reader->Seek(0, 1), writer->Bytes().size());
    EXPECT_FALSE(read->use_rhw);
    EXPECT_EQ(read->textureFilter, 1);
    EXPECT_TRUE(read->positions.empty());
    layer_->resource = image_;
    ASSERT_EQ(read->Attach(layer_), S_OK);
    ASSERT_EQ(read->Update(), S_OK);
    rec_.recorder->Clear();
    ASSERT_EQ(read->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());

    auto clone = std::static_pointer_cast<Act::IFSMeshLayout>(layout_->Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->positions.size(), 3u);
    clone->positions[0].x = 99;
    EXPECT_EQ(layout_->positions[0].x, 10);
    void* out = nullptr;
    EXPECT_TRUE(clone->QueryType(typeid(Act::IFSMeshLayout), &out));
    EXPECT_FALSE(clone->QueryType(typeid(Act::LayerLayout), &out));
}

}  // namespace
