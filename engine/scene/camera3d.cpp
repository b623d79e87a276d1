// The 3D camera's matrices and script class.
#include "engine/scene/camera3d.h"

#include <numbers>

#include "script/sqrat/sqrat.h"

namespace Varnok {

using ZQ4::MatrixMultiply;
using ZQ4::MatrixScaling;
using ZQ4::MatrixTranslation;

// 45 degrees in radians, about 0.785; at a 1280 x 720 back buffer the aspect width / height is
// about 1.778.
Camera3D::Camera3D() : fov(std::numbers::pi_v<float> * 45.0f / 180.0f) {
    const ScreenSize screen = BackBufferSize();
    width = screen.width;
    height = screen.height;
    UpdateViewProjectionMatrix();
}

void Camera3D::ComputeView() {
    // The look direction is at - eye; with the defaults that is (1, 0, 0) from the origin, up (0,
    // -1, 0).
    view_ = ZQ4::MatrixLookToLH({eyeX, eyeY, eyeZ}, {atX - eyeX, atY - eyeY, atZ - eyeZ}, {upX, upY, upZ});
}

void Camera3D::ComputeProjection() {
    float sine = 0.0f, cosine = 0.0f;
    ZQ4::SinCos(fov * 0.5f, &sine, &cosine);
    // cot(fov / 2): for 45 degrees, cot(22.5) is about 2.414, and xScale about 1.358 at 1280 x
    // 720.
    const float yScale = cosine / sine;
    const float xScale = yScale / (width / height);
    // Row z gives z' = q*z - q*zNear over w = z, so depth is 0 at zNear and 1 at zFar; with 1 and
    // 256, q = 256/255.
    const float q = zFar / (zFar - zNear);
    const ZQ4::MATRIX perspective{
        {{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, q, 1}, {0, 0, -q * zNear, 0}}};

    const ScreenSize screen = BackBufferSize();
    const bool toTarget = renderTargetWidth != 0.0f && renderTargetHeight != 0.0f;
    const float wt = toTarget ? renderTargetWidth : screen.width;
    // Example: a 640 x 360 image on a 1280 x 720 target scales by 0.5 and moves by (-0.5, +0.5),
    // so clip x -1..1 lands in -1..0 and y in 0..1, the top-left quarter.
    const float ht = toTarget ? renderTargetHeight : screen.height;
    // The image into the top-left width x height pixels of the target, then the offset, which is
    // always measured on the back buffer and always moves the image right and down.
    const ZQ4::MATRIX fit = MatrixMultiply(MatrixScaling(width / wt, height / ht, 1.0f),
                                           MatrixTranslation((width - wt) / wt, -(height - ht) / ht, 0.0f));
    const ZQ4::MATRIX shift =
        MatrixTranslation(2.0f * offsetX / screen.width, -2.0f * offsetY / screen.height, 0.0f);
    // Row vectors: perspective first, then the fit, then the offset.
    projection_ = MatrixMultiply(MatrixMultiply(perspective, fit), shift);
}

void Camera3D::UpdateViewMatrix() {
    ComputeView();
    UpdateProduct();
}

void Camera3D::UpdateProjectionMatrix() {
    ComputeProjection();
    UpdateProduct();
}

void Camera3D::UpdateViewProjectionMatrix() {
    ComputeView();
    ComputeProjection();
    UpdateProduct();
}

void Camera3D::GetBillboardMatrix(SqMatrix& m) const {
    ZQ4::MATRIX inverse = ZQ4::MatrixInverse(view_);
    // Row 3 holds the translation, so zeroing it leaves only the inverse view's rotation.
    inverse.m[3][0] = inverse.m[3][1] = inverse.m[3][2] = 0.0f;
    static_cast<ZQ4::MATRIX&>(m) = inverse;
}

void RegisterCamera3D(Sqrat::Table& table) {
    HSQUIRRELVM v = table.GetVM();
    RegisterCameraBase(v);
    Sqrat::DerivedClass<Camera3D, Camera, Sqrat::SharedPoolAllocator<Camera3D>> camera(v, "Camera3D");
    camera.Func("GetBillboardMatrix", &Camera3D::GetBillboardMatrix)
        .Var("width", &Camera3D::width)
        .Var("height", &Camera3D::height)
        .Var("render_target_width", &Camera3D::renderTargetWidth)
        .Var("render_target_height", &Camera3D::renderTargetHeight)
        .Var("eye_x", &Camera3D::eyeX)
        .Var("eye_y", &Camera3D::eyeY)
        .Var("eye_z", &Camera3D::eyeZ)
        .Var("at_x", &Camera3D::atX)
        .Var("at_y", &Camera3D::atY)
        .Var("at_z", &Camera3D::atZ)
        .Var("up_x", &Camera3D::upX)
        .Var("up_y", &Camera3D::upY)
        .Var("z_near", &Camera3D::zNear)
        .Var("z_far", &Camera3D::zFar)
        .Var("fov", &Camera3D::fov)
        .Var("offset_x", &Camera3D::offsetX)
        .Var("offset_y", &Camera3D::offsetY);
    table.Bind("Camera3D", camera);
}

}  // namespace Varnok
