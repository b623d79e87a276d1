// Texture, vertex-buffer and index-buffer wrappers handed out by the resource factory. A texture
// wrapper knows two sizes: the texture as created (after the device's size policy) and the
// picture inside it, which callers compute texture coordinates from.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/resources.h"

namespace ZQ4 {

template <typename T>
class TD3D9Texture {
public:
    TD3D9Texture(std::shared_ptr<T> texture, std::uint16_t textureWidth, std::uint16_t textureHeight,
                 std::uint16_t imageWidth, std::uint16_t imageHeight)
        : texture_(std::move(texture)),
          textureWidth_(textureWidth),
          textureHeight_(textureHeight),
          imageWidth_(imageWidth),
          imageHeight_(imageHeight) {}

    const std::shared_ptr<T>& GetTexture() const { return texture_; }
    std::uint16_t GetTextureWidth() const { return textureWidth_; }
    std::uint16_t GetTextureHeight() const { return textureHeight_; }
    std::uint16_t GetImageWidth() const { return imageWidth_; }
    std::uint16_t GetImageHeight() const { return imageHeight_; }

private:
    std::shared_ptr<T> texture_;
    std::uint16_t textureWidth_, textureHeight_;
    std::uint16_t imageWidth_, imageHeight_;
};

using D3D9Texture = TD3D9Texture<gfx::Texture>;

class D3D9VertexBuffer {
public:
    D3D9VertexBuffer(std::shared_ptr<gfx::VertexBuffer> buffer, std::uint32_t stride)
        : buffer_(std::move(buffer)), stride_(stride) {}
    const std::shared_ptr<gfx::VertexBuffer>& Get() const { return buffer_; }
    std::uint32_t GetStride() const { return stride_; }

private:
    std::shared_ptr<gfx::VertexBuffer> buffer_;
    std::uint32_t stride_;
};

class D3D9IndexBuffer {
public:
    explicit D3D9IndexBuffer(std::shared_ptr<gfx::IndexBuffer> buffer) : buffer_(std::move(buffer)) {}
    const std::shared_ptr<gfx::IndexBuffer>& Get() const { return buffer_; }
    // D3DFMT_INDEX16, or D3DFMT_INDEX32 for index lists that do not fit 16 bits.
    gfx::D3DFORMAT GetFormat() const { return buffer_->Format(); }

private:
    std::shared_ptr<gfx::IndexBuffer> buffer_;
};

}  // namespace ZQ4
