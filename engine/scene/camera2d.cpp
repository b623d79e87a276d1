// The 2D camera's matrices and script class.
#include "engine/scene/camera2d.h"

#include <algorithm>

#include "script/sqrat/sqrat.h"

namespace Varnok {

using ZQ4::MatrixMultiply;
using ZQ4::MatrixScaling;
using ZQ4::MatrixTranslation;

Camera2D::Camera2D() {
    const ScreenSize screen = BackBufferSize();
    width = screen.width;
    height = screen.height;
    depth = std::max(width, height);
    left = 0.0f;
    top = 0.0f;
    right = width;
    bottom = height;
    UpdateViewProjectionMatrix();
}

// The world rectangle onto pixels 0..width x 0..height. A zero extent gives infinities, as
// scripts were written against.
void Camera2D::ComputeView() {
    view_ = MatrixMultiply(MatrixTranslation(-left, -top, 0.0f),
                           MatrixScaling(width / (right - left), height / (bottom - top), 1.0f));
}

// Pixels to clip space for the target size, pixel (0, 0) at the top-left corner and depth 0 in
// the middle of the depth range.
void Camera2D::ComputeProjection() {
    const ScreenSize screen = BackBufferSize();
    const bool toTarget = renderTargetWidth != 0.0f && renderTargetHeight != 0.0f;
    const float wt = toTarget ? renderTargetWidth : screen.width;
    const float ht = toTarget ? renderTargetHeight : screen.height;
    // The offset moves the image right and down in a target, left and up on the back buffer.
    const ZQ4::MATRIX shift =
        toTarget ? MatrixTranslation(2.0f * offsetX / wt, -2.0f * offsetY / ht, 0.0f)
                 : MatrixTranslation(-2.0f * offsetX / screen.width, 2.0f * offsetY / screen.height, 0.0f);
    projection_ = MatrixMultiply(MatrixMultiply(MatrixScaling(2.0f / wt, -2.0f / ht, 1.0f / depth), shift),
                                 MatrixTranslation(-1.0f, 1.0f, 0.5f));
}

void Camera2D::UpdateViewMatrix() {
    ComputeView();
    UpdateProduct();
}

void Camera2D::UpdateProjectionMatrix() {
    ComputeProjection();
    UpdateProduct();
}

void Camera2D::UpdateViewProjectionMatrix() {
    ComputeView();
    ComputeProjection();
    UpdateProduct();
}

void RegisterCamera2D(Sqrat::Table& table) {
    HSQUIRRELVM v = table.GetVM();
    RegisterCameraBase(v);
    Sqrat::DerivedClass<Camera2D, Camera, Sqrat::SharedPoolAllocator<Camera2D>> camera(v, "Camera2D");
    camera.Var("x", &Camera2D::x)
        .Var("y", &Camera2D::y)
        .Var("cx", &Camera2D::cx)
        .Var("cy", &Camera2D::cy)
        .Var("offset_x", &Camera2D::offsetX)
        .Var("offset_y", &Camera2D::offsetY)
        .Var("width", &Camera2D::width)
        .Var("height", &Camera2D::height)
        .Var("depth", &Camera2D::depth)
        .Var("render_target_width", &Camera2D::renderTargetWidth)
        .Var("render_target_height", &Camera2D::renderTargetHeight)
        .Var("groupLeft", &Camera2D::groupLeft)
        .Var("groupTop", &Camera2D::groupTop)
        .Var("groupRight", &Camera2D::groupRight)
        .Var("groupBottom", &Camera2D::groupBottom);
    table.Bind("Camera2D", camera);
}

}  // namespace Varnok
