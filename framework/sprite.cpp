// Sprite quads.
#include "framework/sprite.h"

#include "framework/d3d9_device_context.h"

namespace ZQ4 {

namespace {
constexpr int kSpriteVertexShader = 9;
}

Sprite::~Sprite() = default;

// Before any textured set-up the quad is all zeros and covers no area.
void Sprite::Draw(const MATRIX& parent, const VECTOR4& colour) {
    if (!BindForDraw(kSpriteVertexShader, texture_, parent, colour)) return;
    DrawQuad();
}

void Sprite::SetTexture(const std::shared_ptr<D3D9Texture>& texture, float x, float y, float w, float h) {
    texture_ = texture;
    // An empty texture is stored but the quad and UVs keep their last values.
    if (texture_) SetUVRect(x, y, w, h);
}

void Sprite::SetTexture(const std::shared_ptr<D3D9Texture>& texture, std::int32_t x, std::int32_t y,
                        std::int32_t w, std::int32_t h) {
    SetTexture(texture, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
               static_cast<float>(h));
}

void Sprite::SetUV(float x, float y, float w, float h) {
    if (texture_) SetUVRect(x, y, w, h);
}

void Sprite::SetUV(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    SetUV(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
}

// Example: a 256 x 128 texture with x = 64, y = 32, w = 32, h = 16 gives u 0.25 to 0.375 and v
// 0.25 to 0.375 on a 32 x 16 quad.
void Sprite::SetUVRect(float x, float y, float w, float h) {
    const float iw = InverseSize(texture_->GetTextureWidth()), ih = InverseSize(texture_->GetTextureHeight());
    const float left = x * iw, top = y * ih, right = (x + w) * iw, bottom = (y + h) * ih;
    vertices_ = {
        {{0, 0, 0, left, top}, {w, 0, 0, right, top}, {0, h, 0, left, bottom}, {w, h, 0, right, bottom}}};
}

void Sprite::SetTextureSkewed(const std::shared_ptr<D3D9Texture>& texture, float x, float y, float w, float h,
                              float skewX, float skewY) {
    texture_ = texture;
    if (!texture_) return;
    SetUVRect(x, y, w, h);
    // Example: skewX = 10 puts the top-left corner at x = -5 and the bottom-left at 5, so the
    // bottom edge lies 10 right of the top; UVs stay those of the plain rectangle.
    const float hx = skewX / 2, hy = skewY / 2;
    vertices_[0].x = 0.0f - hx;  // +0 for no skew, as the plain quad
    vertices_[0].y = 0.0f - hy;
    vertices_[1].x = w - hx;
    vertices_[1].y = hy;
    vertices_[2].x = hx;
    vertices_[2].y = h - hy;
    vertices_[3].x = w + hx;
    vertices_[3].y = h + hy;
}

std::shared_ptr<D3D9Texture>* Sprite::GetTexture() {
    return &texture_;
}

void Sprite::DrawQuad() {
    D3D9DeviceContext* ctx = Context();
    // Checks the device itself, since DrawQuad is public and can be called without BindForDraw.
    if (!ctx || !ctx->GetDevice()) return;
    ctx->SetInputLayout(BuiltinInputLayouts[0]);
    // Two triangles from the four strip-ordered vertices, read from the array on each call.
    ctx->GetDevice()->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, vertices_.data(), sizeof(TexturedVertex));
}

void Sprite::SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) {
    vertexShader_ = shader;
}
void Sprite::SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) {
    pixelShader_ = shader;
}

}  // namespace ZQ4
