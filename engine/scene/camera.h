// Varnok::Camera: what the engine's 2D and 3D cameras share. A camera keeps its view, projection
// and view x projection matrices; its command-slot entry recomputes all three and makes it the
// current camera, through which every primitive draws until another camera's entry runs.
//
// Unlike other drawables a camera keeps every connection it makes, so one camera can act in
// several slots; all of them end when the camera dies, and a camera that dies while current
// stops being current (the fallback matrix applies then).
//
// Threads: game thread only (script calls; entries run inside the render function).
#pragma once

#include <boost/signals2.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include <squirrel.h>

#include "app/core/value_classes.h"
#include "framework/camera.h"
#include "framework/maths.h"

namespace Varnok {

namespace Renderer {
class CommandSlot;
}

class Camera : public ZQ4::RECTF, public std::enable_shared_from_this<Camera>, public ZQ4::ICamera {
public:
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const ZQ4::MATRIX* ViewMatrix() const override { return &view_; }
    const ZQ4::MATRIX* ProjectionMatrix() const override { return &projection_; }
    const ZQ4::MATRIX* ViewProjectionMatrix() const override { return &viewProjection_; }

    // Each recomputes its matrix and then view x projection; all three together in the third.
    virtual void UpdateViewMatrix() {}
    virtual void UpdateProjectionMatrix() {}
    virtual void UpdateViewProjectionMatrix() {}
    // Adds one more connection of the entry (group = order, at the back); a null slot adds none.
    virtual void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);
    virtual void GetViewMatrix(SqMatrix& m) const;
    virtual void GetProjectionMatrix(SqMatrix& m) const;
    virtual void GetViewProjectionMatrix(SqMatrix& m) const;

    // The command-slot entry: all matrices, then current camera := this.
    void Enter();
    std::size_t ConnectionCount() const;

    std::int32_t updateGroup = -1;  // script data

protected:
    Camera();
    void UpdateProduct() { viewProjection_ = ZQ4::MatrixMultiply(view_, projection_); }

    ZQ4::MATRIX viewProjection_ = ZQ4::MATRIX::Identity();
    ZQ4::MATRIX view_ = ZQ4::MATRIX::Identity();
    ZQ4::MATRIX projection_ = ZQ4::MATRIX::Identity();

private:
    std::vector<boost::signals2::connection> connections_;
};

// The device's back-buffer size in pixels (the logical 1280 x 720 while there is no device).
struct ScreenSize {
    float width, height;
};
ScreenSize BackBufferSize();

// Registers the unnamed base class of "Camera2D" and "Camera3D" in v (the functions they share);
// each camera registration calls it first.
void RegisterCameraBase(HSQUIRRELVM v);

// Puts RegisterCamera2D and RegisterCamera3D at their steps of the engine object's class
// registration; the program calls it at start-up.
void InstallCameras();

}  // namespace Varnok
