// ZQ4::Primitive: the framework's smallest drawable, a world matrix and a blend mode behind a
// table of virtual operations. Draws combine world x parent x the current camera's
// view-projection and put its rows in vertex constants c0-c3 and the colour in c4.
//
// Threads: game thread only (update and render steps).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/d3d9_texture.h"
#include "framework/maths.h"

namespace ZQ4 {

class D3D9DeviceContext;

// Built-in layout 0 (position, texture coordinate): 20 bytes.
struct TexturedVertex {
    float x, y, z, u, v;
};
// Built-in layout 2 (position, colour bytes red, green, blue, alpha, texture coordinate): 24 bytes.
struct ColouredVertex {
    float x, y, z;
    std::uint8_t colour[4];
    float u, v;
};
static_assert(sizeof(TexturedVertex) == 20 && sizeof(ColouredVertex) == 24);

class Primitive {
public:
    Primitive() = default;
    virtual ~Primitive();
    Primitive(const Primitive&) = delete;
    Primitive& operator=(const Primitive&) = delete;

    virtual void Draw(const MATRIX& parent, const VECTOR4& colour);
    // The transform operations post-multiply: world = world x the new matrix.
    virtual void ResetTransform();
    virtual void SetTransform(const MATRIX& m);
    virtual MATRIX* GetTransform();
    virtual void Scale(float x, float y, float z);
    // Radians: roll about Z, then pitch about X, then yaw about Y.
    virtual void Rotate(float x, float y, float z);
    virtual void Translate(float x, float y, float z);
    virtual void Transform(const MATRIX& m);
    // Blend modes 0-6 of the device context.
    virtual void SetBlendMode(std::int32_t mode);
    virtual std::int32_t GetBlendMode();

protected:
    // Steps every shape shares: vertex shader entry, pixel shader 11 (member CurrentShaderIndex),
    // blend mode, texture stage 0, and constants c0-c4. False without a device context.
    bool BindForDraw(int vertexShaderEntry, const std::shared_ptr<D3D9Texture>& texture, const MATRIX& parent,
                     const VECTOR4& colour);
    static D3D9DeviceContext* Context();

    MATRIX world_ = MATRIX::Identity();
    std::int32_t blendMode_ = 0;
};

// 1 / size, or 0 for a size of 0 (texture coordinates of a sizeless texture stay 0).
inline float InverseSize(std::uint16_t size) {
    return size == 0 ? 0.0f : 1.0f / static_cast<float>(size);
}

}  // namespace ZQ4
