// Drawing rules shared by several effect kinds; see draw_rules.h.
#include "effects/kinds/draw_rules.h"

#include <algorithm>

#include "effects/core/effect_group.h"
#include "effects/kinds/kind_draw.h"

namespace Kv {

cRenderTiming::cRenderTiming(const Task& task) {
    // Only a priority below kPriorityLists indexes a list, so other tasks go untimed. The timer
    // lives as long as this object, that is, until the end of the Render that declares it.
    if (sTask* tasks = sTask::Instance(); tasks && task.priority < sTask::kPriorityLists)
        timer_ = std::make_unique<cScopedPerformance>(&tasks->TotInfo(task.priority).counters[3], 1);
}

Color TintColour(Color c, const cEftGroup* group, float fade) {
    if (group && group->HueShift() != 0) {
        Color hsv = c.toHSV();
        // The shift is added to byte 2 of the HSV form and wraps modulo 256 through the byte cast.
        hsv.setByte(2, static_cast<std::uint8_t>(hsv.byte(2) + group->HueShift()));
        c = hsv.fromHSV();
    }
    // Alpha is scaled by the fade factor; for example, alpha 200 at fade 0.5 becomes 100.
    c.setByte(3, ClampChannel(static_cast<float>(c.a()) * fade));
    return c;
}

const tCamera* CurrentCamera() {
    const sCamera* cameras = sCamera::Instance();
    return cameras ? cameras->Current() : nullptr;
}

const tCamera* MaskedCamera(std::uint32_t mask) {
    const sCamera* cameras = sCamera::Instance();
    if (!cameras) return nullptr;
    // When no camera matches the mask, this falls back to the current camera, which may itself be
    // null.
    if (const tCamera* found = cameras->Find(mask)) return found;
    return cameras->Current();
}

Vec3 ViewDirection() {
    const tCamera* camera = CurrentCamera();
    return camera ? Vec3DirectionTo(camera->eye, camera->target) : Vec3{0, 1, 0};
}

Vec3 ScreenPixel(const Vec3& world) {
    const tCamera* camera = CurrentCamera();
    if (!camera) return {};
    const cViewport& vp = camera->Viewport();
    return Vec3Project(world, vp.x, vp.y, vp.width, vp.height, vp.minDepth, vp.maxDepth, camera->Projection(),
                       camera->View(), ZQ4::MATRIX::Identity());
}

ScreenUV ScreenUVOf(const Vec3& world) {
    // Fixed divisors: the screen textures are made for the reference screen.
    ScreenUV uv{};
    PixelScreenUV(ScreenPixel(world), uv.u, uv.v);
    return uv;
}

ScreenUV LensUV(const ScreenUV& centre, const ScreenUV& own, float kU, float kV) {
    // With k = 1 the own coordinate comes back unchanged, k = 2 collapses it onto the centre, and
    // k = 0 doubles its distance from the centre.
    return {centre.u + (2.0f - kU) * (own.u - centre.u), centre.v + (2.0f - kV) * (own.v - centre.v)};
}

std::uint16_t* AllocIndices(std::uint32_t count) {
    // The allocation takes two bytes per 16-bit index.
    const Bramix::TemporaryAllocation a = Bramix::TemporaryAlloc(Bramix::ScratchArena(), count * 2);
    return reinterpret_cast<std::uint16_t*>(a.Pointer());
}

void DrawIndexed(const std::uint16_t* indices, std::uint32_t count, std::uint32_t kind) {
    // A null index list or a zero count draws nothing and leaves the bound indices alone.
    if (!indices || count == 0) return;
    Bramix::SetDrawIndices(indices);
    Bramix::DrawVertices(count, kind);
}

}  // namespace Kv
