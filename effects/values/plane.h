// Kv::Plane: the plane a x + b y + c z + d = 0 that the camera's frustum and the collision
// shapes share.
#pragma once

namespace Kv {

struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};

}  // namespace Kv
