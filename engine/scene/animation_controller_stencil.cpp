// Stencil masks of 2D controllers.
#include "engine/scene/animation_controller_stencil.h"

#include "framework/d3d9_device_context.h"

namespace Varnok {

namespace {

// The counter runs from 1 to 250 and never takes 0; it is shared by every stencil controller and
// is read and advanced only on the game thread.
constexpr std::uint8_t kFirstStencilReference = 1;
constexpr std::uint8_t kLastStencilReference = 250;
std::uint8_t g_stencilCounter = kFirstStencilReference;

}  // namespace

// Only reads the counter; only DrawMask advances it, after its draw, so repeated calls return the
// same value.
std::uint8_t NextStencilReference() {
    return g_stencilCounter;
}

void ResetStencilReference() {
    g_stencilCounter = kFirstStencilReference;
}

void AnimationControllerStencil::Draw() {
    ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    // Without a device nothing is drawn and the counter does not advance.
    if (ctx == nullptr || !ctx->GetDevice()) return;
    if (isWrite) {
        DrawMask();
        return;
    }
    // The weak pointer has expired when the partner is gone, and the controller then draws without
    // any stencil test.
    const std::shared_ptr<AnimationControllerBase> partner = GetPartner();
    if (partner) {
        DrawMasked(*partner);
    } else {
        AnimationController2D::Draw();
    }
}

void AnimationControllerStencil::DrawMask() {
    ZQ4::D3D9DeviceContext& ctx = *ZQ4::g_DeviceContext;
    gfx::Device& device = *ctx.GetDevice();
    // The value is kept on this controller so that a partner drawn later compares against exactly
    // what was written, even after the counter moves on.
    stencilReference = g_stencilCounter;
    // Transparent texels must not mark the mask: alpha test for the mask's draw only.
    const bool alphaTestWasOn = ctx.IsAlphaTestEnabled();
    device.SetRenderState(gfx::D3DRS_STENCILENABLE, 1);
    // ALWAYS with REPLACE writes the reference into every pixel the picture covers and the alpha
    // test passes.
    device.SetRenderState(gfx::D3DRS_STENCILFUNC, gfx::D3DCMP_ALWAYS);
    device.SetRenderState(gfx::D3DRS_STENCILREF, static_cast<std::uint32_t>(stencilReference));
    device.SetRenderState(gfx::D3DRS_STENCILPASS, gfx::D3DSTENCILOP_REPLACE);
    // The alpha state is touched only when it was off, so a caller's own alpha test stays as
    // found.
    if (!alphaTestWasOn) {
        ctx.SetAlphaTestEnable(true);
        device.SetRenderState(gfx::D3DRS_ALPHAFUNC, gfx::D3DCMP_GREATER);
    }
    AnimationController2D::Draw();
    if (!alphaTestWasOn) {
        ctx.SetAlphaTestEnable(false);
        device.SetRenderState(gfx::D3DRS_ALPHAFUNC, gfx::D3DCMP_GREATER);
    }
    device.SetRenderState(gfx::D3DRS_STENCILENABLE, 0);
    // Wraps back to the first value: after 250 comes 1, and after 5 comes 6.
    g_stencilCounter = g_stencilCounter >= kLastStencilReference
                           ? kFirstStencilReference
                           : static_cast<std::uint8_t>(g_stencilCounter + 1);
    ctx.ResetStateCache();
}

void AnimationControllerStencil::DrawMasked(const AnimationControllerBase& partner) {
    gfx::Device& device = *ZQ4::g_DeviceContext->GetDevice();
    device.SetRenderState(gfx::D3DRS_STENCILENABLE, 1);
    // EQUAL draws only inside the partner's mask and NOTEQUAL only outside it, comparing with the
    // value the partner stored in its most recent DrawMask.
    device.SetRenderState(gfx::D3DRS_STENCILFUNC, isEqual ? gfx::D3DCMP_EQUAL : gfx::D3DCMP_NOTEQUAL);
    device.SetRenderState(gfx::D3DRS_STENCILREF, static_cast<std::uint32_t>(partner.stencilReference));
    // KEEP leaves the mask unchanged, so several controllers can be masked by one writer.
    device.SetRenderState(gfx::D3DRS_STENCILPASS, gfx::D3DSTENCILOP_KEEP);
    AnimationController2D::Draw();
    device.SetRenderState(gfx::D3DRS_STENCILENABLE, 0);
}

}  // namespace Varnok
