#include "effects/core/attachment.h"

#include <gtest/gtest.h>

namespace {

using Kv::cAttachment;
using Kv::Vec3;

void ExpectVec(const Vec3& got, const Vec3& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(Attachment, PositionAndRotation) {
    // Turned 90 degrees about Z (x goes to y), standing at (10, 0, 0).
    const ZQ4::MATRIX followed{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
    // A parent lifted by 5 along y.
    const ZQ4::MATRIX parent{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 5, 0, 1}}};
    struct Case {
        const char* name;
        const ZQ4::MATRIX* followed;
        const ZQ4::MATRIX* parent;
        Vec3 offset;
        Vec3 position;
        Vec3 xRow;
    } cases[] = {
        {"alone", nullptr, nullptr, {1, 2, 3}, {1, 2, 3}, {1, 0, 0}},
        {"followed", &followed, nullptr, {}, {10, 0, 0}, {0, 1, 0}},
        // The offset is a point in the followed space.
        {"followed with offset", &followed, nullptr, {2, 0, 0}, {10, 2, 0}, {0, 1, 0}},
        // Row vectors: the parent acts first, its lift turned by the followed matrix.
        {"parent then followed", &followed, &parent, {}, {5, 0, 0}, {0, 1, 0}},
        {"parent alone", nullptr, &parent, {1, 0, 0}, {1, 5, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cAttachment a(c.followed, c.offset);
        a.parentObject = c.parent;
        ExpectVec(a.GetPosition(), c.position);
        const ZQ4::MATRIX r = a.GetRotationMatrix();
        ExpectVec({r.m[0][0], r.m[0][1], r.m[0][2]}, c.xRow);
        ExpectVec({r.m[3][0], r.m[3][1], r.m[3][2]}, {});
    }

    cAttachment a(&followed, {0, 0, 0.000001f});
    EXPECT_EQ(a.offsetFlag, 0);  // too short to count
    a.Reset();
    EXPECT_FALSE(a.Follows());
    ExpectVec(a.GetPosition(), {});
}

}  // namespace
