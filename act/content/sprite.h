// Act::Sprite: a textured quad drawn from pre-transformed vertices (XYZRHW, DIFFUSE, TEX1), with
// a stack of transforms applied to its corners. The draw queue turns blits into sprites; text and
// sprite layouts use them for glyphs and images.
//
// Corners are kept in local space (top-left, top-right, bottom-left, bottom-right); BuildVertices
// transforms them by the stack in push order and shifts them by -0.5 on x and y (pixel centres)
// and +0.5 on z.
//
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "act/content/graphics.h"
#include "act/content/resource_info.h"
#include "framework/maths.h"

namespace Act {

class IRenderable {
public:
    virtual ~IRenderable() = default;
    virtual void BuildVertices(float x, float y, float z) = 0;
    virtual void Draw(float x, float y, float z) = 0;
    virtual void ClearTransforms() = 0;
    virtual void Scale(float sx, float sy, float sz, float cx, float cy, float cz) = 0;
    // Angles in degrees.
    virtual void Rotate(float pitch, float yaw, float roll, float cx, float cy, float cz) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void SetColor(std::uint32_t argb) = 0;
};

// One vertex as the device takes it (FVF 0x144, 28 bytes).
struct SpriteVertex {
    float x, y, z, rhw;
    std::uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == 28);

class Sprite : public IRenderable {
public:
    static constexpr std::uint32_t kFVF = 0x144;

    Sprite();

    // The quad of the source rectangle (sx, sy, sw, sh) of a width x height texture, with origin
    // (ox, oy); the transforms are cleared. False (nothing changed) for a null texture or a size
    // not above 0.
    bool SetTexture(std::shared_ptr<gfx::Resource> texture, int width, int height, float sx, float sy, float sw,
                    float sh, float ox, float oy);
    // The same with the handle's texture and the size of its info record; the sprite shares the
    // handle, so a texture put into its holder later is drawn too.
    bool SetTexture(const TexturePtr& handle, float sx, float sy, float sw, float sh, float ox, float oy);
    void SetColors(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3);
    // Draw with every corner in one colour.
    void DrawColored(float x, float y, float z, std::uint32_t color);

    void BuildVertices(float x, float y, float z) override;
    // The built quad moved by (x, y, z), as a strip of two triangles with the texture on stage 0.
    void Draw(float x, float y, float z) override;
    void ClearTransforms() override { matrices_.clear(); }
    void Scale(float sx, float sy, float sz, float cx, float cy, float cz) override;
    void Rotate(float pitch, float yaw, float roll, float cx, float cy, float cz) override;
    void Translate(float x, float y, float z) override;
    void SetColor(std::uint32_t argb) override { SetColors(argb, argb, argb, argb); }

    const SpriteVertex* Vertices() const { return vertices_; }
    const TexturePtr& Texture() const { return texture_; }
    const std::vector<ZQ4::MATRIX>& Transforms() const { return matrices_; }

private:
    void SetQuad(float width, float height, float sx, float sy, float sw, float sh, float ox, float oy);
    void DrawQuad(float x, float y, float z, const std::uint32_t* colors);

    IFSResourceInfo mesh_;
    float coords_[4][2] = {};
    TexturePtr texture_;
    std::vector<ZQ4::MATRIX> matrices_;
    std::uint32_t colors_[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    SpriteVertex vertices_[4] = {};
};

}  // namespace Act
