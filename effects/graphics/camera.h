// The effect cameras: Kv::sCamera keeps the list of cameras, the current one and the fixed screen
// matrix, and answers which matrix takes positions to clip space; Kv::tCamera is one camera as a
// task (placement, viewport, matrices, frustum planes, shake). Row vectors, left-handed world,
// vertical field of view in degrees, screen Y down.
//
// Threads: the list and the matrices change on the game thread only. A camera's view-projection
// and frustum planes are computed on the game thread whenever its view or projection changes
// (UpdateMatrices, SetViewProjection, SetViewport), so the emitters' jobs, which call Find,
// GetFrustumPlanes and TestSphere during the task passes, only read them.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/core/object.h"
#include "effects/core/task.h"
#include "effects/values/easing.h"
#include "effects/values/range.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

class tCamera;

constexpr float kCameraDegreesToRadians = 0.017453292f;
constexpr std::uint16_t kScreenWidth = 1920;
constexpr std::uint16_t kScreenHeight = 1080;

class cViewport {
public:
    virtual ~cViewport() = default;

    std::int16_t x = 0, y = 0;
    std::uint16_t width = kScreenWidth, height = kScreenHeight;
    float minDepth = 0.0f, maxDepth = 1.0f;
};

// A plane a x + b y + c z + d = 0 with a unit normal pointing into the frustum.
struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};

enum FrustumPlane { kPlaneTop = 0, kPlaneBottom, kPlaneLeft, kPlaneRight, kPlaneFar, kPlaneNear, kPlaneCount };

class sCamera : public Singleton {
public:
    sCamera();
    // Kills every listed camera and empties the list.
    ~sCamera() override;

    static sCamera* Instance() { return instance_; }

    // Under the mutex: the first listed camera with this number is killed and leaves the list;
    // the camera is appended with the number (a camera already listed is moved, not doubled).
    void Add(tCamera* camera, std::uint8_t number);
    // Kills and unlists the camera; the current number and camera move to the first listed one
    // when they were the removed camera's.
    void Remove(tCamera* camera);
    // Mask 0: the first camera with the current number; else the first whose bit (number mod 32)
    // is set. Null when none matches.
    tCamera* Find(std::uint32_t mask) const;
    // The screen matrix, or the current camera's view-projection, or the identity without one.
    ZQ4::MATRIX GetMatrix(bool screen);
    virtual void ResetScreen();

    void SetCurrent(tCamera* camera);
    tCamera* Current() const { return current_; }
    std::uint32_t CurrentNumber() const { return currentNumber_; }
    const std::vector<tCamera*>& Cameras() const { return cameras_; }

    // Free-camera switches, read by the debug free camera.
    std::uint8_t scheme = 0;
    std::uint8_t inputBlocked = 0;
    std::uint8_t panel = 0;
    std::uint32_t inputBits = 0;
    float pointerX = 0, pointerY = 0;

    std::uint16_t screenWidth = kScreenWidth, screenHeight = kScreenHeight;

private:
    static inline sCamera* instance_ = nullptr;

    std::vector<tCamera*> cameras_;
    std::uint32_t currentNumber_ = 0;
    tCamera* current_ = nullptr;
    ZQ4::MATRIX screen_;
    std::uint8_t screenStale_ = 0;
};

// Flag bits of tCamera.
enum CameraFlag : std::uint32_t {
    kCameraFreeCamera = 1u << 2,
    kCameraFreeWhilePaused = 1u << 3,
    kCameraNoDragPan = 1u << 4,
    kCameraInputTaken = 1u << 5,
    kCameraPlanesValid = 1u << 6,
    kCameraViewProjectionValid = 1u << 7,
};

class tCamera : public Task {
public:
    // Joins the camera manager's list with number 0 (replacing a camera with that number).
    tCamera();
    // Leaves the list when the manager exists.
    ~tCamera() override;

    void Init() override {}
    void Update() override;
    void UpdateSerial() override {}
    void UpdateLate() override {}
    void Draw() override;

    // Eye, target, field of view and twist := the default placement; the shake stops.
    virtual void Reset();
    // Stores the default placement that the next Reset restores.
    virtual void SetPlacement(const Vec3& eye, const Vec3& target, float fov, float twist);
    // View from the placement, its inverse, the perspective projection, then the caches.
    virtual void UpdateMatrices();
    virtual void ControlHook() {}
    virtual void MotionHook() {}
    virtual void BuildView();

    // For writers of matrices from elsewhere (the engine camera): view, its inverse, projection,
    // then the caches.
    void SetViewProjection(const ZQ4::MATRIX& view, const ZQ4::MATRIX& projection);
    void SetViewport(const cViewport& viewport);

    Vec3 GetViewDirection() const;
    Vec3 GetUp() const;
    // Each given output receives its plane.
    void GetFrustumPlanes(Plane* top, Plane* bottom, Plane* left, Plane* right, Plane* farPlane,
                          Plane* nearPlane) const;
    // Bits of the planes the sphere lies wholly behind: right 1, left 2, top 4, bottom 8, near 16,
    // far 32; 0 when it is inside or touches the frustum.
    std::uint32_t TestSphere(float radius, const Vec3& centre) const;

    const ZQ4::MATRIX& View() const { return view_; }
    const ZQ4::MATRIX& CameraMatrix() const { return cameraMatrix_; }
    const ZQ4::MATRIX& Projection() const { return projection_; }
    const ZQ4::MATRIX& ViewProjection() const { return viewProjection_; }
    const cViewport& Viewport() const { return viewport_; }
    std::uint32_t Flags() const { return flags_; }
    // Free-camera bits 2 to 5 (the cache bits stay the camera's own).
    void SetFreeCameraFlags(std::uint32_t bits);

    float pixelScale;
    std::uint8_t number = 0;
    float trailResetDistance = 500.0f;

    Vec3 eye, target;
    float twist = 0.0f;
    float fov = 40.0f;
    float aspect = 1.7777778f;
    float nearPlane = 30.0f;
    float farPlane = 20000.0f;

    Vec3 defaultEye{0, 200, -500}, defaultTarget{0, 0, 0};
    float defaultFov = 40.0f, defaultTwist = 0.0f;

    cEasing<Vec3> shakeAmplitude;
    cEasing<float> shakeStrength;
    Vec3 shakeOffset;
    cRangeNow<float> distanceRange;

private:
    // View-projection and frustum planes from the current matrices (game thread).
    void RebuildCaches();
    void Shake(float t);

    ZQ4::MATRIX view_ = ZQ4::MATRIX::Identity();
    ZQ4::MATRIX cameraMatrix_ = ZQ4::MATRIX::Identity();
    ZQ4::MATRIX projection_ = ZQ4::MATRIX::Identity();
    ZQ4::MATRIX viewProjection_ = ZQ4::MATRIX::Identity();
    cViewport viewport_;
    Plane planes_[kPlaneCount];
    std::uint32_t flags_ = 0;
};

// Row `axis` (0 to 2) of the result is d as given; the identity for another axis.
ZQ4::MATRIX MatrixFromDirection(int axis, const Vec3& d);
// Pixels (origin top left, Y down) to clip space; z unchanged.
ZQ4::MATRIX MatrixOrthoScreen(float width, float height);
// Left-handed view matrix.
ZQ4::MATRIX MatrixLookTo(const Vec3& eye, const Vec3& direction, const Vec3& up);
Vec3 Vec3Project(const Vec3& v, float x, float y, float width, float height, float minDepth, float maxDepth,
                 const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view, const ZQ4::MATRIX& world);
Vec3 Vec3Unproject(const Vec3& s, float x, float y, float width, float height, float minDepth, float maxDepth,
                   const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view, const ZQ4::MATRIX& world);
Vec3 WorldToScreen(const Vec3& v, float width, float height, const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view);
Vec3 ScreenToWorld(const Vec3& s, float x, float y, float width, float height, float minDepth, float maxDepth,
                   const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view);
ZQ4::MATRIX MatrixInverse4(const ZQ4::MATRIX& m);
Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3);
inline void Vec3SubtractAssign(Vec3& a, const Vec3& b) {
    a = a - b;
}

}  // namespace Kv
