// The primitive base: transforms and the draw set-up every shape shares.
#include "framework/primitive.h"

#include "framework/camera.h"
#include "framework/d3d9_device_context.h"

namespace ZQ4 {

Primitive::~Primitive() = default;

void Primitive::Draw(const MATRIX&, const VECTOR4&) {}
void Primitive::ResetTransform() {
    world_ = MATRIX::Identity();
}
void Primitive::SetTransform(const MATRIX& m) {
    world_ = m;
}
MATRIX* Primitive::GetTransform() {
    return &world_;
}
void Primitive::Scale(float x, float y, float z) {
    world_ *= MatrixScaling(x, y, z);
}
void Primitive::Rotate(float x, float y, float z) {
    world_ *= MatrixRotationQuaternion(QuaternionFromEuler(x, y, z));
}
void Primitive::Translate(float x, float y, float z) {
    world_ *= MatrixTranslation(x, y, z);
}
void Primitive::Transform(const MATRIX& m) {
    world_ *= m;
}
void Primitive::SetBlendMode(std::int32_t mode) {
    blendMode_ = mode;
}
std::int32_t Primitive::GetBlendMode() {
    return blendMode_;
}

// Null while the global device context is empty; BindForDraw then returns false, which is why the
// shapes dereference it only after a successful bind.
D3D9DeviceContext* Primitive::Context() {
    return g_DeviceContext.get();
}

bool Primitive::BindForDraw(int vertexShaderEntry, const std::shared_ptr<D3D9Texture>& texture,
                            const MATRIX& parent, const VECTOR4& colour) {
    D3D9DeviceContext* ctx = Context();
    if (!ctx || !ctx->GetDevice()) return false;
    ctx->SetVertexShader(BuiltinVertexShaders[static_cast<std::size_t>(vertexShaderEntry)]);
    // Any CurrentShaderIndex other than 1 selects member 0 of pixel shader 11.
    const int member = CurrentShaderIndex == 1 ? 1 : 0;
    ctx->SetPixelShader(BuiltinPixelShaders[11][static_cast<std::size_t>(member)]);
    ctx->SetBlendMode(blendMode_);
    std::shared_ptr<gfx::BaseTexture> bound;
    // Without a texture, stage 0 is set with an empty pointer instead of keeping whatever the
    // previous draw bound.
    if (texture) bound = texture->GetTexture();
    ctx->SetTexture(0, bound);

    // World, then the parent handed down, then the camera's view-projection, recomputed on every
    // call, so transform changes show on the next draw.
    const MATRIX combined = MatrixMultiply(MatrixMultiply(world_, parent), CurrentViewProjection());
    // Five float4 registers uploaded as one block from c0: the four matrix rows, then the colour.
    float constants[5][4];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) constants[row][col] = combined.m[row][col];
    constants[4][0] = colour.x;
    constants[4][1] = colour.y;
    constants[4][2] = colour.z;
    constants[4][3] = colour.w;
    ctx->GetDevice()->SetVertexShaderConstantF(0, &constants[0][0], 5);
    return true;
}

}  // namespace ZQ4
