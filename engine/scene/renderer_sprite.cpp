// Renderer sprites.
#include "engine/scene/renderer_sprite.h"

#include "engine/scene/command_slot.h"
#include "engine/scene/render_target.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {

void Sprite::Init(const Sqrat::Object& target, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h) {
    if (const RenderTarget* rt = RenderTargetOf(target)) InitWith(*rt, x, y, w, h);
}

void Sprite::InitWith(const RenderTarget& target, std::int32_t x, std::int32_t y, std::int32_t w,
                      std::int32_t h) {
    source_ = target.Texture();
    bridged_.reset();
    rect_[0] = x;
    rect_[1] = y;
    rect_[2] = w;
    rect_[3] = h;
    Bridge();
    // Kept with the quad for old scripts' sake; the quad's own draw binds the sprite shaders.
    quad_.SetVertexShader(ZQ4::BuiltinVertexShaders[1]);
    quad_.SetPixelShader(ZQ4::BuiltinPixelShaders[1][ZQ4::CurrentShaderIndex == 1 ? 1 : 0]);
}

void Sprite::Bridge() {
    if (!source_ || source_->GetTexture() == bridged_) return;
    bridged_ = source_->GetTexture();
    std::shared_ptr<ZQ4::D3D9Texture> texture;
    if (bridged_) {
        texture = std::make_shared<ZQ4::D3D9Texture>(bridged_, source_->GetTextureWidth(),
                                                     source_->GetTextureHeight(), source_->GetImageWidth(),
                                                     source_->GetImageHeight());
    }
    quad_.SetTexture(texture, rect_[0], rect_[1], rect_[2], rect_[3]);
}

void Sprite::ConnectRenderSlot(CommandSlot* slot, std::int32_t order) {
    connection_.disconnect();
    // Scoped: the connection dies with the sprite, so the raw this never dangles.
    if (slot != nullptr) connection_ = slot->Connect(order, [this] { Draw(); });
}

void Sprite::Draw() {
    Bridge();
    // Without a texture there is nothing to show (an old quad would come out black).
    if (!bridged_) return;
    quad_.ResetTransform();
    quad_.Translate(-ox, -oy, 0.0f);
    quad_.Scale(sx, sy, 1.0f);
    quad_.Translate(ox, oy, 0.0f);
    // As the renderer's "SetFilter": none, point or linear.
    if (filter >= 0 && filter <= 2 && ZQ4::g_DeviceContext) ZQ4::g_DeviceContext->SetTextureFilter(filter);
    quad_.SetBlendMode(blend);
    quad_.Draw(ZQ4::MatrixTranslation(x, y, 0.0f), {red, green, blue, alpha});
}

Sqrat::Object RegisterSpriteClass(HSQUIRRELVM v) {
    Sqrat::Class<Sprite, Sqrat::SharedPoolAllocator<Sprite>> sprite(v, "Sprite");
    sprite.Func("Init", &Sprite::Init)
        .Func("ConnectRenderSlot", &Sprite::ConnectRenderSlot)
        .Var("x", &Sprite::x)
        .Var("y", &Sprite::y)
        .Var("sx", &Sprite::sx)
        .Var("sy", &Sprite::sy)
        .Var("ox", &Sprite::ox)
        .Var("oy", &Sprite::oy)
        .Var("red", &Sprite::red)
        .Var("green", &Sprite::green)
        .Var("blue", &Sprite::blue)
        .Var("alpha", &Sprite::alpha)
        .Var("blend", &Sprite::blend)
        .Var("filter", &Sprite::filter);
    return sprite;
}

}  // namespace Varnok::Renderer
