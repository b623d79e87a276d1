// The aura: its cycle, its draw and its script class.
#include "engine/scene/aura.h"

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/layer_kinds.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

Aura::~Aura() {
    // The slot must never call an aura that is going away.
    connection_.disconnect();
}

// A null controller returns before any field changes, so the previous controller, set, count, step
// and speed all stay.
void Aura::Init(const std::shared_ptr<AnimationController2D>& controller, std::int32_t count,
                std::int32_t step, std::int32_t speed) {
    if (!controller) return;
    controller_ = controller;
    set_ = controller->GetAnimationSet();
    count_ = count;
    // The clamp keeps Update's modulo and Draw's stride away from zero.
    step_ = step >= 1 ? step : 1;
    speed_ = speed;
}

void Aura::Update() {
    // A true modulo: a speed larger than the step must not carry the phase out of the cycle.
    const std::int64_t p = (std::int64_t{phase_} - speed_) % step_;
    phase_ = static_cast<std::int32_t>(p < 0 ? p + step_ : p);
}

void Aura::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    // Disconnecting first keeps one draw per render step; a null slot leaves the aura
    // disconnected.
    connection_.disconnect();
    // The destructor disconnects first of all, so the raw this never dangles.
    if (slot != nullptr) connection_ = slot->Connect(order, [this] { Draw(); });
}

void Aura::Draw() {
    // This also keeps perCopy below from dividing by zero.
    if (count_ <= 0) return;
    // The controller is locked on every draw because the aura does not own it.
    const std::shared_ptr<AnimationController2D> controller = controller_.lock();
    if (!controller) return;
    const KeyFrame2D* frame = controller->GetKeyFrame();
    if (frame == nullptr) return;
    const ZQ4::MATRIX world = *controller->GetWorldTransform();

    // Every copy shows the same composition: compose once, display per copy.
    for (std::uint8_t l = 0; l < frame->layerCount; ++l) {
        IAnimationLayer* layer = frame->layers[l];
        // Composite layers are composed once here, and each copy then only displays that
        // composition.
        if (layer != nullptr && layer->Kind() == kCompositeSpriteLayer)
            static_cast<CompositeSpriteLayerData*>(layer)->Get().Compose();
    }
    // The blend mode is set only when a device context with a device exists.
    if (ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get(); ctx != nullptr && ctx->GetDevice())
        ctx->SetBlendMode(blend);

    const float perCopy = 1.0f / static_cast<float>(count_);
    // The index is 64-bit so that adding step near count cannot overflow. With count 8, step 3 and
    // phase 1 the copies are 1, 4 and 7.
    for (std::int64_t i = phase_; i < count_; i += step_) {
        const float position = static_cast<float>(i);
        // For copy 4 of 8 with scale 2: alpha becomes 0.5 x alpha and s = 2 - 1 x 0.5 = 1.5.
        const ZQ4::VECTOR4 colour{red, green, blue, position * alpha * perCopy};
        const float s = scale - (scale - 1.0f) * position * perCopy;
        // The scaling comes before world, so each copy scales in the controller's local space,
        // about its origin.
        const ZQ4::MATRIX m = ZQ4::MatrixScaling(s, s, s) * world;
        for (std::uint8_t l = 0; l < frame->layerCount; ++l) {
            IAnimationLayer* layer = frame->layers[l];
            if (layer == nullptr) continue;
            if (layer->Kind() == kCompositeSpriteLayer)
                static_cast<CompositeSpriteLayerData*>(layer)->Get().Display(m, colour);
            else
                layer->Draw(m, colour);
        }
    }
}

void RegisterAura(Sqrat::Table& table) {
    Sqrat::Class<Aura, Sqrat::SharedPoolAllocator<Aura>> c(table.GetVM(), "Aura");
    c.Func("Init",
           [](Aura& self, Sqrat::Object target, std::int32_t count, std::int32_t step, std::int32_t speed) {
               // The target is resolved to a controller here; a null result is ignored by Init.
               self.Init(GetAnimationController2DOf(target), count, step, speed);
           })
        .Func("Update", [](Aura& self) { self.Update(); })
        .Func("ConnectRenderSlot", [](Aura& self, Renderer::CommandSlot* slot,
                                      std::int32_t order) { self.ConnectRenderSlot(slot, order); })
        .Var("red", &Aura::red)
        .Var("green", &Aura::green)
        .Var("blue", &Aura::blue)
        .Var("alpha", &Aura::alpha)
        .Var("scale", &Aura::scale)
        .Var("blend", &Aura::blend);
    table.Bind("Aura", c);
}

}  // namespace Varnok
