// The chip map layout: bounding boxes and margins, the range query against a brute-force filter,
// arranging and the recorded draw, the stored form, clones, and the script classes with their
// chip handles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "act/content/image_resource.h"
#include "act/content/map2d_layout.h"
#include "act/content/sprite.h"
#include "act/content/tests/act_doc_fixture.h"
#include "act/content/tile_resource.h"
#include "tools/writers/chip_writer.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using Act::E_FAIL;
using Act::S_OK;
using Chip = Act::Map2DLayout::_;

// The quads of a sprite draw, corners in strip order (top-left, top-right, bottom-left,
// bottom-right): a strip of two triangles is one quad, a run's triangle list one per six vertices.
std::vector<std::array<Act::SpriteVertex, 4>> QuadsOf(const gfx::recording::DrawRecord& d) {
    // The record keeps vertices as raw bytes, so they are copied into typed vertices. A trailing
    // partial vertex is dropped by the division.
    std::vector<Act::SpriteVertex> v(d.vertices.size() / sizeof(Act::SpriteVertex));
    if (!v.empty()) std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(Act::SpriteVertex));
    std::vector<std::array<Act::SpriteVertex, 4>> quads;
    // A strip counts only when it has exactly four vertices, which are already in corner order.
    if (d.type == gfx::D3DPT_TRIANGLESTRIP && v.size() == 4) quads.push_back({v[0], v[1], v[2], v[3]});
    // Each six-vertex group is two triangles, and the 1st, 2nd, 3rd and 6th vertices are taken as
    // the quad's corners. A short final group is ignored.
    if (d.type == gfx::D3DPT_TRIANGLELIST)
        for (std::size_t i = 0; i + 6 <= v.size(); i += 6) quads.push_back({v[i], v[i + 1], v[i + 2], v[i + 5]});
    return quads;
}

// Only the placement is set. The bounding box fields keep their defaults until PreArrangement
// computes them.
Chip Placed(std::int32_t id, std::int32_t left, std::int32_t top, float rotation = 0, float sx = 1, float sy = 1) {
    Chip c;
    c.chipID = id;
    c.left = left;
    c.top = top;
    c.rotation = rotation;
    c.scaleX = sx;
    c.scaleY = sy;
    return c;
}

// Builds a chip set, a tile resource with one texture, and a layer whose single key frame carries
// layout_.
class Map2DLayoutTest : public ActDocTest {
protected:
    // Chip 1: 32 x 16 from (0, 0) of texture 1; chip 2: 48 x 16 from (16, 16), drawn 3 right and
    // 4 down; chip 3 names texture 9, which the chip set does not have.
    void SetUp() override {
        // Writes a chip file with three chips and one texture through the writer tool, then loads
        // it through the resource.
        qvtools::ChipFileSpec spec;
        qvtools::ChipRecordSpec a, b, c;
        a.chipID = 1, a.textureID = 1, a.width = 32, a.height = 16;
        b.chipID = 2, b.textureID = 1, b.left = 16, b.top = 16, b.width = 48, b.height = 16;
        b.drawOffsetX = 3, b.drawOffsetY = 4;
        c.chipID = 3, c.textureID = 9, c.width = 8, c.height = 8;
        spec.chips = {a, b, c};
        spec.textures = {{1, "tiles.png", {}}};
        dir_.Write("act/chips.2dmc", acttest::AsText(qvtools::WriteChipFile(spec)));
        tile_ = acttest::Fresh<Act::TileResource>();
        tile_->stChipFile = "chips.2dmc";
        ASSERT_TRUE(tile_->LoadChipFile(dir_.Path("act")));
        // The texture info gets a 64 x 64 texture directly, so texture coordinates are chip pixels
        // over 64: chip 2's left of 16 becomes u 0.25.
        texture_ = Texture(64, 64);
        std::static_pointer_cast<Act::TextureResourceInfo>(tile_->GetTextureInfo(1))->handle = texture_;
        // The key frame's layout field is what ties layout_ to this layer and, through it, to the
        // tile resource.
        layer_ = NewLayer("map", 1);
        layer_->resource = tile_;
        layout_ = std::make_shared<Act::Map2DLayout>();
        auto* key = NewKey(0, 1);
        key->layout = layout_;
        layer_->AddKeyFrame(key);
    }
    // Chips are set before Attach, so attaching sees them; the texture flag test relies on that
    // order.
    void Attached(std::vector<Chip> chips) {
        layout_->chips = std::move(chips);
        ASSERT_EQ(layout_->Attach(layer_), S_OK);
    }

    std::shared_ptr<Act::TileResource> tile_;
    Act::TexturePtr texture_;
    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::Map2DLayout> layout_;
};

TEST_F(Map2DLayoutTest, BoundingBoxesMarginsAndExtent) {
    // Chip 1 turned 90, the same chip unturned, chip 2, and ID 7, which the chip set does not
    // define.
    Attached({Placed(1, 100, 50, 90), Placed(1, 100, 50), Placed(2, -10, 5), Placed(7, 400, -20)});
    layout_->chips[3].boundWidth = 5;  // an unknown ID keeps its size
    // PreArrangement computes every box and sorts the chips by box left, so the indices below are
    // sorted positions, not insertion order.
    ASSERT_EQ(layout_->PreArrangement(), S_OK);
    // Sorted by box left: (-10, 5), (100, 50, 32 x 16), (107, 41, 17 x 33), (400, -20).
    const auto& c = layout_->chips;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].chipID, 2);
    EXPECT_EQ(c[1].boundLeft, 100);
    EXPECT_EQ(c[1].boundTop, 50);
    EXPECT_EQ(c[1].boundWidth, 32);
    EXPECT_EQ(c[1].boundHeight, 16);
    // 17 x 33 is one more each way than the 16 x 32 that a quarter turn of a 32 x 16 chip covers.
    // The unturned copy keeps exactly 32 x 16.
    EXPECT_EQ(c[2].boundLeft, 107);
    EXPECT_EQ(c[2].boundTop, 41);
    EXPECT_EQ(c[2].boundWidth, 17);
    EXPECT_EQ(c[2].boundHeight, 33);
    EXPECT_EQ(c[3].boundLeft, 400);
    EXPECT_EQ(c[3].boundWidth, 5);
    // Both maxima are twice the largest box size: 2 x 48 = 96 and 2 x 33 = 66. The range query
    // widens its search by these amounts.
    EXPECT_EQ(layout_->maxChipWidth, 96);  // boxes 32 and 48 wide
    EXPECT_EQ(layout_->maxChipHeight, 66);
    EXPECT_EQ(layout_->mapChipLeft, -10);
    EXPECT_EQ(layout_->mapChipTop, -20);
    // Right and bottom include the box sizes: 400 + 5 = 405 from the undefined chip, and 41 + 33 =
    // 74 from the turned one.
    EXPECT_EQ(layout_->mapChipRight, 405);
    EXPECT_EQ(layout_->mapChipBottom, 74);
    EXPECT_EQ(layout_->ChipCount(), 4);
    EXPECT_EQ(layout_->ScriptLeft(), -10);
    EXPECT_EQ(layout_->ScriptRight(), 400);  // chip 7 has no definition

    // A map without chips.
    layout_->chips.clear();
    ASSERT_EQ(layout_->PreArrangement(), S_OK);
    // With no chips the maxima stay at the lowest int32, the starting value for taking a maximum,
    // and the extent collapses to 0.
    EXPECT_EQ(layout_->maxChipWidth, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(layout_->maxChipHeight, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(layout_->mapChipRight, 0);
    EXPECT_EQ(layout_->ScriptLeft(), 0);
    EXPECT_EQ(layout_->ScriptRight(), 0);
    std::vector<Act::Map2DLayout::Found> found;
    // An empty map makes RangeQuery fail, while Arrange succeeds and builds nothing.
    EXPECT_EQ(layout_->RangeQuery(-100, -100, 100, 100, found), E_FAIL);
    EXPECT_EQ(layout_->Arrange(0, 0, 1280, 720), S_OK);
    EXPECT_TRUE(layout_->drawables.empty());

    // Without an owner nothing runs.
    Act::Map2DLayout orphan;
    // A default-constructed layout has no owner layer, and every step tried here returns E_FAIL.
    EXPECT_EQ(orphan.PreArrangement(), E_FAIL);
    EXPECT_EQ(orphan.Arrange(0, 0, 10, 10), E_FAIL);
    EXPECT_EQ(orphan.Draw(0, 0), E_FAIL);
}

TEST_F(Map2DLayoutTest, RangeQueryMatchesABruteForceFilter) {
    // The fixed seed makes the random maps and queries the same on every run.
    std::mt19937 random(7);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int map = 0; map < 20; ++map) {
        std::vector<Chip> chips;
        const int n = uniform(1, 60);
        for (int i = 0; i < n; ++i) {
            // IDs 1 to 3 include chip 3, which has no texture. Rotations are 0, 30, 60 or 90, and
            // horizontal scales are 0.5, 1 or 1.5.
            chips.push_back(Placed(uniform(1, 3), uniform(-300, 300), uniform(-300, 300),
                                   static_cast<float>(uniform(0, 3) * 30), uniform(1, 3) * 0.5f, 1.0f));
        }
        Attached(chips);
        // The fractional offsets check that the layer position is truncated toward zero. For
        // example, -3 + 0.75 = -2.25 becomes -2, and 4 - 0.25 = 3.75 becomes 3, as ox and oy
        // compute.
        layer_->dst_x = static_cast<float>(uniform(-50, 50)) + 0.75f;
        layer_->dst_y = static_cast<float>(uniform(-50, 50)) - 0.25f;
        ASSERT_EQ(layout_->PreArrangement(), S_OK);
        const std::int64_t ox = static_cast<std::int64_t>(layer_->dst_x), oy = static_cast<std::int64_t>(layer_->dst_y);
        int hint = 0;
        for (int query = 0; query < 30; ++query) {
            const int left = uniform(-400, 400), top = uniform(-400, 400);
            // A size down to -20 also produces ranges whose right lies left of their left; the
            // brute-force filter treats them the same way.
            const int right = left + uniform(-20, 300), bottom = top + uniform(-20, 300);
            std::vector<int> expected;
            for (int i = 0; i < n; ++i) {
                const Chip& c = layout_->chips[static_cast<std::size_t>(i)];
                const std::int64_t x = ox + c.boundLeft, y = oy + c.boundTop;
                // A chip matches when its box origin, moved by the truncated layer offset, lies in
                // the query range widened left and up by the largest box sizes. Indices are
                // collected in ascending sorted order.
                if (x >= left - layout_->maxChipWidth && x <= right && y >= top - layout_->maxChipHeight &&
                    y <= bottom)
                    expected.push_back(i);
            }
            // Every start: the last search's hint, none, and one at random.
            for (int start : {hint, 0, uniform(0, n - 1)}) {
                std::vector<Act::Map2DLayout::Found> found;
                int count = 0;
                int h = start;
                // count says how many entries of found are valid. h passes the start hint in and
                // comes back as the first match's index, or 0 when nothing matches, whatever hint
                // it started with.
                ASSERT_EQ(layout_->RangeQuery(left, top, right, bottom, found, &count, &h), S_OK);
                std::vector<int> got;
                for (int i = 0; i < count; ++i) got.push_back(found[static_cast<std::size_t>(i)].index);
                ASSERT_EQ(got, expected) << "map " << map << " query " << query << " start " << start;
                EXPECT_EQ(h, expected.empty() ? 0 : expected.front());
                // Only the carried hint's result feeds the next query, as a caller reusing its
                // last hint would do.
                if (start == hint) hint = h;
            }
        }
    }
}

TEST_F(Map2DLayoutTest, ArrangeBuildsSpritesAndDrawsThem) {
    // The layer sits at (5, 6). The chips lie at x 0, 100, 200 and 2000, so the last falls outside
    // every range arranged below.
    layer_->dst_x = 5;
    layer_->dst_y = 6;
    Attached({Placed(1, 0, 0), Placed(2, 100, 0), Placed(3, 200, 0), Placed(1, 2000, 0)});
    ASSERT_EQ(layout_->PreArrangement(), S_OK);
    // The layout alpha 0.5 and the second chip's own alpha 0.5 multiply into that chip's vertex
    // colour.
    layout_->alpha = 0.5f;
    layout_->chips[1].alpha = 0.5f;
    // The plain Update arranges nothing.
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_TRUE(layout_->drawables.empty());
    EXPECT_EQ(layout_->rangeHint, 0);
    // Left of every chip: nothing, hint 0.
    ASSERT_EQ(layout_->Arrange(-5000, 0, -4000, 100), S_OK);
    EXPECT_TRUE(layout_->drawables.empty());

    ASSERT_EQ(layout_->Arrange(10, 0, 300, 100), S_OK);
    // Chips 0..2 (chip 3 has no texture: an empty sprite), not the one at 2000.
    ASSERT_EQ(layout_->drawables.size(), 3u);
    EXPECT_TRUE(layout_->drawables[0]);
    EXPECT_TRUE(layout_->drawables[1]);
    EXPECT_FALSE(layout_->drawables[2]);
    // The draw offset is the layer position minus the range origin: 5 - 10 = -5.
    EXPECT_EQ(layout_->drawOffsetX, 5 - 10);
    // renderLeft and renderTop add chip 2's draw offset (3, 4) to its placement (100, 0). f_left
    // 105 matches the left of 100 plus the layer's x of 5.
    EXPECT_EQ(layout_->chips[1].renderLeft, 103);
    EXPECT_EQ(layout_->chips[1].renderTop, 4);
    EXPECT_EQ(layout_->chips[1].f_left, 105);
    const auto sprite = layout_->chips[1].sprite;

    // curringType 1 gives cull mode 3 in the recorded draw. The loop below gives 2 for type 2, and
    // 1 for type 0 and for any other value such as 5.
    layout_->curringType = 1;
    // Render state 22 is read before Draw and compared afterwards, to show Draw puts it back.
    const std::uint32_t cullBefore = act_.GetRenderState(22);
    rec_.recorder->Clear();
    // Draw(1, 2) adds an origin of (1, 2) on top of the stored draw offset.
    ASSERT_EQ(layout_->Draw(1, 2), S_OK);
    const auto draws = rec_.recorder->Draws();
    // Both chips show the tile's texture with the same states: one draw of two quads.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLELIST);
    const auto quads = QuadsOf(draws[0]);
    ASSERT_EQ(quads.size(), 2u);
    const auto& v = quads[1];
    // Chip 2 at 100 + 3 (draw offset), moved by the draw offset (-5, 6) and the origin (1, 2).
    EXPECT_EQ(v[0].x, 103 - 5 + 1 - 0.5f);
    EXPECT_EQ(v[0].y, 4 + 6 + 2 - 0.5f);
    EXPECT_EQ(v[0].u, 16.0f / 64);
    EXPECT_EQ(v[0].diffuse, 0x3FFFFFFFu);  // 0.5 x 0.5 x 255 = 63
    EXPECT_EQ(draws[0].renderStates[gfx::D3DRS_CULLMODE], 3u);
    // The recorded draw carries the sampler states the layout sets for stage 0: address U 1 and
    // magnification filter 1.
    EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_ADDRESSU], 1u);
    EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_MAGFILTER], 1u);
    EXPECT_EQ(act_.GetRenderState(22), cullBefore);  // restored

    // Culling from "curringType".
    for (const auto& [type, mode] : std::vector<std::pair<int, std::uint32_t>>{{2, 2}, {0, 1}, {5, 1}}) {
        layout_->curringType = type;
        rec_.recorder->Clear();
        ASSERT_EQ(layout_->Draw(0, 0), S_OK);
        EXPECT_EQ(rec_.recorder->Draws().at(0).renderStates[gfx::D3DRS_CULLMODE], mode) << type;
    }

    // The next Arrange keeps the sprite and refreshes its colour; moving the chip drops it.
    layout_->alpha = 1.0f;
    ASSERT_EQ(layout_->Arrange(10, 0, 300, 100), S_OK);
    EXPECT_EQ(layout_->chips[1].sprite, sprite);
    EXPECT_EQ(sprite->Vertices()[0].diffuse, 0x7FFFFFFFu);
    // SetChipLayout moves slot 1 to (110, 0), so its sprite is rebuilt and renderLeft becomes 110
    // + 3 = 113.
    EXPECT_TRUE(layout_->SetChipLayout(1, 110, 0));
    ASSERT_EQ(layout_->Arrange(10, 0, 300, 100), S_OK);
    EXPECT_NE(layout_->chips[1].sprite, sprite);
    EXPECT_EQ(layout_->chips[1].renderLeft, 113);

    // A new chip set drops the sprites built from the old one.
    const auto before = layout_->chips[0].sprite;
    ASSERT_TRUE(before);
    // Reloading the same file is enough: the sprite changes even though the chip data is
    // identical.
    ASSERT_TRUE(tile_->LoadChipFile(dir_.Path("act")));
    ASSERT_EQ(layout_->Arrange(10, 0, 300, 100), S_OK);
    EXPECT_NE(layout_->chips[0].sprite, before);

    // Another resource on the layer: the layout refuses to arrange or draw.
    auto other = acttest::Fresh<Act::TileResource>();
    // A tile resource other than the attached one also counts as another resource.
    layer_->resource = other;
    EXPECT_EQ(layout_->Arrange(10, 0, 300, 100), E_FAIL);
    EXPECT_EQ(layout_->Draw(0, 0), E_FAIL);
    layer_->resource = tile_;
    // A hidden layer makes Arrange and Draw succeed without recording any draw.
    layer_->visible = false;
    rec_.recorder->Clear();
    EXPECT_EQ(layout_->Arrange(10, 0, 300, 100), S_OK);
    EXPECT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());
}

TEST_F(Map2DLayoutTest, AttachFlagsOnlyTheUsedTexturesAndRefusesOtherResources) {
    Attached({Placed(1, 0, 0)});
    // The chip set lists only texture 1, and the attached chip uses it, so the single flag is set.
    EXPECT_EQ(tile_->ChipSet()->textureLoadFlags, std::vector<bool>{true});
    // Attach caches one definition per chip, the same object the resource returns for ID 1.
    ASSERT_EQ(layout_->definitionCache.size(), 1u);
    EXPECT_EQ(layout_->definitionCache[0], tile_->GetChipInfo(1));
    auto image = acttest::Fresh<Act::ImageResource>();
    auto other = NewLayer("img", 2);
    other->resource = image;
    auto fresh = std::make_shared<Act::Map2DLayout>();
    // An image resource is refused and leaves the layout without an owner; a null layer is refused
    // too.
    EXPECT_EQ(fresh->Attach(other), E_FAIL);
    EXPECT_TRUE(fresh->owner.expired());
    EXPECT_EQ(fresh->Attach(nullptr), E_FAIL);

    // A clone resolves its tile resource on first use.
    auto clone = std::static_pointer_cast<Act::Map2DLayout>(layout_->Clone());
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->cloned);
    ASSERT_EQ(clone->Attach(layer_), S_OK);
    // Right after Attach the clone has no tile resource; PreArrangement resolves it from the
    // layer.
    EXPECT_FALSE(clone->CurrentTile());
    ASSERT_EQ(clone->PreArrangement(), S_OK);
    EXPECT_EQ(clone->CurrentTile(), tile_);
    ASSERT_EQ(clone->Arrange(0, 0, 100, 100), S_OK);
    // The clone keeps the original's single chip and arranges it.
    EXPECT_EQ(clone->drawables.size(), 1u);
}

TEST_F(Map2DLayoutTest, StoredFormAndLongRecords) {
    Attached({Placed(1, 100, 50, 90), Placed(2, -10, 5, 0, 2, 0.5f)});
    layout_->scale = 2.0f;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(layout_->Serialize(writer.get()));
    // Serialize leaves scale alone, and the copy read back starts at 1, so scale is not part of
    // the stored form.
    EXPECT_EQ(layout_->scale, 2.0f);
    auto read = std::make_shared<Act::Map2DLayout>();
    {
        auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
        ASSERT_TRUE(read->Deserialize(reader.get(), 1));
    }
    EXPECT_EQ(read->scale, 1.0f);
    ASSERT_EQ(read->chips.size(), 2u);
    EXPECT_EQ(read->chips[0].chipID, 2);  // sorted before writing
    EXPECT_EQ(read->chips[0].scaleX, 2.0f);
    // The read copy already has the turned chip's 17-wide box, its layout ID 1 and the same
    // maxChipWidth, without any PreArrangement call.
    EXPECT_EQ(read->chips[1].boundWidth, 17);
    EXPECT_EQ(read->chips[1].layoutID, 1);
    EXPECT_EQ(read->maxChipWidth, layout_->maxChipWidth);

    // Records of 44 bytes: 40 read, 4 skipped, nothing more taken.
    const qvtools::Bytes stored = writer->Bytes();
    // The stored form ends with the two 40-byte records, so records is the offset where they
    // begin. The record size sits in the four bytes just before that offset, and the test rewrites
    // their first byte.
    const std::size_t records = stored.size() - 2 * 40;
    qvtools::Bytes longer(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(records));
    longer[records - 4] = 44;
    // Each 40-byte record is copied with four 0xEE bytes after it. The reader must skip those
    // bytes for the second record to start in the right place.
    for (int i = 0; i < 2; ++i) {
        const auto at = stored.begin() + static_cast<std::ptrdiff_t>(records + 40 * i);
        longer.insert(longer.end(), at, at + 40);
        longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    }
    auto wide = std::make_shared<Act::Map2DLayout>();
    {
        auto reader = Act::MemoryFileIO::Reader(longer);
        ASSERT_TRUE(wide->Deserialize(reader.get(), 1));
    }
    ASSERT_EQ(wide->chips.size(), 2u);
    EXPECT_EQ(wide->chips[1].chipID, 1);
    // Runtime fields such as f_left and the sprite keep their defaults after reading.
    EXPECT_EQ(wide->chips[1].f_left, 0.0f);
    EXPECT_FALSE(wide->chips[1].sprite);

    // A record size of 0 with chips, huge counts and cut data fail.
    for (const std::uint32_t size : {0u, 40u}) {
        qvtools::Bytes bad(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(records));
        bad[records - 4] = static_cast<std::uint8_t>(size);
        if (size == 40) bad[records - 5] = bad[records - 6] = 0xFF;  // count
        auto reader = Act::MemoryFileIO::Reader(bad);
        EXPECT_FALSE(std::make_shared<Act::Map2DLayout>()->Deserialize(reader.get(), 1)) << size;
    }
    // Every cut from just before the records to just short of the end, in steps of 7, must fail
    // rather than give partial chips.
    for (std::size_t cut = records - 8; cut < stored.size(); cut += 7) {
        auto reader = Act::MemoryFileIO::Reader(std::span(stored).first(cut));
        EXPECT_FALSE(std::make_shared<Act::Map2DLayout>()->Deserialize(reader.get(), 1)) << cut;
    }
    auto reader = Act::MemoryFileIO::Reader(stored);
    // The same bytes read as version 2 are refused.
    EXPECT_FALSE(std::make_shared<Act::Map2DLayout>()->Deserialize(reader.get(), 2));
}

TEST_F(Map2DLayoutTest, ScriptClassesAndChipHandles) {
    // The chips are inserted at x 100, 0 and 300; sorting moves the chip at 0 into slot 0.
    Attached({Placed(1, 100, 50), Placed(2, 0, 0), Placed(1, 300, 0)});
    ASSERT_EQ(Exec("::E <- {};"), "");
    // The layer is bound into the script table E, where it appears as E.map with its layout under
    // layout.
    ASSERT_EQ(layer_->BindScriptEnv(Sqrat::RootTable(vm_).GetSlot("E")), S_OK);
    ASSERT_EQ(layout_->BindScript(), S_OK);
    EXPECT_EQ(Eval("::Map2DLayout == ::E.map.layout.getclass()"), "true");
    EXPECT_EQ(Eval("::E.map.layout.chipCount"), "3");
    ASSERT_EQ(Exec("::first <- ::E.map.layout.GetChipLayout(0);"), "");
    EXPECT_EQ(Eval("::first.chipID"), "1");
    // PreArrangement hands S_OK to the script as 0.
    EXPECT_EQ(Eval("::E.map.layout.PreArrangement()"), "0");
    // The handle follows its slot: after sorting slot 0 holds the chip at 0.
    EXPECT_EQ(Eval("::first.chipID"), "2");
    // Out-of-range slots give null handles and ID -1, and SetChipID on slot 3 returns false.
    EXPECT_EQ(Eval("::E.map.layout.GetChipLayout(-1)"), "null");
    EXPECT_EQ(Eval("::E.map.layout.GetChipLayout(3)"), "null");
    EXPECT_EQ(Eval("::E.map.layout.GetChipID(3)"), "-1");
    EXPECT_EQ(Eval("::E.map.layout.GetChipID(-1)"), "-1");
    EXPECT_EQ(Eval("::E.map.layout.GetChipID(2)"), "1");
    EXPECT_EQ(Eval("::E.map.layout.SetChipID(3, 2)"), "false");
    // After sorting, slot 1 holds the chip at (100, 50), and (110, 60) falls inside its 32 x 16
    // box.
    EXPECT_EQ(Eval("::E.map.layout.GetChipByPosition(110, 60)"), "1");
    EXPECT_EQ(Eval("::E.map.layout.GetChipByPosition(132, 60)"), "-1");  // width 32: x 100..131
    EXPECT_EQ(Eval("::E.map.layout.GetChipByPosition(47, 15)"), "0");
    // right is the last chip's left plus its width, 300 + 32 = 332, and left is the smallest left,
    // 0.
    EXPECT_EQ(Eval("::E.map.layout.right"), "332");
    EXPECT_EQ(Eval("::E.map.layout.left"), "0");

    ASSERT_EQ(Exec("::first.f_left = 10.7; ::first.f_top = 10.7;"), "");
    // Writing f_left 10.7 sets left to 10, the value truncated.
    EXPECT_EQ(layout_->chips[0].left, 10);
    EXPECT_EQ(layout_->chips[0].top, 0);
    EXPECT_FLOAT_EQ(layout_->chips[0].f_top, 10.7f);
    EXPECT_EQ(Eval("::first.visible"), "true");
    EXPECT_EQ(Eval("::first.alpha"), "1");

    // SetChipRect edits the definition in the tile resource itself: the fourth argument, 3,
    // becomes chip 1's width. An undefined ID such as 8 returns false.
    EXPECT_EQ(Eval("::E.map.layout.SetChipRect(1, 1, 2, 3, 4)"), "true");
    EXPECT_EQ(tile_->GetChipInfo(1)->width, 3);
    EXPECT_EQ(Eval("::E.map.layout.SetChipRect(8, 1, 2, 3, 4)"), "false");
    // A call with the wrong parameter count fails with the binding's error text.
    EXPECT_EQ(Eval("::E.map.layout.SetChipLayout(1)"), "error: wrong number of parameters");

    // "alpha" and "blend" of the layer reach the layout; the other aliases stay as they were.
    ASSERT_EQ(Exec("::E.map.alpha = 0.25; ::E.map.blend = 3;"), "");
    EXPECT_EQ(layout_->alpha, 0.25f);
    EXPECT_EQ(layout_->blend, 3);
    EXPECT_EQ(Eval("::E.map.roll_x"), "null");

    // A handle whose slot is gone, then one whose layout is gone, reads null.
    ASSERT_EQ(Exec("::last <- ::E.map.layout.GetChipLayout(2);"), "");
    // Dropping the last slot leaves the handle without a chip: reading it gives null, and writing
    // to it is ignored without an error.
    layout_->chips.pop_back();
    EXPECT_EQ(Eval("::last.left"), "null");
    EXPECT_EQ(Exec("::last.left = 4;"), "");
    // Once neither the key frames nor layout_ hold the layout, even the first handle reads null.
    layer_->keyFrames.clear();
    layout_.reset();
    EXPECT_EQ(Eval("::first.chipID"), "null");
}

}  // namespace
