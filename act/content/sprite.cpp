/*
 * Builds one textured quad and draws it with pre-transformed vertices. SetTexture fixes the
 * texture and the source rectangle, and through SetQuad sets the local corners and texture
 * coordinates. Translate, Scale and Rotate push matrices onto a stack, and each SetTexture empties
 * that stack. BuildVertices runs every corner through the stack and stores the device vertices.
 * DrawQuad sends those vertices as a two-triangle strip, or adds them to an open QuadRun batch
 * instead.
 */
#include "act/content/sprite.h"

#include "act/content/act_host.h"
#include "act/content/quad_run.h"
#include "framework/d3dx_maths.h"

namespace Act {

// Four corners and six indices are reserved up front, because SetQuad and BuildVertices index
// vertices 0 to 3 without checking.
Sprite::Sprite() { mesh_.ResizeBuffer(4, 6); }

bool Sprite::SetTexture(std::shared_ptr<gfx::Resource> texture, int width, int height, float sx, float sy,
                        float sw, float sh, float ox, float oy) {
    // The texture is wrapped in a fresh handle whose info records the given size, and SetQuad
    // divides by that size rather than by anything read from the resource.
    if (!texture || width <= 0 || height <= 0) return false;
    texture_ = TexturePtr(std::move(texture));
    texture_.info.width = static_cast<std::uint32_t>(width);
    texture_.info.height = static_cast<std::uint32_t>(height);
    SetQuad(static_cast<float>(width), static_cast<float>(height), sx, sy, sw, sh, ox, oy);
    return true;
}

bool Sprite::SetTexture(const TexturePtr& handle, float sx, float sy, float sw, float sh, float ox, float oy) {
    const auto width = static_cast<std::int64_t>(handle.info.width);
    const auto height = static_cast<std::int64_t>(handle.info.height);
    // Unlike the other overload, the handle's info is not rewritten here, so the quad is sized
    // from the info as it is stored.
    if (!handle || width <= 0 || height <= 0) return false;
    texture_ = handle;
    SetQuad(static_cast<float>(width), static_cast<float>(height), sx, sy, sw, sh, ox, oy);
    return true;
}

void Sprite::SetQuad(float width, float height, float sx, float sy, float sw, float sh, float ox, float oy) {
    // Texture coordinates are the source rectangle divided by the texture size: for a 256-wide
    // texture with sx 64 and sw 32, u runs from 0.25 to 0.375.
    const float u0 = sx / width, u1 = (sx + sw) / width, v0 = sy / height, v1 = (sy + sh) / height;
    const float coords[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    // Corners are listed top-left, top-right, bottom-left, bottom-right, which is the order a
    // two-triangle strip needs; with origin 0, a 32 x 16 source gives x 0..32 and y 0..16.
    const IFSVertex corners[4] = {{ox, oy, 0}, {sw - ox, oy, 0}, {ox, sh - oy, 0}, {sw - ox, sh - oy, 0}};
    for (int i = 0; i < 4; ++i) {
        coords_[i][0] = coords[i][0];
        coords_[i][1] = coords[i][1];
        mesh_.vertices[static_cast<std::size_t>(i)] = corners[i];
    }
    // A new quad drops all earlier transforms, so callers must push them again after each
    // SetTexture.
    matrices_.clear();
}

void Sprite::SetColors(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
    colors_[0] = c0;
    colors_[1] = c1;
    colors_[2] = c2;
    colors_[3] = c3;
}

void Sprite::Translate(float x, float y, float z) {
    // A zero move pushes nothing, which keeps the stack short.
    if (x == 0.0f && y == 0.0f && z == 0.0f) return;
    ZQ4::MATRIX m;
    matrices_.push_back(*ZQ4::D3DXMatrixTranslation(&m, x, y, z));
}

void Sprite::Scale(float sx, float sy, float sz, float cx, float cy, float cz) {
    if (sx == 1.0f && sy == 1.0f && sz == 1.0f) return;
    // Scaling about (cx, cy, cz) takes three matrices: move the centre to the origin, scale, then
    // move it back.
    Translate(-cx, -cy, -cz);
    ZQ4::MATRIX m;
    matrices_.push_back(*ZQ4::D3DXMatrixScaling(&m, sx, sy, sz));
    Translate(cx, cy, cz);
}

void Sprite::Rotate(float pitch, float yaw, float roll, float cx, float cy, float cz) {
    if (pitch == 0.0f && yaw == 0.0f && roll == 0.0f) return;
    Translate(-cx, -cy, -cz);
    ZQ4::MATRIX m;
    // Angles arrive in degrees as pitch, yaw, roll and are passed on in radians, in the yaw,
    // pitch, roll order the D3DX call takes.
    matrices_.push_back(
        *ZQ4::D3DXMatrixRotationYawPitchRoll(&m, yaw * ZQ4::kPi / 180.0f, pitch * ZQ4::kPi / 180.0f,
                                             roll * ZQ4::kPi / 180.0f));
    Translate(cx, cy, cz);
}

void Sprite::BuildVertices(float x, float y, float z) {
    for (std::size_t i = 0; i < 4; ++i) {
        const IFSVertex& corner = mesh_.vertices[i];
        ZQ4::VECTOR3 p{corner.x, corner.y, corner.z};
        // Each corner goes through every matrix in push order, so the first transform pushed acts
        // first.
        for (const ZQ4::MATRIX& m : matrices_) {
            ZQ4::VECTOR4 out;
            ZQ4::D3DXVec3Transform(&out, &p, &m);
            p = {out.x, out.y, out.z};
        }
        // rhw is fixed at 1, and each corner takes its own colour and texture coordinate.
        vertices_[i] = {p.x + x - 0.5f, p.y + y - 0.5f, p.z + z + 0.5f, 1.0f, colors_[i], coords_[i][0],
                        coords_[i][1]};
    }
}

void Sprite::DrawQuad(float x, float y, float z, const std::uint32_t* colors) {
    IGraphics* graphics = g_ActGraphics;
    if (graphics == nullptr) return;
    SpriteVertex quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = vertices_[i];
        quad[i].x += x;
        quad[i].y += y;
        quad[i].z += z;
        if (colors != nullptr) quad[i].diffuse = colors[i];
    }
    // Inside an open QuadRun the quad joins the batch and no device state is touched here;
    // otherwise it is drawn at once and the texture stage is cleared afterwards.
    if (QuadRun::Open()) {
        QuadRun::Add(graphics, texture_, quad, kFVF);
        return;
    }
    graphics->SetTexture(texture_, 0);
    graphics->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpriteVertex), kFVF);
    graphics->SetTexture(TexturePtr(), 0);
}

void Sprite::Draw(float x, float y, float z) { DrawQuad(x, y, z, nullptr); }

void Sprite::DrawColored(float x, float y, float z, std::uint32_t color) {
    const std::uint32_t colors[4] = {color, color, color, color};
    DrawQuad(x, y, z, colors);
}

}  // namespace Act
