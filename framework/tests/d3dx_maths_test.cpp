/*
 * Checks the left-handed matrix and vector helpers against hand-derived results. Products follow
 * the row-vector convention, so the left factor is applied first. Projections are checked by
 * sending view-volume corners through D3DXVec3TransformCoord, which divides by w, while
 * D3DXVec3Transform keeps w.
 */
#include "framework/d3dx_maths.h"

#include <gtest/gtest.h>

namespace ZQ4 {
namespace {

void ExpectMatrixNear(const MATRIX& a, const MATRIX& b, float tol) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << i << "," << j;
}

TEST(D3DXMaths, YawPitchRollIsRollThenPitchThenYaw) {
    MATRIX ypr, rz, rx, ry;
    D3DXMatrixRotationYawPitchRoll(&ypr, 0.7f, -0.3f, 1.9f);
    D3DXMatrixRotationZ(&rz, 1.9f);
    D3DXMatrixRotationX(&rx, -0.3f);
    D3DXMatrixRotationY(&ry, 0.7f);
    // Row vectors multiply on the left, so rz * rx * ry applies roll, then pitch, then yaw.
    ExpectMatrixNear(ypr, rz * rx * ry, 1e-5f);

    // Left-handed rotation about Z: +x goes to +y.
    VECTOR3 p{1, 0, 0};
    D3DXVec3TransformCoord(&p, &p, &rz);
    MATRIX q;
    D3DXMatrixRotationZ(&q, kPi / 2);
    VECTOR3 r{1, 0, 0};
    D3DXVec3TransformCoord(&r, &r, &q);
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(r.y, 1, 1e-6);
}

TEST(D3DXMaths, ProjectionsMapTheViewVolume) {
    struct Case {
        const char* name;
        MATRIX m;
        VECTOR3 in;
        VECTOR3 want;
    };
    MATRIX ortho, offc, persp, fov;
    D3DXMatrixOrthoLH(&ortho, 200, 100, 1, 11);
    D3DXMatrixOrthoOffCenterLH(&offc, 0, 1280, 720, 0, 0, 1);
    D3DXMatrixPerspectiveLH(&persp, 2, 1, 1, 101);
    D3DXMatrixPerspectiveFovLH(&fov, kPi / 2, 2, 1, 101);
    // Ortho 200x100 maps x 100 to 1 and z 1 (near) to 0. The off-centre matrix has bottom 720 and
    // top 0, so pixel y 0 lands at +1. Fov 90 with aspect 2 scales x by 0.5 and y by 1, and z 10
    // maps to 101/100 * 9/10 = 0.909.
    const Case cases[] = {
        {"ortho corner near", ortho, {100, 50, 1}, {1, 1, 0}},
        {"ortho corner far", ortho, {-100, -50, 11}, {-1, -1, 1}},
        {"off-centre top-left", offc, {0, 0, 0}, {-1, 1, 0}},
        {"off-centre bottom-right", offc, {1280, 720, 1}, {1, -1, 1}},
        {"perspective near edge", persp, {1, 0.5f, 1}, {1, 1, 0}},
        {"perspective far centre", persp, {0, 0, 101}, {0, 0, 1}},
        {"fov 90 at z 10", fov, {20, 10, 10}, {1, 1, 0.909f}},
    };
    for (const Case& c : cases) {
        VECTOR3 got;
        D3DXVec3TransformCoord(&got, &c.in, &c.m);
        EXPECT_NEAR(got.x, c.want.x, 1e-5) << c.name;
        EXPECT_NEAR(got.y, c.want.y, 1e-5) << c.name;
        EXPECT_NEAR(got.z, c.want.z, 1e-5) << c.name;
    }
}

TEST(D3DXMaths, TransformAndInverse) {
    MATRIX t;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    MATRIX s;
    D3DXMatrixScaling(&s, 2, 2, 2);
    MATRIX st;
    D3DXMatrixMultiply(&st, &s, &t);
    const VECTOR3 v{1, 1, 1};
    VECTOR4 h;
    D3DXVec3Transform(&h, &v, &st);  // no divide
    // Scale then translate: (1,1,1) * 2 + (1,2,3) gives (3,4,5), and w stays 1.
    EXPECT_FLOAT_EQ(h.x, 3);
    EXPECT_FLOAT_EQ(h.z, 5);
    EXPECT_FLOAT_EQ(h.w, 1);

    MATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &st), &inv);
    // A uniform scale by 2 has determinant 2^3 = 8, and the translation does not change it.
    EXPECT_FLOAT_EQ(det, 8);
    MATRIX id;
    D3DXMatrixIdentity(&id);
    ExpectMatrixNear(st * inv, id, 1e-6f);

    MATRIX singular;
    D3DXMatrixScaling(&singular, 1, 0, 1);
    MATRIX untouched = id;
    // A zero y scale makes the matrix singular. The call returns null, and the zero tolerance
    // below checks that it wrote nothing to its output.
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    ExpectMatrixNear(untouched, id, 0);

    VECTOR3 eye{0, 0, -5}, at{0, 0, 0}, up{0, 1, 0}, o;
    MATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVec3TransformCoord(&o, &at, &view);
    // The eye sits 5 units behind the origin and looks along +z, so the target lands at view-space
    // z 5.
    EXPECT_NEAR(o.z, 5, 1e-6);
}

}  // namespace
}  // namespace ZQ4
