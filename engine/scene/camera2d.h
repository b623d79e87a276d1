// Varnok::Camera2D, the script class "Camera2D": an orthographic camera that maps its world
// rectangle (left, top, right, bottom) onto width x height pixels, y downwards, fitted into the
// top-left of the back buffer or of a render target of the given size, and shifted by a pixel
// offset (right and down in a render target, left and up on the back buffer).
//
// Threads: game thread only.
#pragma once

#include <cstdint>

#include "engine/scene/camera.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Camera2D : public Camera {
public:
    // The back buffer's size, the world rectangle 0, 0, width, height, and all matrices computed.
    Camera2D();

    void UpdateViewMatrix() override;
    void UpdateProjectionMatrix() override;
    void UpdateViewProjectionMatrix() override;

    // Script data, not read by the camera.
    float x = 0.0f, y = 0.0f, cx = 0.0f, cy = 0.0f;
    float offsetX = 0.0f, offsetY = 0.0f;
    float width, height;
    float depth;
    // 0 x 0: fit into the back buffer.
    float renderTargetWidth = 0.0f, renderTargetHeight = 0.0f;
    // Script data.
    std::int32_t groupLeft = 0, groupTop = 0, groupRight = 0, groupBottom = 0;

private:
    void ComputeView();
    void ComputeProjection();
};

// The script class "Camera2D" in table (after the value classes: it takes "Matrix" arguments).
void RegisterCamera2D(Sqrat::Table& table);

}  // namespace Varnok
