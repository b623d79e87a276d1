// The camera base: stored matrices, slot entries, and the script functions both cameras share.
#include "engine/scene/camera.h"

#include <algorithm>

#include "app/core/registration_hooks.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/camera3d.h"
#include "engine/scene/command_slot.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

// The world rectangle starts at all zeros; Camera2D's constructor sets it to the screen, while
// Camera3D's leaves it at zero.
Camera::Camera() : ZQ4::RECTF{0.0f, 0.0f, 0.0f, 0.0f} {}

// Disconnecting here keeps any slot from calling Enter through the raw this that each entry
// captured; disconnecting an entry the slot already dropped does nothing.
Camera::~Camera() {
    // The entries point at this camera; the current-camera pointer is cleared by ~ICamera.
    for (auto& c : connections_) c.disconnect();
}

void Camera::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    if (slot == nullptr) return;
    // Connections the slot dropped ("Clear") are forgotten, so the list stays as long as the
    // connections that are live.
    std::erase_if(connections_, [](const boost::signals2::connection& c) { return !c.connected(); });
    // Connecting the same slot twice makes two entries, so Enter then runs twice in each Execute
    // of that slot.
    connections_.push_back(slot->Connect(order, [this] { Enter(); }));
}

// Only live connections count: entries dropped by a slot's Clear stay in connections_ until the
// next ConnectRenderSlot prunes them.
std::size_t Camera::ConnectionCount() const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c.connected(); }));
}

void Camera::Enter() {
    // The matrices are recomputed before the camera becomes current, so every draw that follows in
    // the slot reads fresh ones; the base overrides do nothing, so the identity matrices stay.
    UpdateViewProjectionMatrix();
    ZQ4::CurrentCamera = this;
}

void Camera::GetViewMatrix(SqMatrix& m) const {
    static_cast<ZQ4::MATRIX&>(m) = view_;
}
void Camera::GetProjectionMatrix(SqMatrix& m) const {
    static_cast<ZQ4::MATRIX&>(m) = projection_;
}
void Camera::GetViewProjectionMatrix(SqMatrix& m) const {
    static_cast<ZQ4::MATRIX&>(m) = viewProjection_;
}

// Falls back to 1280 x 720 when there is no context, no device, or either back-buffer dimension is
// zero.
ScreenSize BackBufferSize() {
    if (ZQ4::g_DeviceContext && ZQ4::g_DeviceContext->GetDevice()) {
        const gfx::D3DPRESENT_PARAMETERS pp = ZQ4::g_DeviceContext->GetDevice()->GetPresentParameters();
        if (pp.BackBufferWidth != 0 && pp.BackBufferHeight != 0)
            return {static_cast<float>(pp.BackBufferWidth), static_cast<float>(pp.BackBufferHeight)};
    }
    return {1280.0f, 720.0f};
}

void RegisterCameraBase(HSQUIRRELVM v) {
    // With NoConstructor, scripts cannot create a bare Camera; left to bottom are the RECTF base's
    // fields.
    Sqrat::Class<Camera, Sqrat::NoConstructor<Camera>> base(v);
    base.Func("UpdateViewMatrix", &Camera::UpdateViewMatrix)
        .Func("UpdateProjectionMatrix", &Camera::UpdateProjectionMatrix)
        .Func("UpdateViewProjectionMatrix", &Camera::UpdateViewProjectionMatrix)
        .Func("ConnectRenderSlot", &Camera::ConnectRenderSlot)
        .Func("GetViewMatrix", &Camera::GetViewMatrix)
        .Func("GetProjectionMatrix", &Camera::GetProjectionMatrix)
        .Func("GetViewProjectionMatrix", &Camera::GetViewProjectionMatrix)
        .Var("left", &Camera::left)
        .Var("top", &Camera::top)
        .Var("right", &Camera::right)
        .Var("bottom", &Camera::bottom)
        .Var("updateGroup", &Camera::updateGroup);
}

void InstallCameras() {
    SetClassRegistration(ClassStep::Camera2D, [](Sqrat::Table& table) { RegisterCamera2D(table); });
    SetClassRegistration(ClassStep::Camera3D, [](Sqrat::Table& table) { RegisterCamera3D(table); });
}

}  // namespace Varnok
