// The effect cameras and their matrix functions; see camera.h.
#include "effects/graphics/camera.h"

#include <algorithm>
#include <cmath>

#include "effects/graphics/free_camera.h"
#include "effects/graphics/graphics.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// (x, y, z, 1) x m divided by w.
Vec3 TransformDivided(const Vec3& v, const ZQ4::MATRIX& m) {
    const ZQ4::VECTOR4 r = ZQ4::Vec3Transform(ToVector3(v), m);
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

float TargetHeight() {
    const sGraphics* g = sGraphics::Instance();
    return static_cast<float>(g ? g->targetHeight : sGraphics::kTargetHeight);
}

// A missing task manager counts as not paused.
bool TaskManagerPaused() {
    const sTask* t = sTask::Instance();
    return t && t->globalPause != 0;
}

}  // namespace

// --- camera manager -------------------------------------------------------------------------

sCamera::sCamera() : screen_(MatrixOrthoScreen(kScreenWidth, kScreenHeight)) {
    // The manager registers itself as the singleton; cameras constructed later add themselves to
    // it from their constructor.
    instance_ = this;
}

sCamera::~sCamera() {
    // Kill is called on each listed camera; the list holds raw pointers and deletes none of them
    // itself.
    for (tCamera* c : cameras_) c->Kill();
    cameras_.clear();
    currentNumber_ = 0;
    current_ = nullptr;
    instance_ = nullptr;
}

void sCamera::Add(tCamera* camera, std::uint8_t number) {
    // Add serializes on the manager's mutex.
    std::lock_guard<std::mutex> lock(Mutex());
    // A camera is listed once: adding it again renumbers it.
    if (auto listed = std::find(cameras_.begin(), cameras_.end(), camera); listed != cameras_.end())
        cameras_.erase(listed);
    // Numbers are unique: a different camera already holding this number is killed and dropped, so
    // adding a second camera as number 3 retires the first.
    auto same = std::find_if(cameras_.begin(), cameras_.end(), [&](const tCamera* c) { return c->number == number; });
    bool wasCurrent = false;
    if (same != cameras_.end()) {
        (*same)->Kill();
        wasCurrent = current_ == *same;
        cameras_.erase(same);
    }
    camera->number = number;
    // The list keeps insertion order, which decides which camera Find returns first when several
    // match.
    cameras_.push_back(camera);
    // The replaced camera may be deleted by its owner: its successor takes its place as current.
    if (wasCurrent) current_ = camera;
}

void sCamera::Remove(tCamera* camera) {
    auto it = std::find(cameras_.begin(), cameras_.end(), camera);
    // A camera that is not listed is ignored.
    if (it == cameras_.end()) return;
    camera->Kill();
    cameras_.erase(it);
    if (cameras_.empty()) {
        currentNumber_ = 0;
        current_ = nullptr;
        return;
    }
    // If the removed camera held the current number or was current, the front of the list takes
    // over.
    if (currentNumber_ == camera->number) currentNumber_ = cameras_.front()->number;
    if (current_ == camera) current_ = cameras_.front();
}

tCamera* sCamera::Find(std::uint32_t mask) const {
    for (tCamera* c : cameras_) {
        // Mask 0 selects the camera whose number equals the low byte of the current number;
        // otherwise bit number % 32 of the mask must be set, e.g. mask 0x22 matches cameras 1, 5
        // and 33.
        const bool match = mask == 0 ? c->number == static_cast<std::uint8_t>(currentNumber_)
                                     : (mask >> (c->number % 32) & 1u) != 0;
        if (match) return c;
    }
    return nullptr;
}

ZQ4::MATRIX sCamera::GetMatrix(bool screen) {
    if (screen) {
        // The screen matrix is rebuilt lazily, only after the screen size was marked stale.
        if (screenStale_) {
            screen_ = MatrixOrthoScreen(screenWidth, screenHeight);
            screenStale_ = 0;
        }
        return screen_;
    }
    // With no current camera the world matrix is the identity.
    return current_ ? current_->ViewProjection() : ZQ4::MATRIX::Identity();
}

void sCamera::ResetScreen() {
    inputBlocked = 0;
    // The stale flag is cleared first and set again only when the size really changes back to the
    // defaults.
    screenStale_ = 0;
    if (screenWidth != kScreenWidth || screenHeight != kScreenHeight) {
        screenWidth = kScreenWidth;
        screenHeight = kScreenHeight;
        screenStale_ = 1;
    }
}

void sCamera::SetCurrent(tCamera* camera) {
    current_ = camera;
    // A null camera clears the current pointer but keeps the current number, so Find(0) still
    // finds that number.
    if (camera) currentNumber_ = camera->number;
}

// --- camera ---------------------------------------------------------------------------------

tCamera::tCamera() : pixelScale(static_cast<float>(kScreenHeight) / TargetHeight()) {
    // Strength starts at 1 so the shake amplitude applies unscaled.
    shakeStrength.current = 1.0f;
    distanceRange.rule = kRangeFree;
    // The live placement is copied from the defaults and the matrices and frustum are built before
    // the camera is registered.
    Reset();
    UpdateMatrices();
    if (sCamera* manager = sCamera::Instance()) manager->Add(this, number);
}

tCamera::~tCamera() {
    if (sCamera* manager = sCamera::Instance()) manager->Remove(this);
}

void tCamera::Update() {
    const float s = static_cast<float>(kScreenHeight) / TargetHeight();
    // When the target height changed, the viewport is scaled by the ratio of scales: with a scale
    // going from 1.0 to 1.5 a 100-pixel-wide viewport becomes 150; the casts truncate.
    if (std::fabs(pixelScale - s) >= kZero) {
        const float r = s / pixelScale;
        viewport_.x = static_cast<std::int16_t>(static_cast<float>(viewport_.x) * r);
        viewport_.y = static_cast<std::int16_t>(static_cast<float>(viewport_.y) * r);
        viewport_.width = static_cast<std::uint16_t>(static_cast<float>(viewport_.width) * r);
        viewport_.height = static_cast<std::uint16_t>(static_cast<float>(viewport_.height) * r);
    }
    // The input-taken flag is cleared on each update before any input handler runs.
    flags_ &= ~kCameraInputTaken;
    pixelScale = s;
    const bool paused = TaskManagerPaused();
    // Free-camera input wins even while paused; ControlHook runs only when not paused.
    if (flags_ & kCameraFreeCamera) {
        ApplyFreeCameraInput(*this);
    } else if (!paused) {
        ControlHook();
    } else if (flags_ & kCameraFreeWhilePaused) {
        ApplyFreeCameraInput(*this);
    }
    // Motion and shake freeze during a pause, but the matrices are still rebuilt.
    if (!paused) {
        MotionHook();
        Shake(step);
    }
    UpdateMatrices();
}

void tCamera::Draw() {
    DebugFreeCamera(*this);
}

void tCamera::Shake(float t) {
    // Strength eases before the offset is computed, while the amplitude eases after it, so this
    // frame's offset uses the amplitude and elapsed time from before their update.
    shakeStrength.update(t);
    if (shakeAmplitude.mode == kEasingStopped) {
        shakeOffset = {};
        return;
    }
    const Vec3 d = GetViewDirection();
    const Vec3 u = GetUp();
    const Vec3 side = Vec3Normalize(Vec3Cross(u, d));
    const float e = shakeAmplitude.elapsed;
    const Vec3 a = shakeAmplitude.current;
    const float k = shakeStrength.current;
    // Three sine waves at 77, 69 and 73 degrees per unit of elapsed time drive the side, up and
    // view axes; the different rates keep the axes out of phase.
    shakeOffset = side * (std::sin(e * 77.0f * kCameraDegreesToRadians) * a.x * k) +
                  u * (std::sin(e * 69.0f * kCameraDegreesToRadians) * a.y * k) +
                  d * (std::sin(e * 73.0f * kCameraDegreesToRadians) * a.z * k);
    shakeAmplitude.update(t);
}

void tCamera::Reset() {
    // Only values are restored here; the matrices follow on the next UpdateMatrices.
    eye = defaultEye;
    target = defaultTarget;
    fov = defaultFov;
    twist = defaultTwist;
    shakeAmplitude.current = {};
    shakeAmplitude.mode = kEasingStopped;
    shakeStrength.mode = kEasingStopped;
    shakeStrength.current = 1.0f;
}

void tCamera::SetPlacement(const Vec3& newEye, const Vec3& newTarget, float newFov, float newTwist) {
    // Only the defaults change; the live placement takes them at the next Reset.
    defaultEye = newEye;
    defaultTarget = newTarget;
    defaultFov = newFov;
    defaultTwist = newTwist;
}

void tCamera::UpdateMatrices() {
    BuildView();
    cameraMatrix_ = ZQ4::MatrixInverse(view_);
    const float f = fov * kCameraDegreesToRadians * 0.5f;
    // yScale is the cotangent of half the field of view: a 90-degree fov gives f = 45 degrees and
    // yScale = 1, and xScale = 1 / aspect.
    const float yScale = std::cos(f) / std::sin(f);
    const float xScale = yScale / aspect;
    // With near 1 and far 101, q = 1.01, so view depth 1 maps to 0 and depth 101 maps to
    // q*(101-1)/101 = 1 after the divide by w.
    const float q = farPlane / (farPlane - nearPlane);
    projection_ = {{{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, q, 1}, {0, 0, -q * nearPlane, 0}}};
    RebuildCaches();
}

void tCamera::BuildView() {
    // Eye and target shift by the same offset, so the view direction and the up vector are
    // unchanged by shaking.
    const Vec3 e = eye + shakeOffset;
    const Vec3 t = target + shakeOffset;
    view_ = MatrixLookTo(e, t - e, GetUp());
}

void tCamera::SetViewProjection(const ZQ4::MATRIX& view, const ZQ4::MATRIX& projection) {
    // Matrices set directly last only until the next Update, whose UpdateMatrices rebuilds them
    // from eye, target and fov.
    view_ = view;
    cameraMatrix_ = ZQ4::MatrixInverse(view);
    projection_ = projection;
    RebuildCaches();
}

void tCamera::SetViewport(const cViewport& viewport) {
    viewport_.x = viewport.x;
    viewport_.y = viewport.y;
    viewport_.width = viewport.width;
    viewport_.height = viewport.height;
    viewport_.minDepth = viewport.minDepth;
    viewport_.maxDepth = viewport.maxDepth;
    RebuildCaches();
}

void tCamera::SetFreeCameraFlags(std::uint32_t bits) {
    constexpr std::uint32_t kFree = kCameraFreeCamera | kCameraFreeWhilePaused | kCameraNoDragPan | kCameraInputTaken;
    // Only the four free-camera bits are replaced; the cache-valid bits survive.
    flags_ = (flags_ & ~kFree) | (bits & kFree);
}

void tCamera::RebuildCaches() {
    // The frustum's eight corners are the viewport corners unprojected at minimum and maximum
    // depth.
    viewProjection_ = ZQ4::MatrixMultiply(view_, projection_);
    const float x = viewport_.x, y = viewport_.y, w = viewport_.width, h = viewport_.height;
    const float n = viewport_.minDepth, f = viewport_.maxDepth;
    auto corner = [&](float sx, float sy, float depth) {
        return ScreenToWorld({sx, sy, depth}, x, y, w, h, n, f, projection_, view_);
    };
    const Vec3 f0 = corner(x, y, f), f1 = corner(x + w, y, f), f2 = corner(x, y + h, f), f3 = corner(x + w, y + h, f);
    const Vec3 n0 = corner(x, y, n), n1 = corner(x + w, y, n), n2 = corner(x, y + h, n), n3 = corner(x + w, y + h, n);
    // The winding of each point triple fixes which side is inside; TestSphere counts a negative
    // signed distance as outside.
    planes_[kPlaneTop] = PlaneFromPoints(n0, f1, f0);
    planes_[kPlaneBottom] = PlaneFromPoints(n2, f2, f3);
    planes_[kPlaneLeft] = PlaneFromPoints(n0, f0, f2);
    planes_[kPlaneRight] = PlaneFromPoints(n1, f3, f1);
    planes_[kPlaneFar] = PlaneFromPoints(f2, f0, f3);
    planes_[kPlaneNear] = PlaneFromPoints(n3, n0, n2);
    for (Plane& p : planes_) {
        const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        // Unit normals make the plane equation a distance in world units, which TestSphere
        // compares with the radius.
        p = {p.a / length, p.b / length, p.c / length, p.d / length};
    }
    flags_ |= kCameraPlanesValid | kCameraViewProjectionValid;
}

Vec3 tCamera::GetViewDirection() const {
    return Vec3DirectionTo(eye, target);
}

Vec3 tCamera::GetUp() const {
    const Vec3 d = GetViewDirection();
    Vec3 u;
    // Normally up is world Y with its component along the view direction removed; e.g. d = (0,0,1)
    // gives (0,1,0). Looking nearly straight up or down, world X is used instead, since the Y form
    // would divide by a length near zero.
    if (1.0f - std::fabs(d.y) < kZero) {
        const float l = std::sqrt(d.y * d.y + d.z * d.z);
        u = {l, -d.x * d.y / l, -d.x * d.z / l};
    } else {
        const float l = std::sqrt(d.x * d.x + d.z * d.z);
        u = {-d.y * d.x / l, l, -d.y * d.z / l};
    }
    // The twist rolls the up vector about the view direction.
    u = Vec3TransformNormal(u, MatrixRotationAxis(d, twist * kDegreesToRadians));
    return Vec3Normalize(u);
}

void tCamera::GetFrustumPlanes(Plane* top, Plane* bottom, Plane* left, Plane* right, Plane* farPlane,
                               Plane* nearPlane) const {
    Plane* outputs[kPlaneCount] = {top, bottom, left, right, farPlane, nearPlane};
    for (int i = 0; i < kPlaneCount; ++i)
        if (outputs[i]) *outputs[i] = planes_[i];
}

std::uint32_t tCamera::TestSphere(float radius, const Vec3& centre) const {
    // Plane order top, bottom, left, right, far, near; bits right 1, left 2, top 4, bottom 8,
    // near 16, far 32.
    constexpr std::uint32_t kBits[kPlaneCount] = {4, 8, 2, 1, 32, 16};
    std::uint32_t bits = 0;
    for (int i = 0; i < kPlaneCount; ++i) {
        const Plane& p = planes_[i];
        // A set bit means the sphere lies wholly behind that plane; 0 means it touches or lies
        // inside every plane.
        if (p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d < -radius) bits |= kBits[i];
    }
    return bits;
}

// --- free functions -------------------------------------------------------------------------

ZQ4::MATRIX MatrixFromDirection(int axis, const Vec3& d) {
    ZQ4::MATRIX m = ZQ4::MATRIX::Identity();
    // An axis outside 0..2 yields the identity.
    if (axis < 0 || axis > 2) return m;
    const Vec3 n = Vec3Normalize(d);
    // The reference switches to X when the direction is near Y, so the cross product does not
    // vanish.
    const Vec3 ref = std::fabs(n.y) > 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 a = Vec3Normalize(Vec3Cross(d, ref));
    const Vec3 c = Vec3Normalize(Vec3Cross(a, d));
    // The axis picks the row that holds the direction: 0 puts it in row 0, 1 in row 1, 2 in row 2,
    // with the other two perpendicular axes rotated through the remaining rows.
    const Vec3 rows[3][3] = {{d, c, a}, {a, d, c}, {c, a, d}};
    for (int r = 0; r < 3; ++r) {
        const Vec3& v = rows[axis][r];
        m.m[r][0] = v.x;
        m.m[r][1] = v.y;
        m.m[r][2] = v.z;
    }
    return m;
}

ZQ4::MATRIX MatrixOrthoScreen(float width, float height) {
    // Pixel (0,0) maps to clip (-1,1) and (width,height) to (1,-1), so y grows downward; with
    // width 1280, x = 1280 gives 2 - 1 = 1.
    return {{{2.0f / width, 0, 0, 0}, {0, -2.0f / height, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}}};
}

ZQ4::MATRIX MatrixLookTo(const Vec3& eye, const Vec3& direction, const Vec3& up) {
    const Vec3 z = Vec3Normalize(direction);
    const Vec3 x = Vec3Normalize(Vec3Cross(up, z));
    const Vec3 y = Vec3Cross(z, x);
    // The basis vectors fill the columns and the last row holds the negated dot products, which
    // moves the eye to the origin.
    return {{{x.x, y.x, z.x, 0}, {x.y, y.y, z.y, 0}, {x.z, y.z, z.z, 0}, {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1}}};
}

Vec3 Vec3Project(const Vec3& v, float x, float y, float width, float height, float minDepth, float maxDepth,
                 const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view, const ZQ4::MATRIX& world) {
    const ZQ4::MATRIX t = ZQ4::MatrixMultiply(ZQ4::MatrixMultiply(world, view), projection);
    const Vec3 r = TransformDivided(v, t);
    // Device coordinates are mapped onto the viewport with y flipped: with width 800 at x 0, r.x =
    // 0 lands at 400.
    return {r.x * width / 2 + x + width / 2, -r.y * height / 2 + y + height / 2, r.z * (maxDepth - minDepth) + minDepth};
}

Vec3 Vec3Unproject(const Vec3& s, float x, float y, float width, float height, float minDepth, float maxDepth,
                   const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view, const ZQ4::MATRIX& world) {
    // This inverts the viewport mapping of Vec3Project and then the combined matrix.
    const Vec3 q = {(s.x - x) * 2 / width - 1, -(s.y - y) * 2 / height + 1, (s.z - minDepth) / (maxDepth - minDepth)};
    const ZQ4::MATRIX t = ZQ4::MatrixMultiply(ZQ4::MatrixMultiply(world, view), projection);
    return TransformDivided(q, MatrixInverse4(t));
}

Vec3 WorldToScreen(const Vec3& v, float width, float height, const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view) {
    // The viewport here is the whole target at the origin with depth 0..1.
    return Vec3Project(v, 0, 0, width, height, 0, 1, projection, view, ZQ4::MATRIX::Identity());
}

Vec3 ScreenToWorld(const Vec3& s, float x, float y, float width, float height, float minDepth, float maxDepth,
                   const ZQ4::MATRIX& projection, const ZQ4::MATRIX& view) {
    return Vec3Unproject(s, x, y, width, height, minDepth, maxDepth, projection, view, ZQ4::MATRIX::Identity());
}

ZQ4::MATRIX MatrixInverse4(const ZQ4::MATRIX& m) {
    return ZQ4::MatrixInverse(m);
}

Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    // The normal comes from the cross product of the two edges from p1, and d is set so that p1
    // lies on the plane.
    const Vec3 n = Vec3Normalize(Vec3Cross(p1 - p2, p1 - p3));
    return {n.x, n.y, n.z, -Dot(n, p1)};
}

}  // namespace Kv
