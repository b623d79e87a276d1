// Script classes of the animation controllers.
#include "engine/scene/animation_controller_classes.h"

#include "engine/scene/actor2d.h"

#include <cstdint>
#include <string>

#include "app/core/value_classes.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/afterimage.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_3d.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/animation_controller_trail.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/animation_set3d.h"
#include "engine/scene/aura.h"
#include "engine/scene/command_slot.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Script instances hold their controller through a shared pointer from a pooled allocator, so
// scripts and actors share ownership.
template <class T>
using ControllerClass = Sqrat::Class<T, Sqrat::SharedPoolAllocator<T>>;

// "SetWorldTransform": a "Matrix" or a "D3DMatrix" (the same 16 floats).
template <class T>
SQInteger SetWorldTransformEntry(HSQUIRRELVM v) {
    // Index 1 is the instance and index 2 the matrix; the parameter count 2 given at registration
    // covers both.
    Sqrat::detail::GetThis<T>(v).SetWorldTransform(MatrixArgument(v, 2));
    return 0;
}

// "ConnectRenderSlot" ... "SetWorldTransform".
template <class T>
void BindSlotFunctions(ControllerClass<T>& c) {
    c.Func("ConnectRenderSlot", [](T& self, Renderer::CommandSlot* slot,
                                   std::int32_t order) { self.ConnectRenderSlot(slot, order); })
        .Func("DisconnectRenderSlot", [](T& self) { self.DisconnectRenderSlot(); })
        .Func("Update", [](T& self) { self.Update(); })
        .SquirrelFunc("SetWorldTransform", &SetWorldTransformEntry<T>, 2);
}

// "SetMotion" ... "SetKeyFrame".
template <class T>
void BindMotionFunctions(ControllerClass<T>& c) {
    // Each entry returns the controller's result, so scripts can see whether the motion, take or
    // key frame could be selected.
    c.Func("SetMotion", [](T& self, std::int32_t id, std::int32_t take) { return self.SetMotion(id, take); })
        .Func("SetTake", [](T& self, std::int32_t take) { return self.SetTake(take); })
        .Func("SetKeyFrame", [](T& self, std::int32_t k) { return self.SetKeyFrame(k); });
}

// "Init" ... "SetKeyFrame".
template <class T>
void BindCommonFunctions(ControllerClass<T>& c) {
    // Only the 2D classes get "Init"; the 3D class binds the slot and motion groups directly and
    // uses "SetAnimationSet" instead.
    c.Func("Init", [](T& self, std::shared_ptr<AnimationSet2D> set) { self.Init(std::move(set)); });
    BindSlotFunctions(c);
    BindMotionFunctions(c);
}

// "frame" ... "keyFrame".
template <class T>
void BindPlaybackProperties(ControllerClass<T>& c) {
    // The filter setter narrows the script integer to a byte, so 257 becomes 1; reading it widens
    // the byte back to an integer.
    c.Prop(
         "frame", [](T& self) { return self.GetFrame(); }, [](T& self, std::int32_t f) { self.SetFrame(f); })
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

// "frame_total" ... "keyFrame".
template <class T>
void BindCommonProperties(ControllerClass<T>& c) {
    // Bound with a getter only, so scripts can read "frame_total" but not write it.
    c.Prop("frame_total", [](T& self) { return static_cast<std::int32_t>(self.GetFrameTotal()); });
    BindPlaybackProperties(c);
}

template <class T>
void BindCommon(ControllerClass<T>& c) {
    // Functions are registered before properties, the order the header gives for every 2D class.
    BindCommonFunctions(c);
    BindCommonProperties(c);
}

// "vertex_red0" ... "vertex_alpha1": one byte of colour0 or colour1.
template <int Which, int Byte>
void BindVertexColour(ControllerClass<AnimationControllerDynamic>& c, const SQChar* name) {
    // Which and Byte are template arguments, so each of the eight names gets its own getter and
    // setter pair; Which 0 selects colour0. For example, byte 128 reads as about 0.502, and
    // writing 0.5 stores 127 because 127.5 is truncated.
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
    // GetAnimationControllerOf returns empty for null, numbers or any other non-controller value,
    // so those values pass an empty partner.
    self.SetPartner(GetAnimationControllerOf(value));
}

// The shared object of a T instance held by value; empty for anything else.
template <class T>
std::shared_ptr<T> SharedOf(const Sqrat::Object& value) {
    // A default object has no VM, and the function returns empty without touching any stack.
    HSQUIRRELVM v = value.GetVM();
    if (v == nullptr) return {};
    // Push, read at -1, then pop, so the VM stack is left as it was found.
    sq_pushobject(v, value.GetObject());
    std::shared_ptr<T> out = Sqrat::GetSharedPtr<T>(v, -1);
    sq_pop(v, 1);
    return out;
}

// "GetMeshNodeMatrix" and "GetTakeNodeMatrix" (node name, matrix out): a node that is not found
// leaves the matrix as it was.
SQInteger GetMeshNodeMatrixEntry(HSQUIRRELVM v) {
    // The output matrix is a reference into the script's own matrix instance, so the entry writes
    // the caller's object in place and returns no value.
    AnimationController3D& self = Sqrat::detail::GetThis<AnimationController3D>(v);
    const std::string name = Sqrat::Var<std::string>(v, 2).value;
    ZQ4::MATRIX& out = MatrixArgument(v, 3);
    // Mesh nodes give their world matrix, while take nodes below give their matrix field.
    if (const ZQ4::MeshPlayerNode* node = self.GetMeshPlayer().FindNode(name)) out = node->world;
    return 0;
}

SQInteger GetTakeNodeMatrixEntry(HSQUIRRELVM v) {
    AnimationController3D& self = Sqrat::detail::GetThis<AnimationController3D>(v);
    const std::string name = Sqrat::Var<std::string>(v, 2).value;
    ZQ4::MATRIX& out = MatrixArgument(v, 3);
    if (const ZQ4::TakePlayerNode* node = self.GetTakePlayer().FindNode(name)) out = node->matrix;
    return 0;
}

// The sort is a member-pointer template argument, so each sorting method gets its own entry
// function sharing this body.
template <void (ZQ4::MeshPlayer::*Sort)(const ZQ4::MATRIX&)>
SQInteger SortByMatrixEntry(HSQUIRRELVM v) {
    AnimationController3D& self = Sqrat::detail::GetThis<AnimationController3D>(v);
    (self.GetMeshPlayer().*Sort)(MatrixArgument(v, 2));
    return 0;
}

// "SetMaterialByName" (path, a 2D controller or null): false, with nothing changed, for any other
// value.
bool SetMaterialByName(AnimationController3D& self, const std::string& path, Sqrat::Object material) {
    std::shared_ptr<ZQ4::IMaterial> side;
    // A null script value leaves side empty and still reaches SetMaterialByName, which returns
    // true.
    if (material.GetType() != OT_NULL) {
        HSQUIRRELVM v = material.GetVM();
        sq_pushobject(v, material.GetObject());
        // The 2D controller pointer converts to a material pointer here, so any 2D controller
        // class instance can serve as a material.
        side = Get2DControllerInstance(v, -1);
        sq_pop(v, 1);
        // The pop comes before this return, so the stack stays balanced on the refused path too.
        if (!side) return false;
    }
    self.GetMeshPlayer().SetMaterialByName(path.c_str(), std::move(side));
    return true;
}

}  // namespace

ZQ4::MATRIX& MatrixArgument(HSQUIRRELVM v, SQInteger idx) {
    // "Matrix" (SqMatrix) is tried first, then "D3DMatrix" (ZQ4::MATRIX). Either way the reference
    // points at the instance's own storage.
    ZQ4::MATRIX* m = Sqrat::GetInstance<SqMatrix>(v, idx);
    if (m == nullptr) m = Sqrat::GetInstance<ZQ4::MATRIX>(v, idx);
    // The reported type is SqMatrix, the first kind accepted.
    if (m == nullptr) Sqrat::detail::ThrowInstanceError(v, idx, &Sqrat::detail::TypeOf<SqMatrix>());
    return *m;
}

bool IsAnimationController2DInstance(HSQUIRRELVM v, SQInteger idx) {
    // The type check runs first, so GetInstance is only asked about instances.
    return sq_gettype(v, idx) == OT_INSTANCE && Sqrat::GetInstance<AnimationController2D>(v, idx) != nullptr;
}

std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return {};
    // Only the "AnimationController2D" class matches here. Instances of the other controller
    // classes fall through to the actor test and come out empty.
    if (auto controller = Sqrat::GetSharedPtr<AnimationController2D>(v, idx)) return controller;
    // An "Actor2D" instance answers with its controller, of whatever kind; callers that need a 2D
    // controller check it.
    if (auto actor = Sqrat::GetSharedPtr<Actor2D>(v, idx)) return actor->GetController();
    return {};
}

// Same push, read and pop pattern as SharedOf, for callers that hold a Sqrat::Object.
std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(const Sqrat::Object& value) {
    HSQUIRRELVM v = value.GetVM();
    if (v == nullptr) return {};
    sq_pushobject(v, value.GetObject());
    std::shared_ptr<AnimationControllerBase> out = GetAnimationControllerOf(v, -1);
    sq_pop(v, 1);
    return out;
}

std::shared_ptr<AnimationController2D> GetAnimationController2DOf(const Sqrat::Object& value) {
    // An actor may carry a 3D controller, which has no key frames to show.
    return std::dynamic_pointer_cast<AnimationController2D>(GetAnimationControllerOf(value));
}

// Each class is tried in turn, and each result converts to the 2D base. A value that is not an
// instance, or is of none of these four classes, gives an empty pointer.
std::shared_ptr<AnimationController2D> Get2DControllerInstance(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return {};
    if (auto c = Sqrat::GetSharedPtr<AnimationController2D>(v, idx)) return c;
    if (auto c = Sqrat::GetSharedPtr<AnimationControllerStencil>(v, idx)) return c;
    if (auto c = Sqrat::GetSharedPtr<AnimationControllerDynamic>(v, idx)) return c;
    return Sqrat::GetSharedPtr<AnimationControllerTrail>(v, idx);
}

void RegisterAnimationControllerTrail(Sqrat::Table& table) {
    // A trail adds only "width" and "length" to the shared entries.
    ControllerClass<AnimationControllerTrail> c(table.GetVM(), "AnimationControllerTrail");
    BindCommon(c);
    c.Var("width", &AnimationControllerTrail::width).Var("length", &AnimationControllerTrail::length);
    table.Bind("AnimationControllerTrail", c);
}

void RegisterAnimationControllerDynamic(Sqrat::Table& table) {
    using D = AnimationControllerDynamic;
    // One class object is created under "AnimationControllerTrim" and bound under both names
    // below, so the two names make instances of the same class.
    ControllerClass<D> c(table.GetVM(), "AnimationControllerTrim");
    BindCommon(c);
    // "center_x" and "radius0" both bind shape0, and "center_y" and "radius1" both bind shape1.
    // Writing either name of a pair changes the same field.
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
    // The getter always returns an empty object, so reading "stencil" gives null; only writing it
    // has an effect.
    c.Prop(
        "stencil", [](S&) { return Sqrat::Object(); }, &SetStencilPartner);
    BindCommonProperties(c);
    // Bound after the common properties, so a stencil class's own variables follow "keyFrame".
    c.Var("is_write", &S::isWrite).Var("is_equal", &S::isEqual);
    table.Bind("AnimationControllerStencil", c);
}

void RegisterAnimationController2D(Sqrat::Table& table) {
    ControllerClass<AnimationController2D> c(table.GetVM(), "AnimationController2D");
    BindCommon(c);
    table.Bind("AnimationController2D", c);
}

void RegisterAnimationController3D(Sqrat::Table& table) {
    using C = AnimationController3D;
    // The set arrives as a plain object, so any script value is accepted here. SharedOf turns
    // anything but an "AnimationSet3D" into an empty pointer.
    ControllerClass<C> c(table.GetVM(), "AnimationController3D");
    // Anything but a set is refused (false), leaving the held set.
    c.Func("SetAnimationSet",
           [](C& self, Sqrat::Object set) { return self.SetAnimationSet(SharedOf<AnimationSet3D>(set)); });
    BindSlotFunctions(c);
    // The counts 3 and 2 include the instance, so the matrix entries take a name and a matrix, and
    // the sorts take a matrix.
    c.SquirrelFunc("GetMeshNodeMatrix", &GetMeshNodeMatrixEntry, 3)
        .SquirrelFunc("GetTakeNodeMatrix", &GetTakeNodeMatrixEntry, 3)
        .Func("SortVertexNodeByName", [](C& self) { self.GetMeshPlayer().SortVertexNodeByName(); })
        .SquirrelFunc("SortVertexNodeByMatrix", &SortByMatrixEntry<&ZQ4::MeshPlayer::SortVertexNodeByMatrix>,
                      2)
        .SquirrelFunc("SortVertexNodeByMatrixAndName",
                      &SortByMatrixEntry<&ZQ4::MeshPlayer::SortVertexNodeByMatrixAndName>, 2)
        .Func("SetMaterialByName", &SetMaterialByName);
    BindMotionFunctions(c);
    BindPlaybackProperties(c);
    table.Bind("AnimationController3D", c);
}

// The 3D class is not registered here; InstallAnimationControllers gives it its own step.
void RegisterAnimationControllerClasses(Sqrat::Table& table) {
    RegisterAnimationControllerTrail(table);
    RegisterAnimationControllerDynamic(table);
    RegisterAnimationControllerStencil(table);
    RegisterAnimationController2D(table);
}

// Each call stores a registration function at its step. The registrations run later, when
// RegisterActorClasses walks the steps, not during this call.
void InstallAnimationControllers() {
    SetActorClassRegistration(ActorClassStep::ControllerTrail, RegisterAnimationControllerTrail);
    SetActorClassRegistration(ActorClassStep::ControllerTrimDynamic, RegisterAnimationControllerDynamic);
    SetActorClassRegistration(ActorClassStep::ControllerStencil, RegisterAnimationControllerStencil);
    SetActorClassRegistration(ActorClassStep::Controller2D, RegisterAnimationController2D);
    SetActorClassRegistration(ActorClassStep::Controller3D, RegisterAnimationController3D);
    SetActorClassRegistration(ActorClassStep::Afterimage, RegisterAfterimage);
    SetActorClassRegistration(ActorClassStep::Aura, RegisterAura);
}

}  // namespace Varnok
