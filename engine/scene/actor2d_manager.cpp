/*
 * Implements the script factory behind "Actor2DManager". A create call on the script side passes
 * its position, direction, init function and init argument to CreateActor. CreateActor uses
 * NewActor to make the pooled actor, its script instance and its membership in the current group,
 * then fits a controller of the chosen kind and runs the actor's Init. LoadAnimationData loads the
 * 2D set and builds one global controller per source entry. It also points the set's first two
 * source functions at the first two of those controllers, which Update then advances. A group
 * given through "Init" affects only actors created after that call.
 */
#include "engine/scene/actor2d_manager.h"

#include <string>

#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/animation2d_property.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_3d.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/animation_controller_trail.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/animation_set3d.h"
#include "engine/scene/layer_kinds.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// A controller of class T on set, owned by actor, with a script instance sharing it.
template <class T, class Set>
std::shared_ptr<T> MakeController(Actor2D* owner, const std::shared_ptr<Set>& set) {
    return Sqrat::SharedPoolAllocator<T>::Make(owner, set);
}

// instance.anime = value.
void SetAnime(HSQUIRRELVM v, const Sqrat::Object& instance, const Sqrat::Object& value) {
    // The guard restores the stack top, so the instance still pushed after sq_set has taken the
    // key and value is popped on return.
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, instance.GetObject());
    sq_pushstring(v, "anime", -1);
    sq_pushobject(v, value.GetObject());
    sq_set(v, -3);
}

// A global animation as a composite sprite's mask: its current first layer's texture at the stage
// and (translation x, y, width, height) in v. Nothing when the controller is gone or its first
// layer is not a sprite layer with a source record.
void BindGlobalSource(const std::weak_ptr<AnimationController2D>& weak, std::uint32_t stage, ZQ4::VECTOR4& v) {
    // Locked on every call: the set can outlive the manager, and then this finds no controller and
    // leaves v and the stage as they were.
    const std::shared_ptr<AnimationController2D> c = weak.lock();
    if (c == nullptr) return;
    const KeyFrame2D* frame = c->GetKeyFrame();
    if (frame == nullptr || frame->layerCount == 0 || frame->layers[0] == nullptr) return;
    IAnimationLayer* layer = frame->layers[0];
    if (layer->Kind() != kSpriteLayer) return;
    const LayerSource* source = layer->GetSource();
    if (source == nullptr) return;
    // The texture stage is touched only when a device exists, but v is written either way; a
    // source without a texture binds an empty texture to the stage.
    ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    if (ctx != nullptr && ctx->GetDevice()) {
        std::shared_ptr<gfx::BaseTexture> texture;
        if (source->texture) texture = source->texture->GetTexture();
        ctx->SetTexture(stage, texture);
    }
    // Row 3 of the world matrix holds the translation: a controller at (12, 34) with a 64 by 32
    // source gives v = (12, 34, 64, 32).
    const ZQ4::MATRIX& m = *c->GetWorldTransform();
    v = ZQ4::VECTOR4{m.m[3][0], m.m[3][1], source->width, source->height};
}

template <class T>
Sqrat::Object InstanceOf(HSQUIRRELVM v, const std::shared_ptr<T>& object) {
    // The returned Object keeps its own reference to the pushed instance, so the guard can pop the
    // stack copy.
    Sqrat::detail::StackGuard guard(v);
    Sqrat::PushVar(v, object);
    return Sqrat::Object::FromStack(v, -1);
}

}  // namespace

Actor2DManager::Actor2DManager()
    : set2d_(std::make_shared<AnimationSet2D>()), set3d_(std::make_shared<AnimationSet3D>()) {}

// Once scripts no longer share the global controllers, the source functions left in a surviving
// set find them expired and do nothing.
Actor2DManager::~Actor2DManager() {
    group_.reset();
    set2d_.reset();
    set3d_.reset();
    for (auto& g : globals_) g.reset();
}

void Actor2DManager::Update() {
    // Entries whose motion could not be set are null and are skipped.
    for (const auto& g : globals_)
        if (g != nullptr) g->Update();
}

bool Actor2DManager::LoadAnimationData(const char* path, const char* palettePath) {
    // On a failed load the earlier global animations stay as they were.
    if (!set2d_->Load(path, palettePath)) return false;
    // All old global controllers are dropped here; each source entry gets a null slot that is
    // filled only when its motion sets.
    globals_.assign(set2d_->Sources().size(), nullptr);
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        auto c = std::make_shared<AnimationController2D>(nullptr, set2d_);
        // The motion the source list entry names (an absent entry names none).
        if (c->SetMotion(static_cast<std::int32_t>(set2d_->Sources()[i]), 0)) globals_[i] = std::move(c);
    }
    // The source functions hold the global animations weakly: the set may outlive the manager.
    SourceFunctionList& functions = set2d_->SourceFunctions();
    // Function 0 binds global 0 to texture stage 1 and writes v[0]. Function 1 also binds global 1
    // to stage 2 and writes v[1]; the number given with each function matches how many vectors it
    // writes.
    if (!globals_.empty() && globals_[0] != nullptr && !functions.empty()) {
        std::weak_ptr<AnimationController2D> first = globals_[0];
        functions[0] = SourceFunction{[first](ZQ4::VECTOR4* v) { BindGlobalSource(first, 1, v[0]); }, 1};
        // When global 1 is missing, function 1 keeps whatever the set loaded it with.
        if (globals_.size() > 1 && globals_[1] != nullptr && functions.size() > 1) {
            std::weak_ptr<AnimationController2D> second = globals_[1];
            functions[1] = SourceFunction{[first, second](ZQ4::VECTOR4* v) {
                                              BindGlobalSource(first, 1, v[0]);
                                              BindGlobalSource(second, 2, v[1]);
                                          },
                                          2};
        }
    }
    return true;
}

std::shared_ptr<AnimationController2D> Actor2DManager::GetGlobalAnimation(std::int32_t index) const {
    // Negative and past-the-end indices both give an empty pointer.
    if (index < 0 || static_cast<std::size_t>(index) >= globals_.size()) return {};
    return globals_[static_cast<std::size_t>(index)];
}

Sqrat::Object Actor2DManager::NewActor(HSQUIRRELVM v, std::shared_ptr<Actor2D>& actor) {
    actor = Sqrat::SharedPoolAllocator<Actor2D>::Make();
    // The script instance is made before the group sees the actor, so Add can take its reference
    // to that instance.
    const Sqrat::Object instance = InstanceOf(v, actor);
    actor->SetScriptObject(v, instance.GetObject());
    // Requires this manager to be owned by a shared_ptr; the pooled script class provides that.
    actor->SetManager(shared_from_this());
    // With no group set, the actor is updated by no group.
    if (group_ != nullptr) group_->Add(actor);
    return instance;
}

Sqrat::Object Actor2DManager::CreateActor(HSQUIRRELVM v, ActorKind kind, float x, float y, float direction,
                                          const Sqrat::Object& init, const Sqrat::Object& initArgument) {
    std::shared_ptr<Actor2D> actor;
    const Sqrat::Object instance = NewActor(v, actor);
    switch (kind) {
    case ActorKind::Controller2D:
        actor->SetController(std::make_shared<AnimationController2D>(actor.get(), set2d_));
        break;
    case ActorKind::Trail: {
        auto c = MakeController<AnimationControllerTrail>(actor.get(), set2d_);
        actor->SetController(c);
        SetAnime(v, instance, InstanceOf(v, c));
        break;
    }
    case ActorKind::Stencil: {
        auto c = MakeController<AnimationControllerStencil>(actor.get(), set2d_);
        actor->SetController(c);
        SetAnime(v, instance, InstanceOf(v, c));
        break;
    }
    case ActorKind::Dynamic: {
        auto c = MakeController<AnimationControllerDynamic>(actor.get(), set2d_);
        actor->SetController(c);
        SetAnime(v, instance, InstanceOf(v, c));
        break;
    }
    case ActorKind::Controller3D:
        actor->SetController(std::make_shared<AnimationController3D>(actor.get(), set3d_));
        break;
    }
    // Init runs after the controller and any "anime" member are in place; an error here leaves the
    // actor already in the group.
    actor->Init(x, y, direction, init, initArgument);
    return instance;
}

Sqrat::Object Actor2DManager::CreateAnimationController2D(HSQUIRRELVM v) {
    std::shared_ptr<Actor2D> actor;
    const Sqrat::Object instance = NewActor(v, actor);
    // Unlike the Controller2D kind of CreateActor, this controller is made through the pool so
    // that it can also be a script instance.
    auto c = MakeController<AnimationController2D>(actor.get(), set2d_);
    actor->SetController(c);
    SetAnime(v, instance, InstanceOf(v, c));
    return instance;
}

namespace {

template <ActorKind Kind>
SQInteger CreateEntry(HSQUIRRELVM v) {
    Actor2DManager& self = Sqrat::detail::GetThis<Actor2DManager>(v);
    // Stack slot 1 is the manager; slots 2 to 6 hold x, y, direction, the init function and its
    // argument, matching the parameter count 6 in the registration.
    const float x = Sqrat::Var<float>(v, 2).value;
    const float y = Sqrat::Var<float>(v, 3).value;
    const float direction = Sqrat::Var<float>(v, 4).value;
    const Sqrat::Object made = self.CreateActor(v, Kind, x, y, direction, Sqrat::Object::FromStack(v, 5),
                                                Sqrat::Object::FromStack(v, 6));
    sq_pushobject(v, made.GetObject());
    return 1;
}

// "Init": an "Actor2DGroup" instance becomes the group; anything else clears it.
SQInteger InitEntry(HSQUIRRELVM v) {
    Actor2DManager& self = Sqrat::detail::GetThis<Actor2DManager>(v);
    self.SetGroup(sq_gettype(v, 2) == OT_INSTANCE ? Sqrat::GetSharedPtr<Actor2DGroup>(v, 2) : nullptr);
    return 0;
}

// "LoadAnimationData": a palette that is not a string means none.
SQInteger LoadAnimationDataEntry(HSQUIRRELVM v) {
    Actor2DManager& self = Sqrat::detail::GetThis<Actor2DManager>(v);
    const std::string path = Sqrat::Var<std::string>(v, 2).value;
    std::string palette;
    // Any non-string palette argument, null included, loads without a palette.
    const bool hasPalette = sq_gettype(v, 3) == OT_STRING;
    if (hasPalette) palette = Sqrat::Var<std::string>(v, 3).value;
    sq_pushbool(v, self.LoadAnimationData(path.c_str(), hasPalette ? palette.c_str() : nullptr));
    return 1;
}

SQInteger GetGlobalAnimationEntry(HSQUIRRELVM v) {
    Actor2DManager& self = Sqrat::detail::GetThis<Actor2DManager>(v);
    const auto c = self.GetGlobalAnimation(Sqrat::Var<std::int32_t>(v, 2).value);
    if (c == nullptr) {
        sq_pushnull(v);
    } else {
        Sqrat::PushVar(v, c);  // shares the controller
    }
    return 1;
}

SQInteger CreateAnimationController2DEntry(HSQUIRRELVM v) {
    Actor2DManager& self = Sqrat::detail::GetThis<Actor2DManager>(v);
    const Sqrat::Object made = self.CreateAnimationController2D(v);
    sq_pushobject(v, made.GetObject());
    return 1;
}

}  // namespace

void RegisterActor2DManager(Sqrat::Table& table) {
    // The pooled allocator makes script-created managers shared_ptr owned, which NewActor's
    // shared_from_this needs.
    Sqrat::Class<Actor2DManager, Sqrat::SharedPoolAllocator<Actor2DManager>> c(table.GetVM(), "Actor2DManager");
    c.SquirrelFunc("Init", &InitEntry, 2)
        .Func("Update", [](Actor2DManager& self) { self.Update(); })
        .SquirrelFunc("LoadAnimationData", &LoadAnimationDataEntry, 3)
        .Func("CreateAnimationData",
              [](Actor2DManager& self, Animation2DProperty& property) { return self.GetSet2D()->Create(property); })
        .Func("LoadMotionData", [](Actor2DManager&, Sqrat::Object) { return true; })
        .Func("LoadMesh",
              [](Actor2DManager& self, std::int32_t key, std::string path) {
                  return self.GetSet3D()->Load(key, path.c_str(), nullptr);
              })
        .Func("LoadBMBinary", [](Actor2DManager&, std::int32_t, std::string) { return false; })
        .SquirrelFunc("CreateActor2D", &CreateEntry<ActorKind::Controller2D>, 6)
        .SquirrelFunc("CreateActor2DTrail", &CreateEntry<ActorKind::Trail>, 6)
        .SquirrelFunc("CreateActor2DStencil", &CreateEntry<ActorKind::Stencil>, 6)
        .SquirrelFunc("CreateActor2DTrim", &CreateEntry<ActorKind::Dynamic>, 6)
        .SquirrelFunc("CreateActor2DDynamic", &CreateEntry<ActorKind::Dynamic>, 6)
        .SquirrelFunc("CreateActor3D", &CreateEntry<ActorKind::Controller3D>, 6)
        .SquirrelFunc("CreateAnimationController2D", &CreateAnimationController2DEntry, 1)
        .SquirrelFunc("GetGlobalAnimation", &GetGlobalAnimationEntry, 2);
    table.Bind("Actor2DManager", c);
}

}  // namespace Varnok
