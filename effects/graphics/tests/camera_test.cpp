#include "effects/graphics/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effects/graphics/graphics.h"

namespace Kv {
namespace {

constexpr float kTolerance = 1e-5f;

void ExpectVec(const Vec3& got, const Vec3& want, float tolerance = kTolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

void ExpectRow(const ZQ4::MATRIX& m, int row, float x, float y, float z, float w, float tolerance = kTolerance) {
    SCOPED_TRACE(row);
    EXPECT_NEAR(m.m[row][0], x, tolerance);
    EXPECT_NEAR(m.m[row][1], y, tolerance);
    EXPECT_NEAR(m.m[row][2], z, tolerance);
    EXPECT_NEAR(m.m[row][3], w, tolerance);
}

void ExpectMatrix(const ZQ4::MATRIX& got, const ZQ4::MATRIX& want) {
    for (int r = 0; r < 4; ++r) ExpectRow(got, r, want.m[r][0], want.m[r][1], want.m[r][2], want.m[r][3]);
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override { manager_ = std::make_unique<sCamera>(); }
    void TearDown() override { manager_.reset(); }

    // A camera at the origin looking along +Z: field of view 90, aspect 1, near 1, far 10.
    static void Frame(tCamera& camera) {
        camera.eye = {0, 0, 0};
        camera.target = {0, 0, 1};
        camera.fov = 90;
        camera.aspect = 1;
        camera.nearPlane = 1;
        camera.farPlane = 10;
        camera.UpdateMatrices();
    }

    std::unique_ptr<sCamera> manager_;
};

TEST(CameraFunctions, ScreenMatrixCorners) {
    const ZQ4::MATRIX m = MatrixOrthoScreen(1920, 1080);
    struct Case {
        Vec3 pixel, clip;
    } cases[] = {{{0, 0, 0.25f}, {-1, 1, 0.25f}}, {{1920, 1080, 0}, {1, -1, 0}}, {{960, 540, 1}, {0, 0, 1}}};
    for (const Case& c : cases) ExpectVec(Vec3TransformCoord(c.pixel, m), c.clip);
}

TEST(CameraFunctions, MatrixFromDirection) {
    // |n.y| = 1 > 0.9 takes X as the reference; d is written as given.
    const ZQ4::MATRIX m = MatrixFromDirection(1, {0, 2, 0});
    ExpectRow(m, 0, 0, 0, -1, 0);
    ExpectRow(m, 1, 0, 2, 0, 0);
    ExpectRow(m, 2, 1, 0, 0, 0);
    ExpectRow(m, 3, 0, 0, 0, 1);
    const ZQ4::MATRIX z = MatrixFromDirection(2, {0, 0, 1});
    ExpectRow(z, 0, 0, 1, 0, 0);  // c = a x d, with a = d x Y = (-1, 0, 0)
    ExpectRow(z, 1, -1, 0, 0, 0);
    ExpectRow(z, 2, 0, 0, 1, 0);
    ExpectMatrix(MatrixFromDirection(3, {1, 2, 3}), ZQ4::MATRIX::Identity());
}

TEST(CameraFunctions, ProjectAndUnprojectRoundTrip) {
    const ZQ4::MATRIX view = MatrixLookTo({10, 20, -30}, {-0.2f, -0.3f, 1}, {0, 1, 0});
    const float f = 30 * kCameraDegreesToRadians;
    const float y = std::cos(f) / std::sin(f);
    const ZQ4::MATRIX projection = {{{y / 1.5f, 0, 0, 0}, {0, y, 0, 0}, {0, 0, 1.01f, 1}, {0, 0, -1.01f, 0}}};
    const ZQ4::MATRIX world = ZQ4::MatrixTranslation(1, 2, 3);
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{-5, 12, 40}, Vec3{7, -3, 90}}) {
        const Vec3 s = Vec3Project(p, 10, 20, 640, 480, 0.1f, 0.9f, projection, view, world);
        ExpectVec(Vec3Unproject(s, 10, 20, 640, 480, 0.1f, 0.9f, projection, view, world), p, 1e-3f);
    }
    // The point the view looks at lands at the viewport's centre.
    const Vec3 centre = WorldToScreen(Vec3{10, 20, -30} + Vec3{-0.2f, -0.3f, 1} * 50, 1920, 1080, projection, view);
    EXPECT_NEAR(centre.x, 960, 1e-2f);
    EXPECT_NEAR(centre.y, 540, 1e-2f);
}

TEST(CameraFunctions, PlaneFromPointsAndInverse) {
    const Plane p = PlaneFromPoints({0, 2, 0}, {1, 2, 0}, {0, 2, 1});
    // (p1 - p2) x (p1 - p3) = (-1, 0, 0) x (0, 0, -1) = (0, -1, 0).
    EXPECT_NEAR(p.a, 0, kTolerance);
    EXPECT_NEAR(p.b, -1, kTolerance);
    EXPECT_NEAR(p.d, 2, kTolerance);
    const ZQ4::MATRIX m = {{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {1, 2, 3, 1}}};
    ExpectMatrix(ZQ4::MatrixMultiply(m, MatrixInverse4(m)), ZQ4::MATRIX::Identity());
    Vec3 a{5, 6, 7};
    Vec3SubtractAssign(a, {1, 2, 3});
    ExpectVec(a, {4, 4, 4});
}

TEST_F(CameraTest, PlacementGivesUpVectorAndView) {
    tCamera camera;
    struct Case {
        Vec3 eye, target;
        float twist;
        Vec3 up;
    } cases[] = {
        {{0, 0, -10}, {0, 0, 0}, 0, {0, 1, 0}},
        // Straight down: the X axis made perpendicular.
        {{0, 10, 0}, {0, 0, 0}, 0, {1, 0, 0}},
        {{0, -10, 0}, {0, 0, 0}, 0, {1, 0, 0}},
        // A twist of 90 degrees about the view direction +Z turns up from +Y to -X.
        {{0, 0, -10}, {0, 0, 0}, 90, {-1, 0, 0}},
        // Eye and target in one place: the view direction is +Y.
        {{3, 3, 3}, {3, 3, 3}, 0, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.eye.x << "," << c.eye.y << "," << c.eye.z << " twist " << c.twist);
        camera.eye = c.eye;
        camera.target = c.target;
        camera.twist = c.twist;
        ExpectVec(camera.GetUp(), c.up);
    }
    camera.eye = {0, 0, -10};
    camera.target = {0, 0, 0};
    camera.twist = 0;
    camera.UpdateMatrices();
    ExpectRow(camera.View(), 3, 0, 0, 10, 1);
    ExpectMatrix(ZQ4::MatrixMultiply(camera.View(), camera.CameraMatrix()), ZQ4::MATRIX::Identity());
}

TEST_F(CameraTest, ConstructionAndProjection) {
    tCamera camera;
    EXPECT_EQ(camera.priority, 255);
    EXPECT_EQ(camera.groupId, -1);
    EXPECT_FLOAT_EQ(camera.pixelScale, 1.5f);
    ExpectVec(camera.eye, {0, 200, -500});
    EXPECT_EQ(camera.Viewport().width, 1920);
    EXPECT_EQ(camera.Flags() & (kCameraPlanesValid | kCameraViewProjectionValid),
              kCameraPlanesValid | kCameraViewProjectionValid);
    Frame(camera);
    ExpectRow(camera.Projection(), 0, 1, 0, 0, 0, 1e-6f);
    ExpectRow(camera.Projection(), 1, 0, 1, 0, 0, 1e-6f);
    ExpectRow(camera.Projection(), 2, 0, 0, 10.0f / 9.0f, 1, 1e-6f);
    ExpectRow(camera.Projection(), 3, 0, 0, -10.0f / 9.0f, 0, 1e-6f);
    ExpectMatrix(camera.ViewProjection(), ZQ4::MatrixMultiply(camera.View(), camera.Projection()));
}

TEST_F(CameraTest, TestSphereAgainstTheFrustum) {
    tCamera camera;
    Frame(camera);
    struct Case {
        Vec3 centre;
        float radius;
        std::uint32_t bits;
    } cases[] = {
        {{0, 0, 5}, 1, 0},
        {{0, 0, 10.5f}, 0.4f, 32},     // just behind the far plane
        {{0, 0, 10.5f}, 0.6f, 0},      // touches it
        {{0, 0, 0.2f}, 0.5f, 16},      // before the near plane
        {{-6, 0, 5}, 0.5f, 2},         // left of x = -z
        {{-5.2f, 0, 5}, 0.5f, 0},      // straddles the left plane
        {{6, 0, 5}, 0.5f, 1},          // right
        {{0, 6, 5}, 0.5f, 4},          // above
        {{0, -6, 5}, 0.5f, 8},         // below
        {{-30, 30, 20}, 1, 2 | 4 | 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre.x << "," << c.centre.y << "," << c.centre.z);
        EXPECT_EQ(camera.TestSphere(c.radius, c.centre), c.bits);
    }
    Plane top, farPlane;
    camera.GetFrustumPlanes(&top, nullptr, nullptr, nullptr, &farPlane, nullptr);
    EXPECT_NEAR(farPlane.c, -1, kTolerance);
    EXPECT_NEAR(farPlane.d, 10, 1e-4f);
    EXPECT_NEAR(top.b, -std::sqrt(0.5f), kTolerance);
    // Matrices written from elsewhere move the planes at once.
    ZQ4::MATRIX view = camera.View();
    view.m[3][2] = -5;  // the camera moves 5 forward
    camera.SetViewProjection(view, camera.Projection());
    EXPECT_EQ(camera.TestSphere(0.4f, {0, 0, 10.5f}), 0u);
    EXPECT_EQ(camera.TestSphere(0.4f, {0, 0, 15.5f}), 32u);
    ExpectMatrix(camera.ViewProjection(), ZQ4::MatrixMultiply(view, camera.Projection()));
    ExpectRow(camera.CameraMatrix(), 3, 0, 0, 5, 1);
}

TEST_F(CameraTest, AddRemoveFindAndCurrent) {
    auto first = std::make_unique<tCamera>();
    EXPECT_EQ(manager_->Cameras().size(), 1u);
    EXPECT_EQ(manager_->Current(), nullptr) << "a camera is never current by itself";
    manager_->SetCurrent(first.get());
    // A second camera with number 0 kills and replaces the first (and takes its place as current).
    auto second = std::make_unique<tCamera>();
    EXPECT_EQ(first->state, kTaskEnding);
    ASSERT_EQ(manager_->Cameras().size(), 1u);
    EXPECT_EQ(manager_->Cameras()[0], second.get());
    EXPECT_EQ(manager_->Current(), second.get());
    first.reset();  // not listed any more: its destructor changes nothing
    EXPECT_EQ(manager_->Cameras().size(), 1u);

    auto third = std::make_unique<tCamera>();  // number 0 again: replaces the second
    EXPECT_EQ(second->state, kTaskEnding);
    second.reset();
    // Adding a listed camera again renumbers it: it is listed once, at the end.
    manager_->Add(third.get(), 33);  // bit 1
    auto fourth = std::make_unique<tCamera>();
    manager_->Add(fourth.get(), 5);
    auto fifth = std::make_unique<tCamera>();
    ASSERT_EQ(manager_->Cameras().size(), 3u);
    manager_->SetCurrent(fourth.get());
    struct Case {
        std::uint32_t mask;
        tCamera* found;
    } cases[] = {{0, fourth.get()}, {1, fifth.get()}, {2, third.get()}, {1u << 5, fourth.get()},
                 {3, third.get()},  {1u << 6, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(manager_->Find(c.mask), c.found) << c.mask;

    // Removing the current camera makes the first listed one current with its number.
    fourth.reset();
    EXPECT_EQ(manager_->Current(), third.get());
    EXPECT_EQ(manager_->CurrentNumber(), 33u);
    third.reset();
    EXPECT_EQ(manager_->Current(), fifth.get());
    EXPECT_EQ(manager_->CurrentNumber(), 0u);
    fifth.reset();
    EXPECT_EQ(manager_->Current(), nullptr);
    EXPECT_EQ(manager_->CurrentNumber(), 0u);
    EXPECT_TRUE(manager_->Cameras().empty());
}

TEST_F(CameraTest, GetMatrixAndResetScreen) {
    ExpectMatrix(manager_->GetMatrix(false), ZQ4::MATRIX::Identity());
    ExpectMatrix(manager_->GetMatrix(true), MatrixOrthoScreen(1920, 1080));
    tCamera camera;
    Frame(camera);
    manager_->SetCurrent(&camera);
    ExpectMatrix(manager_->GetMatrix(false), camera.ViewProjection());
    manager_->screenWidth = 1280;
    manager_->inputBlocked = 1;
    manager_->ResetScreen();
    EXPECT_EQ(manager_->screenWidth, 1920);
    EXPECT_EQ(manager_->inputBlocked, 0);
    ExpectMatrix(manager_->GetMatrix(true), MatrixOrthoScreen(1920, 1080));
}

TEST_F(CameraTest, UpdateFollowsTheTargetHeightAndShakesWithoutTurning) {
    tCamera camera;
    camera.eye = {0, 0, -100};
    camera.target = {0, 0, 0};
    camera.shakeAmplitude.set(60, kCurveLinear, 2, Vec3{10, 10, 10}, Vec3{0, 0, 0});
    camera.Update();
    ExpectVec(camera.shakeOffset, {0, 0, 0});  // no time has passed on the first update
    camera.Update();
    const Vec3 offset = camera.shakeOffset;
    EXPECT_GT(std::fabs(offset.x) + std::fabs(offset.y) + std::fabs(offset.z), 0.1f);
    // Eye and target move alike: the view is that of the shifted placement.
    ExpectMatrix(camera.View(), MatrixLookTo(camera.eye + offset, camera.target - camera.eye, camera.GetUp()));
    camera.Reset();
    camera.Update();
    ExpectVec(camera.shakeOffset, {0, 0, 0});
    EXPECT_EQ(camera.Viewport().height, 1080) << "the pixel scale did not change";

    // A graphics manager (here without a device) with another target height rescales the viewport.
    Bramix::BuildBlendTable();
    Bramix::BuildVertexLayouts();
    auto graphics = std::make_unique<sGraphics>();
    graphics->targetHeight = 540;
    camera.Update();
    EXPECT_FLOAT_EQ(camera.pixelScale, 2.0f);
    EXPECT_EQ(camera.Viewport().width, 2560);
    EXPECT_EQ(camera.Viewport().height, 1440);
    graphics.reset();
    Bramix::ShutdownBramix();
}

}  // namespace
}  // namespace Kv
