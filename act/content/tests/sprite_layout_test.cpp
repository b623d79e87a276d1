// The sprite layout: centres, colour packing, script colours, the update and draw refusals, and
// the recorded draw with its filter and restored states.
#include <gtest/gtest.h>

#include <cstring>

#include "act/content/ifs_mesh_resource.h"
#include "act/content/image_resource.h"
#include "act/content/reserved_layout.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/act_doc_fixture.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using Act::E_FAIL;
using Act::S_OK;

// SetUp leaves layout_ unattached, so each test that needs an owner calls Attach itself.
class SpriteLayoutTest : public ActDocTest {
protected:
    // A layer at (10, 20) showing a 64 x 32 image through a sprite layout.
    void SetUp() override {
        image_ = acttest::Fresh<Act::ImageResource>();
        image_->handle = Texture(64, 32);
        image_->src_width = 64;
        image_->src_height = 32;
        layer_ = NewLayer("l", 1);
        layer_->dst_x = 10;
        layer_->dst_y = 20;
        layer_->resource = image_;
        layout_ = std::make_shared<Act::SpriteLayout>();
        auto* key = NewKey(0, 1);
        key->layout = layout_;
        layer_->AddKeyFrame(key);
    }
    std::shared_ptr<Act::ImageResource> image_;
    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::SpriteLayout> layout_;
};

// Attach on a fresh layout takes the centres from half the texture size: 64 / 2 = 32 and 32 / 2 =
// 16, with z at 0. A null owner is refused.
TEST_F(SpriteLayoutTest, CentresComeFromTheFirstTextureUnlessStored) {
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
    EXPECT_EQ(layout_->cor_x, 32);
    EXPECT_EQ(layout_->cos_y, 16);
    EXPECT_EQ(layout_->cor_z, 0);
    EXPECT_EQ(layout_->Attach(nullptr), E_FAIL);

    // Read from a stored block with centres (0, 0, 0): they stay.
    auto writer = Act::MemoryFileIO::Writer();
    // A default layout serialises zero centres, and Attach must keep them rather than work them
    // out again.
    Act::SpriteLayout stored;
    ASSERT_TRUE(stored.Serialize(writer.get()));
    auto loaded = std::make_shared<Act::SpriteLayout>();
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    ASSERT_TRUE(loaded->Deserialize(reader.get(), 1));
    ASSERT_EQ(loaded->Attach(layer_), S_OK);
    EXPECT_EQ(loaded->cor_x, 0);
    // The texture handle still comes from the image even though the centres do not.
    EXPECT_TRUE(loaded->texture.SharesCellWith(image_->handle));
    auto again = Act::MemoryFileIO::Reader(writer->Bytes());
    // Version 2 is refused before anything is read, so the reader stays at position 0.
    EXPECT_FALSE(loaded->Deserialize(again.get(), 2));
    EXPECT_EQ(again->Position(), 0u);
}

// Alpha is clamped to 0..1 and truncated into the top byte, so 0.999 x 255 = 254.7 gives 0xFE. A
// red of 300 written to the field directly is not clamped and keeps only its low byte: 300 - 256 =
// 44 = 0x2C.
TEST_F(SpriteLayoutTest, ColourPacking) {
    struct Case {
        float alpha;
        int r;
        std::uint32_t packed;
    } cases[] = {{1.5f, 255, 0xFFFFFFFFu}, {-0.2f, 255, 0x00FFFFFFu}, {0.999f, 255, 0xFEFFFFFFu},
                 {1.0f, 300, 0xFF2CFFFFu}};
    for (const Case& c : cases) {
        layout_->alpha = c.alpha;
        layout_->colorR = c.r;
        EXPECT_EQ(layout_->PackedColor(), c.packed) << c.alpha << " " << c.r;
    }
}

TEST_F(SpriteLayoutTest, UpdateAndDrawRefusals) {
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
    // Invisible: nothing to do.
    layer_->visible = false;
    // The recorder is cleared first so that the empty check shows neither call issued a draw.
    rec_.recorder->Clear();
    EXPECT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());
    layer_->visible = true;
    // A mesh resource is neither an image nor a nested act.
    layer_->resource = acttest::Fresh<Act::IFSMeshResource>();
    EXPECT_EQ(layout_->Update(), E_FAIL);
    EXPECT_EQ(layout_->Draw(0, 0), E_FAIL);
    layer_->resource = image_;
    // A replaced texture: Draw refuses until Update caught up.
    ASSERT_EQ(layout_->Update(), S_OK);
    // Swapping the image's handle without an Update leaves the layout on the old texture. Draw
    // compares the two and refuses, and the next Update adopts the new one.
    image_->handle = Texture(64, 32, gfx::D3DFMT_A8R8G8B8, 9);
    EXPECT_EQ(layout_->Draw(0, 0), E_FAIL);
    EXPECT_EQ(layout_->Update(), S_OK);
    EXPECT_TRUE(layout_->texture.SharesCellWith(image_->handle));
    EXPECT_EQ(layout_->Draw(0, 0), S_OK);
    // A resource without a texture empties the layout's handle.
    image_->ReleaseTexture();
    EXPECT_EQ(layout_->Update(), E_FAIL);
    EXPECT_FALSE(layout_->texture);
    // A dead owner.
    auto orphan = std::make_shared<Act::SpriteLayout>();
    EXPECT_EQ(orphan->Update(), E_FAIL);
    EXPECT_EQ(orphan->Draw(0, 0), E_FAIL);
    EXPECT_EQ(orphan->BindScript(), E_FAIL);
}

// Only the layer's sampling_filter picks the filter: 1 gives 2, 0 gives 1, and the out-of-range 3
// falls back to 1, the same as 0.
TEST_F(SpriteLayoutTest, RecordedDrawPlacesScalesAndFilters) {
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
    layout_->scale_x = 2;
    layout_->alpha = 0.5f;
    layout_->blend = 2;
    // The sampler state is read before the draws and compared after each one, to show the draw
    // restores what it changed.
    const std::uint32_t samplerBefore = act_.GetSamplerState(0, 5);
    struct Case {
        int samplingFilter;
        std::uint32_t filter;
    } cases[] = {{1, 2}, {0, 1}, {3, 1}};
    for (const Case& c : cases) {
        layer_->sampling_filter = c.samplingFilter;
        layout_->textureFilter = 1 - c.samplingFilter;  // not what drawing uses
        ASSERT_EQ(layout_->Update(), S_OK);
        rec_.recorder->Clear();
        ASSERT_EQ(layout_->Draw(100, 0), S_OK);
        const auto draws = rec_.recorder->Draws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_MAGFILTER], c.filter);
        EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_MINFILTER], c.filter);
        Act::SpriteVertex v[4];
        std::memcpy(v, draws[0].vertices.data(), sizeof v);
        // Scaled x2 about the centre (32, 16), moved to the layer (10, 20) and the origin (100, 0).
        EXPECT_EQ(v[0].x, 100 + 10 - 32 - 0.5f);
        EXPECT_EQ(v[3].x, 100 + 10 + 96 - 0.5f);
        EXPECT_EQ(v[3].y, 20 + 32 - 0.5f);
        // Alpha 0.5 gives 127.5, truncated to 0x7F, over white.
        EXPECT_EQ(v[0].diffuse, 0x7FFFFFFFu);
        EXPECT_EQ(act_.GetSamplerState(0, 5), samplerBefore);
    }
}

// Script writes clamp the colours to 0..255, unlike the direct field write in ColourPacking, but
// leave the scale as written.
TEST_F(SpriteLayoutTest, ScriptColoursClampAndWidth) {
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
    ASSERT_EQ(Exec("::E <- {};"), "");
    ASSERT_EQ(layer_->BindScriptEnv(Sqrat::RootTable(vm_).GetSlot("E")), S_OK);
    EXPECT_EQ(layout_->BindScript(), S_OK);
    ASSERT_EQ(Exec("::E.l.layout.colorR = 300; ::E.l.layout.colorB = -5; ::E.l.layout.scale_y = 3;"), "");
    EXPECT_EQ(layout_->colorR, 255);
    EXPECT_EQ(layout_->colorB, 0);
    EXPECT_EQ(layout_->scale_y, 3);
    // The layer's script width comes from the 64-pixel image.
    EXPECT_EQ(Eval("::E.l.width"), "64");
    EXPECT_EQ(Eval("::E.l.layout == ::E.l.script.layout"), "true");
    layer_->ClearScriptEnv();
}

// A reserved layout round-trips its name through version 1. A version 2 read fails and leaves the
// name empty, and a clone carries neither the name nor the owner.
TEST_F(ActDocTest, ReservedLayout) {
    Act::ReservedLayout r;
    r.st_layout_name = "hud";
    EXPECT_FALSE(r.Serialize(nullptr));
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(r.Serialize(writer.get()));
    Act::ReservedLayout back;
    auto v2 = Act::MemoryFileIO::Reader(writer->Bytes());
    EXPECT_FALSE(back.Deserialize(v2.get(), 2));
    EXPECT_EQ(back.st_layout_name, "");
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    ASSERT_TRUE(back.Deserialize(reader.get(), 1));
    EXPECT_EQ(back.st_layout_name, "hud");
    auto owner = NewLayer("o", 1);
    ASSERT_EQ(r.Attach(owner), S_OK);
    auto clone = std::dynamic_pointer_cast<Act::ReservedLayout>(r.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->st_layout_name, "");
    EXPECT_FALSE(clone->owner.lock());
    EXPECT_EQ(clone->BindScript(), E_FAIL);  // never attached
    EXPECT_EQ(r.BindScript(), E_FAIL);       // the owner is not bound
    void* out = &r;
    // A refused QueryType also clears the out pointer, which is why out was preset to a non-null
    // address.
    EXPECT_FALSE(r.QueryType(typeid(Act::LayerLayout), &out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
