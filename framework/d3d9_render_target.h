// Render-target and depth-stencil wrappers. A render target owns a one-level DEFAULT-pool texture
// and its level-0 surface; the back buffer's wrapper and the ones GetCurrentRenderTarget hands
// out hold only a surface.
//
// Threads: made anywhere by the factory; the texture and surface are replaced only on the GL
// thread (the factory's lost/reset callbacks), where they are also read for drawing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/resources.h"

namespace ZQ4 {

class D3D9RenderTarget {
public:
    D3D9RenderTarget() = default;
    D3D9RenderTarget(std::shared_ptr<gfx::Texture> texture, std::shared_ptr<gfx::Surface> surface,
                     std::uint16_t width, std::uint16_t height)
        : texture_(std::move(texture)),
          surface_(std::move(surface)),
          textureWidth_(width),
          textureHeight_(height),
          imageWidth_(width),
          imageHeight_(height) {}
    explicit D3D9RenderTarget(std::shared_ptr<gfx::Surface> surface) : surface_(std::move(surface)) {}

    const std::shared_ptr<gfx::Texture>& GetTexture() const { return texture_; }
    const std::shared_ptr<gfx::Surface>& GetSurface() const { return surface_; }
    std::uint16_t GetTextureWidth() const { return textureWidth_; }
    std::uint16_t GetTextureHeight() const { return textureHeight_; }
    // The size callers compute texture coordinates from.
    std::uint16_t GetImageWidth() const { return imageWidth_; }
    std::uint16_t GetImageHeight() const { return imageHeight_; }

    // Device reset: drop the interfaces, then take the re-created ones (either may stay empty).
    void Release() {
        surface_.reset();
        texture_.reset();
    }
    void Attach(std::shared_ptr<gfx::Texture> texture, std::shared_ptr<gfx::Surface> surface) {
        texture_ = std::move(texture);
        surface_ = std::move(surface);
    }

private:
    std::shared_ptr<gfx::Texture> texture_;
    std::shared_ptr<gfx::Surface> surface_;
    std::uint16_t textureWidth_ = 0, textureHeight_ = 0;
    std::uint16_t imageWidth_ = 0, imageHeight_ = 0;
};

class D3D9DepthStencil {
public:
    D3D9DepthStencil() = default;
    explicit D3D9DepthStencil(std::shared_ptr<gfx::Surface> surface) : surface_(std::move(surface)) {}

    const std::shared_ptr<gfx::Surface>& GetSurface() const { return surface_; }
    void Attach(std::shared_ptr<gfx::Surface> surface) { surface_ = std::move(surface); }
    void Release() { surface_.reset(); }

private:
    std::shared_ptr<gfx::Surface> surface_;
};

}  // namespace ZQ4
