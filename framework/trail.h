// ZQ4::Trail: a ribbon along a history of positions, newest first. Each used point gives two
// vertices, offset by the half width across the direction of travel in the XY plane; v runs from
// v start at the newest point down to v start - v span at the oldest point used.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "framework/primitive.h"

namespace ZQ4 {

class Trail : public Primitive {
public:
    // Longest history a trail keeps; longer requests are cut to it.
    static constexpr std::int32_t kMaxLength = 65536;

    Trail() = default;
    ~Trail() override;

    // Rebuilds the strip and draws it; nothing while fewer than two points are in use.
    void Draw(const MATRIX& parent, const VECTOR4& colour) override;

    // History capacity n (negative counts as 0, at most kMaxLength), keeping the newest n points;
    // the vertex pairs from the old length up to n get u = 0 and u = 1.
    void SetLength(std::int32_t n);
    // Lowers the number of points used without shrinking the history (the owner's shortcut).
    void LimitLength(std::int32_t n);
    std::int32_t GetLength() const { return length_; }
    void SetTexture(const std::shared_ptr<D3D9Texture>& texture) { texture_ = texture; }
    // The newest point; the oldest drops out when the history is full.
    void PushPoint(const VECTOR3& point);
    // Rebuilds positions from the history; v coordinates only when the point count changed.
    void BuildStrip();

    void SetHalfWidth(float halfWidth) { halfWidth_ = halfWidth; }
    float GetHalfWidth() const { return halfWidth_; }
    void SetVStart(float v) { vStart_ = v; }
    void SetVSpan(float v) { vSpan_ = v; }

    std::uint32_t GetBuiltVertexCount() const { return builtVertexCount_; }
    const std::vector<TexturedVertex>& GetVertices() const { return vertices_; }
    std::size_t GetPointCount() const { return history_.size(); }
    // Null while the history is empty.
    const VECTOR3* GetNewestPoint() const { return history_.empty() ? nullptr : &history_.front(); }
    const std::deque<VECTOR3>& GetHistory() const { return history_; }

private:
    std::uint32_t UsedPoints() const;

    std::shared_ptr<D3D9Texture> texture_;
    std::int32_t length_ = 0;
    std::uint32_t capacity_ = 0;
    float vStart_ = 1.0f, vSpan_ = 1.0f;
    float halfWidth_ = 0.0f;
    std::uint32_t builtVertexCount_ = 0;
    std::deque<VECTOR3> history_;
    std::vector<VECTOR3> offsets_;
    std::vector<TexturedVertex> vertices_;
};

}  // namespace ZQ4
