/*
 * Implements ActGraphics' device calls: render target size, texture creation and a back buffer
 * copy. Each method turns a missing device or a failed call into a neutral result (-1, -1, a null
 * texture, or no copy) rather than an error.
 */
#include "app/main/services.h"

#include <algorithm>

namespace qavrin {

// A failed GetRenderTarget, a null surface and a failed GetDesc all return {-1, -1}, so callers
// must read negative sizes as unknown.
std::pair<int, int> ActGraphics::GetRenderTargetSize() const {
    std::shared_ptr<gfx::Surface> target;
    if (!device_ || gfx::Failed(device_->GetRenderTarget(0, &target)) || !target) return {-1, -1};
    gfx::D3DSURFACE_DESC desc{};
    if (gfx::Failed(target->GetDesc(&desc))) return {-1, -1};
    return {static_cast<int>(desc.Width), static_cast<int>(desc.Height)};
}

std::shared_ptr<gfx::Texture> ActGraphics::CreateTexture(int width, int height, gfx::D3DFORMAT format,
                                                         std::uint32_t usage, int levels, gfx::D3DPOOL pool) const {
    // Non-positive sizes and negative levels are refused here, before the casts to uint32 would
    // wrap them into huge values; levels 0 passes through.
    if (!device_ || width <= 0 || height <= 0 || levels < 0) return nullptr;
    std::shared_ptr<gfx::Texture> texture;
    if (gfx::Failed(device_->CreateTexture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                           static_cast<std::uint32_t>(levels), usage, format, pool, &texture)))
        return nullptr;
    return texture;
}

void ActGraphics::CopyBackBuffer(const std::shared_ptr<gfx::Texture>& texture) const {
    if (!device_ || !texture) return;
    std::shared_ptr<gfx::Surface> back;
    std::shared_ptr<gfx::Surface> level;
    if (gfx::Failed(device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return;
    if (gfx::Failed(texture->GetSurfaceLevel(0, &level)) || !level) return;
    gfx::D3DSURFACE_DESC a{}, b{};
    back->GetDesc(&a);
    level->GetDesc(&b);
    // Copies only the overlap of the two surfaces, unscaled: a 1280 x 720 back buffer into a 1024
    // x 1024 texture copies the rect 0,0..1024,720 into the same place.
    const gfx::RECT rect{0, 0, static_cast<std::int32_t>(std::min(a.Width, b.Width)),
                         static_cast<std::int32_t>(std::min(a.Height, b.Height))};
    device_->StretchRect(back, &rect, level, &rect, gfx::D3DTEXF_NONE);
}

}  // namespace qavrin
