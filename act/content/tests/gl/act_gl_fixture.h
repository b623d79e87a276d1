// Act content on llvmpipe: the act back end over the GL test device, published as g_ActGraphics,
// with texel reads and writes of A8R8G8B8 textures.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/resource.h"
#include "platform/gfx/tests/gl_fixture.h"

namespace acttest {

// A new resource of class T held by the returned reference alone (its self reference dropped).
template <class T>
std::shared_ptr<T> FreshOnGl() {
    auto* r = new T();
    std::shared_ptr<Act::Resource> keep = r->SelfReference();
    r->Release();
    return std::static_pointer_cast<T>(keep);
}

class ActGlTest : public gfx::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        act_ = std::make_unique<Act::CActDX_ZQCommon>(device_);
        previous_ = Act::g_ActGraphics;
        Act::g_ActGraphics = act_.get();
    }
    void TearDown() override {
        if (act_) Act::g_ActGraphics = previous_;
        act_.reset();
        GlTest::TearDown();
    }

    std::vector<std::uint32_t> Texels(const Act::TexturePtr& t, std::uint32_t w, std::uint32_t h) {
        int pitch = 0;
        auto bits = act_->LockTexture(t, 0, nullptr, gfx::D3DLOCK_READONLY, &pitch);
        std::vector<std::uint32_t> out(std::size_t{w} * h);
        if (!bits) return {};
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(&out[std::size_t{y} * w], static_cast<std::uint8_t*>(bits.get()) + y * pitch, w * 4);
        return out;
    }
    void Write(const Act::TexturePtr& t, std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& texels) {
        int pitch = 0;
        auto bits = act_->LockTexture(t, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(bits.get()) + y * pitch, &texels[std::size_t{y} * w], w * 4);
    }

    std::unique_ptr<Act::CActDX_ZQCommon> act_;
    Act::IGraphics* previous_ = nullptr;
};

}  // namespace acttest
