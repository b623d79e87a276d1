// ZQ4::ICamera: what primitives draw through. The engine's cameras implement it; a camera's
// command-slot entry makes it the current camera, and every primitive draw reads the current
// camera's view-projection matrix.
//
// Threads: game thread only (the render pass), without locks.
#pragma once

#include "framework/maths.h"

namespace ZQ4 {

class ICamera {
public:
    // A camera that dies while current stops being current, so no draw reads a dead camera.
    virtual ~ICamera();
    virtual const MATRIX* ViewMatrix() const = 0;
    virtual const MATRIX* ProjectionMatrix() const = 0;
    virtual const MATRIX* ViewProjectionMatrix() const = 0;
};

// Null at start; set only by cameras (their command-slot entries), never reset by drawing.
extern ICamera* CurrentCamera;

// The current camera's view-projection, or the all-zero fallback (nothing drawn) without one.
const MATRIX& CurrentViewProjection();

}  // namespace ZQ4
