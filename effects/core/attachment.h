// Kv::cAttachment: where an effect or a collision shape sits. It either stands alone at its
// offset or follows a world matrix owned elsewhere (and, optionally, a parent object's world
// matrix in front of it), the offset then being a point in the followed space.
#pragma once

#include <cstdint>

#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

class cAttachment {
public:
    cAttachment() = default;
    explicit cAttachment(const Vec3& offset);
    // The followed matrix is not owned: its owner must outlive every use of the attachment.
    cAttachment(const ZQ4::MATRIX* followed, const Vec3& offset);
    virtual ~cAttachment() = default;
    cAttachment(const cAttachment&) = default;
    cAttachment& operator=(const cAttachment&) = default;

    // Nothing followed, offset zero, offset flag 0.
    virtual void Reset();

    // Parent world x followed (either may be missing), or the identity with the offset as its
    // position row; when something is followed and the offset flag is set, the position row
    // becomes the offset transformed by that matrix.
    ZQ4::MATRIX GetWorldMatrix() const;
    // The world matrix's position row when something is followed, else the offset.
    Vec3 GetPosition() const;
    // The followed product (or the identity) with its translation cleared.
    ZQ4::MATRIX GetRotationMatrix() const;
    bool Follows() const { return followed != nullptr || parentObject != nullptr; }

    const ZQ4::MATRIX* followed = nullptr;
    // The world matrix of a parent object, combined in front of the followed matrix.
    const ZQ4::MATRIX* parentObject = nullptr;
    Vec3 offset;
    // 1 when the offset was longer than 0.00001 at construction.
    std::uint8_t offsetFlag = 0;

private:
    ZQ4::MATRIX FollowedProduct() const;
};

class cAttachmentRot : public cAttachment {
public:
    cAttachmentRot() = default;
    // Nothing followed; rotation as Euler angles in degrees.
    cAttachmentRot(const Vec3& offset, const Vec3& rotation) : cAttachment(offset), rotation(rotation) {}

    void Reset() override;

    Vec3 rotation;
};

}  // namespace Kv
