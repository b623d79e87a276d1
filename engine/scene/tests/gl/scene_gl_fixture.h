// The renderer on a GL device (llvmpipe through SDL's offscreen driver): a game VM with its
// "varnok" table, the value classes, the cameras and the renderer manager registered into it, plus
// read-back of any surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/camera3d.h"
#include "engine/scene/renderer_manager.h"
#include "framework/camera.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::testing {

// Pixels as 0xAARRGGBB, rows from the top.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return argb[std::size_t{y} * width + x]; }
};

inline int Channel(std::uint32_t argb, int shift) {
    return static_cast<int>((argb >> shift) & 0xFF);
}

class SceneGlFixture : public ZQ4::testing::GlDeviceFixture {
protected:
    void StartScene(std::uint32_t size, const char* title) {
        StartDevice(size, title);
        if (!device_) return;
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        RegisterCamera3D(varnok);
        manager_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(manager_->RegisterRenderer(varnok));
        ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    }

    void StopScene() {
        ZQ4::CurrentCamera = nullptr;
        if (device_) {
            device_->EndScene();
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        manager_.reset();
        if (game_ != nullptr) sq_close(game_);
        game_ = nullptr;
        StopDevice();
    }

    void RunGame(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    void RunRenderer(const std::string& source) {
        Sqrat::Script script(manager_->GetRendererVM());
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "render.nut")) << error;
        ASSERT_TRUE(script.Run(error, manager_->GetRendererRoot())) << error;
    }

    std::shared_ptr<gfx::Surface> CurrentTarget() const {
        std::shared_ptr<gfx::Surface> s;
        device_->GetRenderTarget(0, &s);
        return s;
    }

    Pixels Read(const std::shared_ptr<gfx::Surface>& surface) {
        Pixels out;
        gfx::D3DSURFACE_DESC desc;
        EXPECT_EQ(surface->GetDesc(&desc), gfx::D3D_OK);
        out.width = desc.Width;
        out.height = desc.Height;
        std::shared_ptr<gfx::Texture> copy;
        EXPECT_EQ(device_->CreateTexture(desc.Width, desc.Height, 1, 0, gfx::D3DFMT_A8R8G8B8,
                                         gfx::D3DPOOL_SYSTEMMEM, &copy),
                  gfx::D3D_OK);
        std::shared_ptr<gfx::Surface> level;
        copy->GetSurfaceLevel(0, &level);
        EXPECT_EQ(device_->GetRenderTargetData(surface, level), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(0, &lr, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
        out.argb.resize(std::size_t{desc.Width} * desc.Height);
        for (std::uint32_t y = 0; y < desc.Height; ++y)
            std::memcpy(&out.argb[std::size_t{y} * desc.Width],
                        static_cast<std::uint8_t*>(lr.pBits) + std::size_t{y} * lr.Pitch, desc.Width * 4);
        copy->UnlockRect(0);
        return out;
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
};

}  // namespace Varnok::testing
