/*
 * Checks the texture factory's size policy and its render-target handling against a recording
 * graphics device. CapsTable feeds capability bits straight to SizePolicyForCaps. The fixture
 * builds a recording device, gives it power-of-two-only caps, wraps it in a D3D9Resource and then
 * inspects the textures the recorder saw. A render target keeps its requested image size while its
 * texture is made at the policy size, and a device Reset must re-create only the targets still
 * alive.
 */
#include "framework/d3d9_resource.h"

#include <gtest/gtest.h>

#include "platform/gfx/recording/recording_device.h"

namespace ZQ4 {
namespace {

TEST(TextureSizePolicy, CapsTable) {
    using gfx::D3DPTEXTURECAPS_POW2;
    using gfx::D3DPTEXTURECAPS_SQUAREONLY;
    // Each row holds the caps, the requested width and height, and the size the policy must give
    // back. POW2 rounds each side up (100x60 becomes 128x64, and 0 becomes 1), and SQUAREONLY
    // raises the shorter side to the longer. With both, 1280x720 becomes 2048x2048.
    struct Case {
        std::uint32_t caps, w, h, outW, outH;
    } cases[] = {
        {0, 100, 60, 100, 60},
        {D3DPTEXTURECAPS_POW2, 100, 60, 128, 64},
        {D3DPTEXTURECAPS_SQUAREONLY, 100, 60, 100, 100},
        {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 100, 60, 128, 128},
        {D3DPTEXTURECAPS_POW2, 0, 1, 1, 1},
        {D3DPTEXTURECAPS_POW2, 256, 257, 256, 512},
        {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 1280, 720, 2048, 2048},
    };
    for (const Case& c : cases) {
        std::uint32_t w = c.w, h = c.h;
        SizePolicyForCaps(c.caps)(w, h);
        EXPECT_EQ(w, c.outW) << c.caps << " " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.caps << " " << c.w << "x" << c.h;
    }
}

class ResourceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto rec = gfx::recording::CreateDevice();
        device_ = rec.device;
        recorder_ = rec.recorder;
        gfx::D3DCAPS9 caps;
        // Only TextureCaps is set, before any texture exists, so every texture here is sized by
        // the POW2 rule: 1280 becomes 2048 and 720 becomes 1024.
        caps.TextureCaps = gfx::D3DPTEXTURECAPS_POW2;
        recorder_->SetCaps(caps);
        factory_ = std::make_unique<D3D9Resource>(device_);
    }

    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    std::unique_ptr<D3D9Resource> factory_;
};

TEST_F(ResourceFactoryTest, RenderTargetsComeBackAfterReset) {
    auto target = factory_->CreateRenderTargetTexture(1280, 720);
    ASSERT_TRUE(target && target->GetTexture() && target->GetSurface());
    EXPECT_EQ(target->GetTextureWidth(), 1280);
    EXPECT_EQ(target->GetTextureHeight(), 720);
    EXPECT_EQ(target->GetImageWidth(), 1280);
    EXPECT_EQ(target->GetImageHeight(), 720);
    EXPECT_EQ(target->GetTexture()->Width(), 2048u) << "created at the policy size";
    EXPECT_EQ(target->GetTexture()->Height(), 1024u);
    EXPECT_TRUE(target->GetTexture()->IsRenderTarget());
    EXPECT_EQ(target->GetTexture()->Pool(), gfx::D3DPOOL_DEFAULT);
    EXPECT_EQ(target->GetTexture()->Format(), gfx::D3DFMT_A8R8G8B8);
    const auto before = target->GetTexture()->Id();

    // The temporary target is released at once, so after Clear the Reset should record exactly one
    // CreateTexture, for the 1280x720 target.
    factory_->CreateRenderTargetTexture(64, 64).reset();  // dies before the reset
    recorder_->Clear();
    ASSERT_TRUE(device_->Reset(device_->GetPresentParameters()));
    EXPECT_EQ(recorder_->Count("CreateTexture"), 1u) << "only live targets are re-created";
    ASSERT_TRUE(target->GetTexture());
    // A new id shows the texture object was replaced, and the surface must now belong to that new
    // texture, not the old one.
    EXPECT_NE(target->GetTexture()->Id(), before);
    EXPECT_EQ(target->GetTexture()->Width(), 2048u);
    EXPECT_EQ(target->GetTexture()->Height(), 1024u);
    EXPECT_EQ(target->GetSurface()->GetContainer(), target->GetTexture());
    EXPECT_EQ(target->GetImageWidth(), 1280);
}

TEST_F(ResourceFactoryTest, RefusedRequests) {
    EXPECT_EQ(factory_->CreateRenderTargetTexture(0, 16), nullptr);
    EXPECT_EQ(factory_->CreateRenderTargetTexture(70000, 16), nullptr) << "sizes are kept in 16 bits";
    EXPECT_EQ(factory_->CreateInputLayout(nullptr), nullptr);
    const gfx::D3DVERTEXELEMENT9 tangent[] = {
        {0, 0, gfx::D3DDECLTYPE_FLOAT3, 0, gfx::D3DDECLUSAGE_TANGENT, 0}, gfx::D3DDECL_END};
    EXPECT_EQ(factory_->CreateInputLayout(tangent), nullptr);
    // Without a factory the global functions give nothing.
    EXPECT_EQ(CreateRenderTargetTexture(16, 16), nullptr);
    EXPECT_EQ(CreatePixelShader("void main() {}"), nullptr);
}

}  // namespace
}  // namespace ZQ4
