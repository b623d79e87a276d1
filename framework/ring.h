// ZQ4::Ring, a flat annulus in the XY plane, and ZQ4::Cylinder, an open tube about the Y axis:
// strips of 2n + 2 coloured vertices (opaque white) cut from a rectangle of a texture, drawn with
// built-in vertex shader 10 and layout 2. A cylinder draws its inside faces, then its outside.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/primitive.h"

namespace ZQ4 {

// The full turn the strips are built with (slightly short of 2 pi, as the game's data expects).
constexpr float kStripFullTurn = 6.283184f;

class Ring : public Primitive {
public:
    Ring() = default;
    ~Ring() override;

    void Draw(const MATRIX& parent, const VECTOR4& colour) override;

    // uv: the texture rectangle in pixels. An empty texture is stored and nothing else changes.
    // Segments below 1 count as 1.
    void Setup(const std::shared_ptr<D3D9Texture>& texture, float uvX, float uvY, float uvWidth,
               float uvHeight, float innerRadius, float outerRadius, std::int32_t segments);
    // Pair i: the inner vertex at angle i / n of a turn (top edge of the rectangle), the outer one
    // half a segment further on (bottom edge).
    void BuildVertices(float uvX, float uvY, float uvWidth, float uvHeight, float innerRadius,
                       float outerRadius);

    // Vertex pair i: the first vertex takes first, the second takes second (bytes as stored).
    void SetPairColours(const std::uint8_t (&first)[4], const std::uint8_t (&second)[4]);

    const std::vector<ColouredVertex>& GetVertices() const { return vertices_; }
    std::uint32_t GetSegments() const { return segments_; }
    const std::shared_ptr<D3D9Texture>& GetTexture() const { return texture_; }

private:
    std::shared_ptr<D3D9Texture> texture_;
    std::uint32_t segments_ = 1;
    std::vector<ColouredVertex> vertices_;
};

class Cylinder : public Primitive {
public:
    Cylinder() = default;
    ~Cylinder() override;

    void Draw(const MATRIX& parent, const VECTOR4& colour) override;

    void Setup(const std::shared_ptr<D3D9Texture>& texture, float uvX, float uvY, float uvWidth,
               float uvHeight, float bottomRadius, float topRadius, float height, std::int32_t segments);
    // Pair i at angle i / n of a turn: the bottom vertex at y = 0 (top edge of the rectangle), the
    // top vertex at y = height (bottom edge).
    void BuildVertices(float uvX, float uvY, float uvWidth, float uvHeight, float bottomRadius,
                       float topRadius, float height);

    // As Ring::SetPairColours.
    void SetPairColours(const std::uint8_t (&first)[4], const std::uint8_t (&second)[4]);

    const std::vector<ColouredVertex>& GetVertices() const { return vertices_; }
    std::uint32_t GetSegments() const { return segments_; }
    const std::shared_ptr<D3D9Texture>& GetTexture() const { return texture_; }

private:
    std::shared_ptr<D3D9Texture> texture_;
    std::uint32_t segments_ = 1;
    std::vector<ColouredVertex> vertices_;
};

}  // namespace ZQ4
