// The current camera.
#include "framework/camera.h"

namespace ZQ4 {

ICamera* CurrentCamera = nullptr;

ICamera::~ICamera() {
    if (CurrentCamera == this) CurrentCamera = nullptr;
}

const MATRIX& CurrentViewProjection() {
    // Primitives drawn before any camera collapse to a point and show nothing.
    static const MATRIX kZero{};
    if (const ICamera* camera = CurrentCamera)
        if (const MATRIX* vp = camera->ViewProjectionMatrix()) return *vp;
    return kZero;
}

}  // namespace ZQ4
