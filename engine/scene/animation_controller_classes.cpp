// Script classes of the 2D animation controllers.
#include "engine/scene/animation_controller_classes.h"

#include <cstdint>

#include "app/core/value_classes.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/animation_controller_trail.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/command_slot.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

template <class T>
using ControllerClass = Sqrat::Class<T, Sqrat::SharedPoolAllocator<T>>;

// "SetWorldTransform": a "Matrix" or a "D3DMatrix" (the same 16 floats).
template <class T>
SQInteger SetWorldTransformEntry(HSQUIRRELVM v) {
    T& self = Sqrat::detail::GetThis<T>(v);
    const ZQ4::MATRIX* m = Sqrat::GetInstance<SqMatrix>(v, 2);
    if (m == nullptr) m = Sqrat::GetInstance<ZQ4::MATRIX>(v, 2);
    if (m == nullptr) Sqrat::detail::ThrowInstanceError(v, 2, &Sqrat::detail::TypeOf<SqMatrix>());
    self.SetWorldTransform(*m);
    return 0;
}

// "Init" ... "SetKeyFrame".
template <class T>
void BindCommonFunctions(ControllerClass<T>& c) {
    c.Func("Init", [](T& self, std::shared_ptr<AnimationSet2D> set) { self.Init(std::move(set)); })
        .Func("ConnectRenderSlot", [](T& self, Renderer::CommandSlot* slot,
                                      std::int32_t order) { self.ConnectRenderSlot(slot, order); })
        .Func("DisconnectRenderSlot", [](T& self) { self.DisconnectRenderSlot(); })
        .Func("Update", [](T& self) { self.Update(); })
        .SquirrelFunc("SetWorldTransform", &SetWorldTransformEntry<T>, 2)
        .Func("SetMotion",
              [](T& self, std::int32_t id, std::int32_t take) { return self.SetMotion(id, take); })
        .Func("SetTake", [](T& self, std::int32_t take) { return self.SetTake(take); })
        .Func("SetKeyFrame", [](T& self, std::int32_t k) { return self.SetKeyFrame(k); });
}

// "frame_total" ... "keyFrame".
template <class T>
void BindCommonProperties(ControllerClass<T>& c) {
    c.Prop("frame_total", [](T& self) { return static_cast<std::int32_t>(self.GetFrameTotal()); })
        .Prop(
            "frame", [](T& self) { return self.GetFrame(); },
            [](T& self, std::int32_t f) { self.SetFrame(f); })
        .Prop(
            "speed", [](T& self) { return self.GetSpeed(); },
            [](T& self, std::int32_t s) { self.SetSpeed(s); })
        .Prop(
            "red", [](T& self) { return self.GetRed(); }, [](T& self, float v) { self.SetRed(v); })
        .Prop(
            "green", [](T& self) { return self.GetGreen(); }, [](T& self, float v) { self.SetGreen(v); })
        .Prop(
            "blue", [](T& self) { return self.GetBlue(); }, [](T& self, float v) { self.SetBlue(v); })
        .Prop(
            "alpha", [](T& self) { return self.GetAlpha(); }, [](T& self, float v) { self.SetAlpha(v); })
        .Prop(
            "filter", [](T& self) { return static_cast<std::int32_t>(self.GetFilter()); },
            [](T& self, std::int32_t f) { self.SetFilter(static_cast<std::uint8_t>(f)); })
        .Var("motion", &AnimationControllerBase::motion)
        .Var("keyTake", &AnimationControllerBase::keyTake)
        .Var("keyFrame", &AnimationControllerBase::keyFrame);
}

template <class T>
void BindCommon(ControllerClass<T>& c) {
    BindCommonFunctions(c);
    BindCommonProperties(c);
}

// "vertex_red0" ... "vertex_alpha1": one byte of colour0 or colour1.
template <int Which, int Byte>
void BindVertexColour(ControllerClass<AnimationControllerDynamic>& c, const SQChar* name) {
    c.Prop(
        name,
        [](AnimationControllerDynamic& self) {
            return AnimationControllerDynamic::ColourByteToFloat(
                (Which == 0 ? self.colour0 : self.colour1)[Byte]);
        },
        [](AnimationControllerDynamic& self, float value) {
            (Which == 0 ? self.colour0 : self.colour1)[Byte] =
                AnimationControllerDynamic::FloatToColourByte(value);
        });
}

// "stencil" (write): the partner whose mask this controller tests; anything but a controller
// the partner can be taken from clears it.
void SetStencilPartner(AnimationControllerStencil& self, Sqrat::Object value) {
    HSQUIRRELVM v = value.GetVM();
    std::shared_ptr<AnimationControllerBase> partner;
    if (v != nullptr) {
        sq_pushobject(v, value.GetObject());
        partner = GetAnimationControllerOf(v, -1);
        sq_pop(v, 1);
    }
    self.SetPartner(partner);
}

}  // namespace

bool IsAnimationController2DInstance(HSQUIRRELVM v, SQInteger idx) {
    return sq_gettype(v, idx) == OT_INSTANCE && Sqrat::GetInstance<AnimationController2D>(v, idx) != nullptr;
}

std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return {};
    return Sqrat::GetSharedPtr<AnimationController2D>(v, idx);
}

void RegisterAnimationControllerTrail(Sqrat::Table& table) {
    ControllerClass<AnimationControllerTrail> c(table.GetVM(), "AnimationControllerTrail");
    BindCommon(c);
    c.Var("width", &AnimationControllerTrail::width).Var("length", &AnimationControllerTrail::length);
    table.Bind("AnimationControllerTrail", c);
}

void RegisterAnimationControllerDynamic(Sqrat::Table& table) {
    using D = AnimationControllerDynamic;
    ControllerClass<D> c(table.GetVM(), "AnimationControllerTrim");
    BindCommon(c);
    c.Var("left", &D::left)
        .Var("top", &D::top)
        .Var("width", &D::width)
        .Var("height", &D::height)
        .Var("center_x", &D::shape0)
        .Var("center_y", &D::shape1)
        .Var("radius0", &D::shape0)
        .Var("radius1", &D::shape1)
        .Var("length", &D::length);
    BindVertexColour<0, 0>(c, "vertex_red0");
    BindVertexColour<0, 1>(c, "vertex_green0");
    BindVertexColour<0, 2>(c, "vertex_blue0");
    BindVertexColour<0, 3>(c, "vertex_alpha0");
    BindVertexColour<1, 0>(c, "vertex_red1");
    BindVertexColour<1, 1>(c, "vertex_green1");
    BindVertexColour<1, 2>(c, "vertex_blue1");
    BindVertexColour<1, 3>(c, "vertex_alpha1");
    table.Bind("AnimationControllerTrim", c);
    table.Bind("AnimationControllerDynamic", c);
}

void RegisterAnimationControllerStencil(Sqrat::Table& table) {
    using S = AnimationControllerStencil;
    ControllerClass<S> c(table.GetVM(), "AnimationControllerStencil");
    BindCommonFunctions(c);
    c.Prop(
        "stencil", [](S&) { return Sqrat::Object(); }, &SetStencilPartner);
    BindCommonProperties(c);
    c.Var("is_write", &S::isWrite).Var("is_equal", &S::isEqual);
    table.Bind("AnimationControllerStencil", c);
}

void RegisterAnimationController2D(Sqrat::Table& table) {
    ControllerClass<AnimationController2D> c(table.GetVM(), "AnimationController2D");
    BindCommon(c);
    table.Bind("AnimationController2D", c);
}

void RegisterAnimationControllerClasses(Sqrat::Table& table) {
    RegisterAnimationControllerTrail(table);
    RegisterAnimationControllerDynamic(table);
    RegisterAnimationControllerStencil(table);
    RegisterAnimationController2D(table);
}

void InstallAnimationControllers() {
    SetActorClassRegistration(ActorClassStep::ControllerTrail, RegisterAnimationControllerTrail);
    SetActorClassRegistration(ActorClassStep::ControllerTrimDynamic, RegisterAnimationControllerDynamic);
    SetActorClassRegistration(ActorClassStep::ControllerStencil, RegisterAnimationControllerStencil);
    SetActorClassRegistration(ActorClassStep::Controller2D, RegisterAnimationController2D);
}

}  // namespace Varnok
