// Small pieces the drawn kinds (ring, shine, discharge, spiral) share: stored easings over the
// life, vertex byte writers (colours as R, G, B, A), the hue shift, the current camera and its
// screen coordinates, and the draw-time counter of a task's priority list.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "effects/core/effect_group.h"
#include "effects/core/effect_manager.h"
#include "effects/core/effect_params.h"
#include "effects/core/performance.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/kinds/effect_task.h"
#include "effects/values/color.h"
#include "effects/values/easing.h"
#include "effects/values/vec3.h"

namespace Kv {

// Screen coordinates of the screen-copy kinds are fractions of this surface.
constexpr float kKindScreenWidth = 1920.0f, kKindScreenHeight = 1080.0f;

// The life's length: fade-in + hold + fade-out as a 16-bit sum (an endless hold counts as stored).
inline float LifeFrames(std::int16_t fadeIn, std::int16_t hold, std::int16_t fadeOut) {
    return static_cast<float>(static_cast<std::int16_t>(fadeIn + hold + fadeOut));
}
inline float LifeFrames(const tEftBase& t) {
    return LifeFrames(t.fadeIn, t.hold, t.fadeOut);
}

// The stored float easing at off (from, to, curve, strength) started over duration.
inline void StartFloat(cEasing<float>& e, const EffectParams& r, std::size_t off, float duration) {
    StartStoredEasing(e, r.F32(off), r.F32(off + 4), r.U8(off + 8), r.U8(off + 9), duration);
}

inline void PutFloats(std::uint8_t*& p, std::initializer_list<float> values) {
    for (float v : values) {
        std::memcpy(p, &v, 4);
        p += 4;
    }
}
inline void PutVec3(std::uint8_t*& p, const Vec3& v) {
    PutFloats(p, {v.x, v.y, v.z});
}
inline void PutColour(std::uint8_t*& p, Color c) {
    const std::uint8_t bytes[4] = {c.r(), c.g(), c.b(), c.a()};
    std::memcpy(p, bytes, 4);
    p += 4;
}

// The hue byte moved by steps (wrapping); nothing for 0.
inline Color ShiftHue(Color c, std::uint8_t steps) {
    if (steps == 0) return c;
    Color hsv = c.toHSV();
    hsv.setByte(2, static_cast<std::uint8_t>(hsv.byte(2) + steps));
    return hsv.fromHSV();
}

// Alpha times factor, limited to 0..255 and truncated.
inline Color FadedAlpha(Color c, float factor) {
    c.setByte(3, ClampChannel(static_cast<float>(c.a()) * factor));
    return c;
}

// The current camera (null without one); shared with the drawing rules (draw_rules.cpp).
const tCamera* CurrentCamera();

// The camera a group's mask selects: the lowest set bit's camera; the current camera for mask 0,
// under the effect manager's camera override, or when no listed camera matches.
inline const tCamera* MaskedCamera(const cEftGroup* group) {
    const sCamera* cameras = sCamera::Instance();
    if (!cameras) return nullptr;
    const std::uint32_t mask = group ? group->CameraMask() : 0;
    const sEffect* manager = sEffect::Instance();
    if (mask == 0 || (manager && manager->cameraOverride)) return cameras->Current();
    const tCamera* camera = cameras->Find(mask & (~mask + 1));
    return camera ? camera : cameras->Current();
}

// The unit vector from the current camera's eye towards its target; (0, 1, 0) without a camera or
// when the two coincide (draw_rules.cpp).
Vec3 ViewDirection();

// The pixel position of p with the current camera ((0, 0) without one).
inline Vec3 PixelOf(const Vec3& p) {
    const tCamera* camera = CurrentCamera();
    if (!camera) return {};
    return WorldToScreen(p, camera->Viewport().width, camera->Viewport().height, camera->Projection(), camera->View());
}

// Screen UV of a pixel position: pixel centres over the 1920 x 1080 surface.
inline void PixelScreenUV(const Vec3& pixel, float& u, float& v) {
    u = (pixel.x + 0.5f) / kKindScreenWidth;
    v = (pixel.y + 0.5f) / kKindScreenHeight;
}

// An index table shared by every task of a kind: built once with the effect manager, released
// with it, only read in between.
class SharedIndexTable {
public:
    void Build(const std::uint16_t* indices, std::size_t count) {
        buffer_ = Bramix::CreateImmutableBuffer(Bramix::kIndexData, indices, static_cast<std::uint32_t>(count * 2));
    }
    void Free() { buffer_.reset(); }
    // Null outside the effect manager's life.
    const std::uint16_t* Data() const {
        return buffer_ ? reinterpret_cast<const std::uint16_t*>(buffer_->Data()) : nullptr;
    }

private:
    std::shared_ptr<Bramix::CImmutableBuffer> buffer_;
};

// Counts the time of one draw into the task's priority list (nothing outside the lists).
inline std::unique_ptr<cScopedPerformance> TimeDraw(const Task& task) {
    if (sTask* tasks = sTask::Instance(); tasks && task.priority < sTask::kPriorityLists)
        return std::make_unique<cScopedPerformance>(&tasks->TotInfo(task.priority).counters[3], 1);
    return nullptr;
}

}  // namespace Kv
