// ZQ4::Sprite: a four-vertex quad cut from a texture, stored in strip order top-left, top-right,
// bottom-left, bottom-right, drawn with built-in vertex shader 9 and layout 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/d3d9_shader.h"
#include "framework/primitive.h"

namespace ZQ4 {

class Sprite : public Primitive {
public:
    Sprite() = default;
    ~Sprite() override;

    void Draw(const MATRIX& parent, const VECTOR4& colour) override;

    // Stores the texture; a non-empty one also sets the UV rectangle and quad as SetUV does.
    virtual void SetTexture(const std::shared_ptr<D3D9Texture>& texture, float x, float y, float w, float h);
    virtual void SetTexture(const std::shared_ptr<D3D9Texture>& texture, std::int32_t x, std::int32_t y,
                            std::int32_t w, std::int32_t h);
    // The rectangle (x, y, w, h) of the texture in pixels on the quad (0, 0)-(w, h); nothing
    // without a texture.
    virtual void SetUV(float x, float y, float w, float h);
    virtual void SetUV(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    // As SetTexture, on a parallelogram: the bottom edge shifted skewX right of the top edge, the
    // right edge skewY down from the left edge, the shear split evenly about the plain quad.
    virtual void SetTextureSkewed(const std::shared_ptr<D3D9Texture>& texture, float x, float y, float w,
                                  float h, float skewX, float skewY);
    virtual std::shared_ptr<D3D9Texture>* GetTexture();
    // Layout 0 and the four vertices as a two-triangle strip from memory.
    virtual void DrawQuad();
    // Kept with the sprite; its own draw binds the built-in shaders whatever these hold.
    virtual void SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader);
    virtual void SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader);

    const std::array<TexturedVertex, 4>& GetVertices() const { return vertices_; }

private:
    void SetUVRect(float x, float y, float w, float h);

    std::shared_ptr<D3D9Texture> texture_;
    std::array<TexturedVertex, 4> vertices_{};
    std::shared_ptr<D3D9VertexShader> vertexShader_;
    std::shared_ptr<D3D9PixelShader> pixelShader_;
};

}  // namespace ZQ4
