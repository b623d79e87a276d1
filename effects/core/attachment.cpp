// Placements of effects and collision shapes.
#include "effects/core/attachment.h"

namespace Kv {

namespace {

// 1 only when the length exceeds kZero; a zero offset gives 0, so an attachment that follows
// something keeps the followed matrix's own translation.
std::uint8_t OffsetFlag(const Vec3& offset) {
    return Vec3Length(offset) > kZero ? 1 : 0;
}
}  // namespace

cAttachment::cAttachment(const Vec3& offset) : offset(offset), offsetFlag(OffsetFlag(offset)) {}

cAttachment::cAttachment(const ZQ4::MATRIX* followed, const Vec3& offset)
    : followed(followed), offset(offset), offsetFlag(OffsetFlag(offset)) {}

void cAttachment::Reset() {
    followed = nullptr;
    parentObject = nullptr;
    offset = {};
    offsetFlag = 0;
}

ZQ4::MATRIX cAttachment::FollowedProduct() const {
    // The parent world matrix comes first in the product; with neither pointer set, the identity
    // makes GetWorldMatrix place the offset alone.
    if (parentObject && followed) return ZQ4::MatrixMultiply(*parentObject, *followed);
    if (parentObject) return *parentObject;
    if (followed) return *followed;
    return ZQ4::MATRIX::Identity();
}

ZQ4::MATRIX cAttachment::GetWorldMatrix() const {
    ZQ4::MATRIX w = FollowedProduct();
    if (!Follows()) {
        w.m[3][0] = offset.x;
        w.m[3][1] = offset.y;
        w.m[3][2] = offset.z;
    } else if (offsetFlag) {
        const Vec3 p = Vec3TransformCoord(offset, w);
        w.m[3][0] = p.x;
        w.m[3][1] = p.y;
        w.m[3][2] = p.z;
    }
    return w;
}

Vec3 cAttachment::GetPosition() const {
    if (!Follows()) return offset;
    const ZQ4::MATRIX w = GetWorldMatrix();
    return {w.m[3][0], w.m[3][1], w.m[3][2]};
}

ZQ4::MATRIX cAttachment::GetRotationMatrix() const {
    ZQ4::MATRIX r = FollowedProduct();
    // Only the rotation part remains, so the result turns directions without moving them.
    r.m[3][0] = r.m[3][1] = r.m[3][2] = 0;
    return r;
}

void cAttachmentRot::Reset() {
    cAttachment::Reset();
    rotation = {};
}

}  // namespace Kv
