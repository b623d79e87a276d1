// Objects made, filled and released on other threads and drawn on the GL thread (run under TSan).
#include <future>
#include <thread>

#include "platform/gfx/tests/gl_fixture.h"

namespace gfx::test {
namespace {

TEST_F(GlTest, TextureFilledOnAWorkerIsDrawnOnTheGLThread) {
    Device* device = dev_;
    auto made = std::async(std::launch::async, [device] {
        std::shared_ptr<Texture> t;
        if (device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t) != D3D_OK) return t;
        D3DLOCKED_RECT lr;
        if (t->LockRect(0, &lr, nullptr, 0) != D3D_OK) return std::shared_ptr<Texture>();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00FF00u;
        t->UnlockRect(0);
        return t;
    });
    auto tex = made.get();
    ASSERT_TRUE(tex);
    dev_->SetRenderState(D3DRS_ZENABLE, 0);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    dev_->SetTexture(0, tex);
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFFu);
    EXPECT_EQ(ReadTarget()[0], 0xFF00FF00u);

    // A worker drops the last outside reference of the bound texture: the device keeps it.
    std::thread([t = std::move(tex)]() mutable { t.reset(); }).join();
    DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFFu);
    EXPECT_EQ(ReadTarget()[kWidth + 1], 0xFF00FF00u);
    dev_->SetTexture(0, nullptr);
    DrawQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFF0000u);  // the deletion is drained before this draw
    EXPECT_EQ(ReadTarget()[0], 0xFFFF0000u);
}

}  // namespace
}  // namespace gfx::test
