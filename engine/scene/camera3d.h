// Varnok::Camera3D, the script class "Camera3D": a left-handed perspective camera looking from eye
// towards at, whose width x height image fills the top-left of the back buffer or of a render
// target of the given size, shifted right and down by a pixel offset measured on the back buffer.
//
// Threads: game thread only.
#pragma once

#include "engine/scene/camera.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Camera3D : public Camera {
public:
    // The back buffer's size, eye at the origin looking along +x with up -y, and all matrices.
    Camera3D();

    void UpdateViewMatrix() override;
    void UpdateProjectionMatrix() override;
    void UpdateViewProjectionMatrix() override;

    // The inverse view without its translation: turns quads to face the camera.
    void GetBillboardMatrix(SqMatrix& m) const;

    float width, height;
    float renderTargetWidth = 0.0f, renderTargetHeight = 0.0f;
    float eyeX = 0.0f, eyeY = 0.0f, eyeZ = 0.0f;
    float atX = 1.0f, atY = 0.0f, atZ = 0.0f;
    float upX = 0.0f, upY = -1.0f, upZ = 0.0f;
    float zNear = 1.0f;
    float zFar = 256.0f;
    float fov;  // radians, the full vertical angle
    float offsetX = 0.0f, offsetY = 0.0f;

private:
    void ComputeView();
    void ComputeProjection();
};

// The script class "Camera3D" in table (after the value classes: it takes "Matrix" arguments).
void RegisterCamera3D(Sqrat::Table& table);

}  // namespace Varnok
