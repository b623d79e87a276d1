// Text on llvmpipe: a string layout lays a line out, uploads its glyph atlas and draws it into a
// render target; the pixels show glyph cover inside a character and background between
// characters, a print-pattern shadow at its offset, the colour a text colour code shows, and a
// bitmap-font glyph drawn from its image, also when the document loaded that image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "act/content/act_data.h"
#include "act/content/act_controller.h"
#include "act/content/bitmap_font_resource.h"
#include "act/content/content_binders.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/player.h"
#include "act/content/render_target.h"
#include "act/content/string_layout.h"
#include "act/content/tests/gl/act_gl_fixture.h"
#include "act/core/binder_registrations.h"
#include "act/core/tests/vm_fixture.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "tools/writers/image_writers.h"

namespace {

using namespace gfx;
using namespace gfx::test;

constexpr const char* kBox = "\x81\xa1";  // ■

using acttest::FreshOnGl;

class StringLayoutGlTest : public acttest::ActGlTest {
protected:
    void SetUp() override {
        ActGlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layer_ = Act::Layer::Create();
        layer_->ReleaseSelfRef();
        layer_->dst_x = 2;
        layer_->dst_y = 2;
        layout_ = std::make_shared<Act::StringLayout>();
        auto* key = new Act::KeyFrame();
        key->layout = layout_;
        layer_->AddKeyFrame(key);
        ASSERT_EQ(layout_->Attach(layer_), Act::S_OK);
        // White vertex colours, so the glyph pixels show as they are.
        layout_->baseR = layout_->baseG = layout_->baseB = 255;
    }
    void TearDown() override {
        layout_.reset();
        layer_.reset();
        ActGlTest::TearDown();
    }

    // Lays text out and draws it into a new 64 x 48 target; its texels (0xAARRGGBB).
    std::vector<std::uint32_t> Render(const std::string& text) {
        layout_->SetText(text);
        EXPECT_EQ(layout_->Update(), Act::S_OK);
        auto target = FreshOnGl<Act::RenderTarget>();
        EXPECT_TRUE(target->CreateBuffer(64, 48, 21));
        target->BeginDraw();
        act_->SetRenderTarget(target->handle, 0);
        act_->SetDepthState(false, false);
        EXPECT_EQ(layout_->Draw(0, 0), Act::S_OK);
        act_->SetRenderTarget(Act::TexturePtr(), 0);
        return Texels(target->handle, 64, 48);
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& t, int x, int y) {
        return t.at(static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x));
    }
    // The screen centre of glyph i.
    std::pair<int, int> Centre(std::size_t i) const {
        const auto& g = *layout_->glyphs.at(i);
        return {2 + g.x + g.w / 2, 2 + g.y + g.h / 2};
    }

    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::StringLayout> layout_;
};

TEST_F(StringLayoutGlTest, GlyphCoverShadowAndTheColourACodeShows) {
    const auto texels = Render(std::string(kBox) + " " + kBox + "\\c[255,0,0]" + kBox);
    ASSERT_EQ(texels.size(), 64u * 48u);
    ASSERT_EQ(layout_->glyphs.size(), 4u);
    const auto [x0, y0] = Centre(0);
    const auto [xs, ys] = Centre(1);
    const auto [x3, y3] = Centre(3);
    EXPECT_EQ(At(texels, x0, y0) & 0xFFFFFFu, 0xFFFFFFu) << "inside the first box";
    EXPECT_GT(At(texels, x0, y0) >> 24, 0u);
    EXPECT_EQ(At(texels, xs, ys), 0u) << "the space between the boxes";
    // The red code's pixels are stored red-first into the atlas, whose first byte is blue: the box
    // shows blue, as act data has been authored to expect.
    EXPECT_EQ(At(texels, x3, y3) & 0xFFFFFFu, 0x0000FFu);

    // A black shadow 20 pixels down under a white copy: below the glyph only the shadow shows.
    layout_->printPatterns = {{0.0f, 20.0f, 0, 0, 0, 255}, {}};
    layout_->colorG = layout_->colorB = 255;  // the code's colour stays in the format
    layout_->Clear();
    const auto patterned = Render(std::string(kBox) + " " + kBox + "\\c[255,0,0]" + kBox);
    EXPECT_EQ(At(patterned, x0, y0) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(At(patterned, x0, y0 + 20) & 0xFFFFFFu, 0u);
    EXPECT_GT(At(patterned, x0, y0 + 20) >> 24, 0u) << "the shadow covers";
    EXPECT_EQ(At(patterned, x3, y3) & 0xFFFFFFu, 0x0000FFu) << "a white pattern keeps the glyph's colour";
}

TEST_F(StringLayoutGlTest, BitmapFontGlyphsDrawFromTheirImage) {
    Act::ActData act;
    auto font = FreshOnGl<Act::BitmapFontResource>();
    font->resourceID = 9;
    font->handle = act_->CreateTexture(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
    std::vector<std::uint32_t> image(64);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = i % 8 >= 4 ? 0xFF00FF00u : 0xFFFF0000u;
    Write(font->handle, 8, 8, image);  // red left half, green right half
    Act::BitmapFontGlyph entry{};
    entry.x = 4;
    entry.width = 4;
    entry.height = 8;
    std::strcpy(entry.name, "g");
    font->glyphs.push_back(entry);
    act.resources.push_back(font);
    layer_->ownerAct = &act;
    layout_->bitmapFontIDs = {9};
    const auto texels = Render("g");
    ASSERT_EQ(layout_->glyphs.size(), 1u);
    EXPECT_TRUE(layout_->glyphs[0]->fromBitmapFont);
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 6; ++x) EXPECT_EQ(At(texels, x, y) & 0xFFFFFFu, 0x00FF00u) << x << "," << y;
    EXPECT_EQ(At(texels, 6, 4), 0u);
    layer_->ownerAct = nullptr;
}

// The document loads a bitmap font's image as it loads any image: resolved from a package, the
// glyph shows the image's pixels.
TEST_F(StringLayoutGlTest, ABitmapFontResolvedByItsDocumentDrawsFromItsImage) {
    qvtools::PngSpec png;
    png.colorType = 6;
    png.width = png.height = 8;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const bool right = i % 8 >= 4;  // red left half, green right half
        png.pixels.insert(png.pixels.end(), {std::uint8_t(right ? 0 : 255), std::uint8_t(right ? 255 : 0), 0, 255});
    }
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", {{"data/act/font.png", qvtools::WritePNG(png)}});
    ZQ4::PackageSet set;
    ZQ4::PackageKey key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ZQ4::SetPackageSet(&set);
    ASSERT_TRUE(ZQ4::InitResourceFactory(device_));

    Act::ActData act;
    auto font = FreshOnGl<Act::BitmapFontResource>();
    font->resourceID = 9;
    font->stTextureName = "font.png";
    Act::BitmapFontGlyph entry{};
    entry.x = 4;
    entry.width = 4;
    entry.height = 8;
    std::strcpy(entry.name, "g");
    font->glyphs.push_back(entry);
    act.resources.push_back(font);
    void* image = nullptr;
    EXPECT_TRUE(font->QueryType(typeid(Act::ImageResource), &image));
    EXPECT_EQ(image, static_cast<Act::ImageResource*>(font.get()));
    EXPECT_TRUE(act.ResolveResources("data/act", false));
    EXPECT_TRUE(font->handle);
    EXPECT_EQ(font->image_width, 8);
    layer_->ownerAct = &act;
    layout_->bitmapFontIDs = {9};
    const auto texels = Render("g");
    ASSERT_EQ(layout_->glyphs.size(), 1u);
    EXPECT_TRUE(layout_->glyphs[0]->fromBitmapFont);
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 6; ++x) EXPECT_EQ(At(texels, x, y) & 0xFFFFFFu, 0x00FF00u) << x << "," << y;
    EXPECT_EQ(At(texels, 6, 4), 0u);
    layer_->ownerAct = nullptr;
    layout_->Clear();
    act.resources.clear();
    font.reset();
    ZQ4::ShutdownResourceFactory();
    ZQ4::SetPackageSet(nullptr);
}

TEST_F(StringLayoutGlTest, TextOfAStagedActReachesItsTarget) {
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    acttest::Vm vm;
    Act::ActData act;
    act.stName = "title";
    act.canvasR = act.canvasG = act.canvasB = act.canvasA = 0;  // the player clears its target to this
    auto layer = Act::Layer::Create();
    layer->ReleaseSelfRef();
    layer->stName = "text";
    layer->layerID = 1;
    layer->dst_x = 4;
    layer->dst_y = 4;
    auto text = std::make_shared<Act::StringLayout>();
    text->stText = std::string(kBox) + " " + kBox;
    text->baseR = text->baseG = text->baseB = 255;
    auto* key = new Act::KeyFrame();
    key->activeLength = 100;
    key->layerX = 4;
    key->layerY = 4;
    key->layout = text;
    layer->AddKeyFrame(key);
    layer->ownerAct = &act;
    act.layers.push_back(layer);
    Act::ActController controller(&act);
    std::unique_ptr<Act::Player> player = controller.CreatePlayer(vm.v);
    ASSERT_TRUE(player);
    ASSERT_EQ(player->Initialize(vm.v, nullptr, false), Act::S_OK);
    ASSERT_EQ(player->BeginStage(0), Act::S_OK);
    auto target = FreshOnGl<Act::RenderTarget>();
    ASSERT_TRUE(target->CreateBuffer(64, 48, 21));
    ASSERT_TRUE(player->SetRenderTarget(target.get()));
    ASSERT_EQ(player->PrepareRender(), Act::S_OK);
    ASSERT_EQ(player->Draw(0, 0), Act::S_OK);
    act_->SetRenderTarget(Act::TexturePtr(), 0);

    auto* staged = dynamic_cast<Act::StringLayout*>(player->GetLayer(0)->FirstLayout());
    ASSERT_NE(staged, nullptr);
    ASSERT_EQ(staged->glyphs.size(), 3u);
    const auto texels = Texels(target->handle, 64, 48);
    ASSERT_EQ(texels.size(), 64u * 48u);
    const auto& box = *staged->glyphs[0];
    const auto& space = *staged->glyphs[1];
    EXPECT_EQ(At(texels, 4 + box.x + box.w / 2, 4 + box.h / 2) & 0xFFFFFFu, 0xFFFFFFu) << "inside the box";
    EXPECT_EQ(At(texels, 4 + space.x + space.w / 2, 4 + space.h / 2) & 0xFFFFFFu, 0u) << "between the boxes";
    player.reset();
}

}  // namespace
