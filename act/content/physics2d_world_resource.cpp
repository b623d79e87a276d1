/*
 * Ties a Box2D world to a tree of layers: each descendant of a physics layer holds a BodyRecord in
 * its physicsAttachment, with the body, its box fixture and the script-facing ObjectParameter next
 * to a copy taken at the last synchronisation. SyncBodies gives missing layers a record, rebuilds
 * fixtures, pushes script edits found by comparing the two parameter copies, and moves bodies to
 * their layers. WriteBack copies body positions and angles into dst and roll_z and notes where
 * that left each body, so the next SyncBodies can skip moving it. WorldHooks routes the player's
 * steps to a layer's world resource.
 */
#include "act/content/physics2d_world_resource.h"

#include <exception>
#include <utility>

#include "act/content/image_resource.h"
#include "act/content/layer.h"
#include "act/content/player.h"
#include "act/content/sprite_layout.h"

namespace Act {

namespace {

using ObjectParameter = Physics2DWorldResource::ObjectParameter;
using WorldData = Physics2DWorldResource::WorldData;

constexpr float kPi = 3.1415927f;
// Raised by the script HitTest unless it gets exactly three arguments and the first is a layer.
constexpr const char* kHitTestError = "Faild to HitTest. Invalid arguments.";

// One body of a world, held by its layer's physicsAttachment. The body leaves the world with the
// record, so a released layer leaves no body behind; a world that went first took the body along.
struct BodyRecord {
    explicit BodyRecord(const std::shared_ptr<WorldData>& w) : world(w) {}
    ~BodyRecord() {
        // Box2D frees its bodies when the b2World is destroyed, so the body is destroyed here only
        // while the world still lives.
        if (std::shared_ptr<WorldData> w = world.lock(); w && body != nullptr) w->world.DestroyBody(body);
    }
    // A copy would destroy the same body twice.
    BodyRecord(const BodyRecord&) = delete;
    BodyRecord& operator=(const BodyRecord&) = delete;

    std::weak_ptr<WorldData> world;
    b2BodyDef bodyDef;
    b2Body* body = nullptr;
    b2PolygonShape box;
    b2FixtureDef fixtureDef;
    b2Fixture* fixture = nullptr;
    // parameters is what scripts write; previous is its state at the last SyncBodies, and only
    // fields that differ are pushed to the body.
    ObjectParameter parameters;
    ObjectParameter previous;
    // The last write-back: the body's transform then, and where the layer it wrote asks the body
    // to be. While both still hold, the body is already in place and is not moved again (a move
    // would throw away its broad-phase bounds and restart its sleep timer every update).
    bool placed = false;
    b2Vec2 placedAt{0.0f, 0.0f};
    float placedAngle = 0.0f;
    b2Vec2 bodyAt{0.0f, 0.0f};
    float bodyAngle = 0.0f;
};

// Only this file puts anything into physicsAttachment.
BodyRecord* RecordOf(const Layer& layer) { return static_cast<BodyRecord*>(layer.physicsAttachment.get()); }

// The record of layer when it belongs to world, else null.
BodyRecord* RecordIn(const Layer& layer, const std::shared_ptr<WorldData>& world) {
    BodyRecord* record = RecordOf(layer);
    // A record of another world counts as none, so AttachLayer replaces it.
    if (record == nullptr || !world || record->world.lock() != world) return nullptr;
    return record;
}

// A sprite showing an image: the layout of the first key frame and the layer's image, or nulls.
struct SpriteImage {
    SpriteLayout* layout = nullptr;
    ImageResource* image = nullptr;
    explicit operator bool() const { return layout != nullptr && image != nullptr; }
};

SpriteImage SpriteImageOf(const Layer& layer) {
    // Both pointers stay null unless the first layout is a SpriteLayout and the layer's resource
    // answers for ImageResource.
    SpriteImage out;
    auto* layout = dynamic_cast<SpriteLayout*>(layer.FirstLayout());
    void* image = nullptr;
    if (layout == nullptr || !layer.resource || !layer.resource->QueryType(typeid(ImageResource), &image)) return out;
    out.layout = layout;
    out.image = static_cast<ImageResource*>(image);
    return out;
}

// Where a sprite layer puts its body: the image's centre at the layer's world position, in metres,
// and the layout's roll in radians.
struct Placement {
    b2Vec2 at;
    float angle;
};

Placement PlacementOf(Layer& layer, const SpriteImage& sprite, float ptm) {
    // Example: a 64x32 image at world position (100, 50) with ptm 50 gives ((32 + 100) / 50, (16 +
    // 50) / 50) = (2.64, 1.32) metres; roll_z 90 gives about 1.5708 radians.
    float x = 0.0f, y = 0.0f, z = 0.0f;
    layer.GetWorldPosition(&x, &y, &z);
    return {b2Vec2((static_cast<float>(sprite.image->image_width) * 0.5f + x) / ptm,
                   (static_cast<float>(sprite.image->image_height) * 0.5f + y) / ptm),
            sprite.layout->roll_z * kPi / 180.0f};
}

// The world position of layer's parent: what separates the layer's own dst from its world position.
void ParentOffset(const Layer& layer, float& x, float& y) {
    x = 0.0f;
    y = 0.0f;
    // Sums dst_x/dst_y of every ancestor up to the root.
    for (std::shared_ptr<Layer> p = layer.parent.lock(); p; p = p->parent.lock()) {
        x += p->dst_x;
        y += p->dst_y;
    }
}

// Written as !(a == b), so a NaN counts as changed on every call.
bool Changed(float a, float b) { return !(a == b); }

void ApplyChanges(BodyRecord& r) {
    const ObjectParameter& p = r.parameters;
    const ObjectParameter& old = r.previous;
    b2Body* body = r.body;
    // Each setter runs only when its field differs from previous, so a script edit reaches the
    // body once.
    if (p.is_static != old.is_static) body->SetType(p.is_static != 0 ? b2_staticBody : b2_dynamicBody);
    if (p.is_active != old.is_active) body->SetEnabled(p.is_active != 0);
    if (p.is_awake != old.is_awake) body->SetAwake(p.is_awake != 0);
    if (r.fixture != nullptr && Changed(p.restitution, old.restitution)) r.fixture->SetRestitution(p.restitution);
    if (r.fixture != nullptr && Changed(p.friction, old.friction)) r.fixture->SetFriction(p.friction);
    // The body's current local centre and inertia are kept; only the mass takes the script's
    // value.
    if (Changed(p.mass, old.mass)) {
        // The centre stays; the inertia moves to the body origin, where mass data is given.
        b2MassData data;
        data.mass = p.mass;
        data.center = body->GetLocalCenter();
        data.I = body->GetInertia();
        body->SetMassData(&data);
    }
}

void RebuildFixture(BodyRecord& r, const Layer& layer, float ptm, const WorldData& world) {
    // The old fixture always goes first, so a layer never holds two fixtures.
    if (r.fixture != nullptr) {
        r.body->DestroyFixture(r.fixture);
        r.fixture = nullptr;
    }
    // Any shape_type other than -2 and 0 is normalised to -1 and left without a fixture, so
    // HitTest never finds such a layer.
    if (r.parameters.shape_type != -2 && r.parameters.shape_type != 0) {
        r.parameters.shape_type = -1;
        return;
    }
    const SpriteImage sprite = SpriteImageOf(layer);
    if (!sprite) {
        // Not (yet) a sprite with an image: the next synchronisation tries again.
        r.parameters.shape_type = -2;
        return;
    }
    // Example: a 64x32 image with ptm 50 gives half extents of 0.64 x 0.32 metres.
    r.box.SetAsBox(static_cast<float>(sprite.image->image_width) * 0.5f / ptm,
                   static_cast<float>(sprite.image->image_height) * 0.5f / ptm);
    r.box.m_radius = 0.0f;
    r.fixtureDef.shape = &r.box;
    r.fixtureDef.friction = 0.3f;
    r.fixtureDef.density = 1.0f;
    r.parameters.shape_type = 0;
    r.fixture = r.body->CreateFixture(&r.fixtureDef);
    r.body->SetLinearVelocity(world.gravity);
}

float ScriptNumber(HSQUIRRELVM v, SQInteger index) {
    // Integers are read as integers first; other types fall back to sq_getfloat, and anything that
    // fails gives 0.
    SQInteger n = 0;
    SQFloat f = 0;
    if (sq_gettype(v, index) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, index, &n))) return static_cast<float>(n);
    if (SQ_SUCCEEDED(sq_getfloat(v, index, &f))) return static_cast<float>(f);
    return 0.0f;
}

SQInteger ScriptHitTest(HSQUIRRELVM v) {
    // The stack holds this, the layer, x and y, hence a top of 4.
    Layer* layer = sq_gettop(v) == 4 ? Sqrat::GetInstance<Layer>(v, 2) : nullptr;
    if (layer == nullptr) return sq_throwerror(v, kHitTestError);
    const auto* self = Sqrat::GetInstance<Physics2DWorldResource>(v, 1);
    std::shared_ptr<Layer> hit = self != nullptr ? self->HitTest(*layer, ScriptNumber(v, 3), ScriptNumber(v, 4)) : nullptr;
    // Null is pushed when there is no world instance, no hit, or PushOwnInstance does not report
    // one value pushed.
    if (hit && hit->PushOwnInstance(v) == 1) return 1;
    sq_pushnull(v);
    return 1;
}

// The player's steps for layers whose current resource is a world.
class WorldHooks : public PlayerPhysicsHooks {
public:
    bool IsWorldLayer(Layer& layer) override { return WorldOf(layer) != nullptr; }
    void ReadBodies(Layer& worldLayer) override {
        // The copy holds the world resource alive for the call even if the layer's resource is
        // replaced meanwhile.
        const std::shared_ptr<Resource> keep = worldLayer.resource;
        if (Physics2DWorldResource* w = WorldOf(worldLayer)) w->SyncBodies(worldLayer);
    }
    void WriteBodies(Layer& worldLayer) override {
        const std::shared_ptr<Resource> keep = worldLayer.resource;
        if (Physics2DWorldResource* w = WorldOf(worldLayer)) w->WriteBack(worldLayer);
    }
    void AddBody(Layer& parent, Layer& layer) override {
        const std::shared_ptr<Resource> keep = parent.resource;
        if (Physics2DWorldResource* w = WorldOf(parent)) w->AttachLayer(&layer);
    }

private:
    static Physics2DWorldResource* WorldOf(const Layer& layer) {
        void* found = nullptr;
        // Null when the layer has no resource or its resource does not answer for the world type.
        if (!layer.resource || !layer.resource->QueryType(typeid(Physics2DWorldResource), &found)) return nullptr;
        return static_cast<Physics2DWorldResource*>(found);
    }
};

}  // namespace

// Members are built in declaration order, so gravity is already (0, 9.8) here and replaces the
// constructor's (0, -9.8), making +y point down.
Physics2DWorldResource::WorldData::WorldData() : world(b2Vec2(0.0f, -9.8f)) { world.SetGravity(gravity); }

// Not make_shared: records watch the world, and their weak links would keep its memory.
Physics2DWorldResource::Physics2DWorldResource() : world(new WorldData()) {}

// Drops only this resource's share of the world; clones keep it alive.
Physics2DWorldResource::~Physics2DWorldResource() { world.reset(); }

void Physics2DWorldResource::RegisterProperties(TMemBinder<Physics2DWorldResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &Physics2DWorldResource::resourceID);
    table.AddProperty<std::string>("stName", &Physics2DWorldResource::stName);
    table.AddProperty<float>("ptm", &Physics2DWorldResource::ptm);
}

bool Physics2DWorldResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<Physics2DWorldResource>::Current();
    // Writes only the bound properties; the world's bodies are never stored.
    return writer != nullptr && binder != nullptr && binder->Table().WriteBlock(this, writer);
}

bool Physics2DWorldResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<Physics2DWorldResource>::Current();
    // Any version other than 1 fails.
    return reader != nullptr && version == 1 && binder != nullptr && binder->Table().ReadBlock(this, reader);
}

bool Physics2DWorldResource::QueryType(const std::type_info& type, void** out) {
    return AnswerQueryType(this, type, out);
}

IPropertyBinder* Physics2DWorldResource::GetBinder() { return Binder<Physics2DWorldResource>::Current(); }

HRESULT Physics2DWorldResource::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        // The base class goes first so the derived registration can refer to it; any exception
        // becomes E_FAIL.
        RegisterBaseClass(vm);
        SqratEx::FlexibleDerivedClass<Physics2DWorldResource, Resource> cls(vm, "Act::Physics2DWorldResource");
        cls.SquirrelFunc("HitTest", &ScriptHitTest)
            .Var("resourceID", &Physics2DWorldResource::resourceID)
            .Var("stName", &Physics2DWorldResource::stName)
            .Var("ptm", &Physics2DWorldResource::ptm);
        SqratEx::FlexibleClass<ObjectParameter> parameter(vm, "Act::Physics2DWorldResource::ObjectParameter");
        parameter.Var("is_static", &ObjectParameter::is_static)
            .Var("shape_type", &ObjectParameter::shape_type)
            .Var("is_active", &ObjectParameter::is_active)
            .Var("is_awake", &ObjectParameter::is_awake)
            .Var("restitution", &ObjectParameter::restitution)
            .Var("mass", &ObjectParameter::mass)
            .Var("friction", &ObjectParameter::friction);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Physics2DWorldResource::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, true, false);
}

HRESULT Physics2DWorldResource::SetInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, false, false);
}

int Physics2DWorldResource::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

std::shared_ptr<Resource> Physics2DWorldResource::Clone() {
    auto* clone = new Physics2DWorldResource();
    clone->resourceID = resourceID;
    clone->stName = stName;
    clone->ptm = ptm;
    // The world built by the clone's constructor is dropped here in favour of the shared one.
    clone->world = world;
    return clone->SelfReference();
}

void Physics2DWorldResource::Update(std::uint32_t timeMs) {
    static_cast<void>(timeMs);
    // The step is fixed and timeMs ignored, so simulated time advances with the number of calls,
    // not with real time.
    if (world) world->world.Step(kTimeStep, kVelocityIterations, kPositionIterations);
}

void Physics2DWorldResource::AttachLayer(Layer* layer) {
    if (layer == nullptr || !world || RecordIn(*layer, world) != nullptr) return;
    // A record of another world (the layer moved to a new physics layer) goes with its body.
    auto record = std::make_shared<BodyRecord>(world);
    // With previous equal to parameters, the first ApplyChanges changes nothing; the default
    // b2BodyDef already makes a static, enabled body at the origin, matching is_static 1 and
    // is_active 1.
    record->previous = record->parameters;
    record->body = world->world.CreateBody(&record->bodyDef);
    // CreateBody gives null while the world is locked during a step; the layer then keeps whatever
    // record it had.
    if (record->body == nullptr) return;
    record->body->SetBullet(true);
    // Replacing a record of another world runs that record's destructor, which takes its body out
    // of the old world.
    layer->physicsAttachment = record;

    if (layer->scriptInstance.IsNull()) return;
    HSQUIRRELVM vm = layer->GetScriptVM();
    if (vm == nullptr || RegisterScriptClass(vm) != S_OK) return;
    // The guard restores the stack on every return below, including the one after an exception.
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, layer->scriptInstance.GetObject());
    sq_pushstring(vm, "physics", -1);
    try {
        // The script object watches the record through the weak link, so "physics" stops working
        // once the record is released.
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<ObjectParameter>(), &record->parameters,
                                        std::weak_ptr<void>(record));
    } catch (const std::exception&) {
        return;
    }
    // rawset adds the "physics" slot without going through the instance's metamethods.
    sq_rawset(vm, -3);
}

void Physics2DWorldResource::SyncBodies(Layer& physicsLayer) {
    if (!world) return;
    // Scripts do not run here, but keep the children alive through the walk all the same.
    const std::vector<std::weak_ptr<Layer>> children = physicsLayer.children;
    for (const auto& weak : children) {
        std::shared_ptr<Layer> child = weak.lock();
        if (!child) continue;
        if (RecordIn(*child, world) == nullptr) AttachLayer(child.get());
        BodyRecord* r = RecordIn(*child, world);
        if (r != nullptr) {
            // Rebuilds while the box is pending (-2) or after a script changed shape_type;
            // RebuildFixture's new value goes into previous below, so it is not seen as a change
            // next time.
            if (r->parameters.shape_type == -2 || r->parameters.shape_type != r->previous.shape_type)
                RebuildFixture(*r, *child, ptm, *world);
            ApplyChanges(*r);
            if (const SpriteImage sprite = SpriteImageOf(*child)) {
                const Placement p = PlacementOf(*child, sprite, ptm);
                // Exact comparisons: the body is left alone only if neither the layer's placement
                // nor the body has changed since the last WriteBack.
                const bool inPlace = r->placed && p.at == r->placedAt && p.angle == r->placedAngle &&
                                     r->body->GetPosition() == r->bodyAt && r->body->GetAngle() == r->bodyAngle;
                if (!inPlace) {
                    // The body's velocities are saved and set again around SetTransform.
                    const b2Vec2 linear = r->body->GetLinearVelocity();
                    const float angular = r->body->GetAngularVelocity();
                    r->body->SetTransform(p.at, p.angle);
                    r->body->SetLinearVelocity(linear);
                    r->body->SetAngularVelocity(angular);
                }
            }
            // The body's sleep state is reported to scripts; copying it into previous keeps it
            // from being applied back as an edit.
            r->parameters.is_awake = r->body->IsAwake() ? 1 : 0;
            r->previous = r->parameters;
        }
        // Grandchildren and deeper layers get bodies too, all in the same world.
        if (child->GetChildCount() > 0) SyncBodies(*child);
    }
}

void Physics2DWorldResource::WriteBack(Layer& physicsLayer) {
    if (!world) return;
    const std::vector<std::weak_ptr<Layer>> children = physicsLayer.children;
    for (const auto& weak : children) {
        std::shared_ptr<Layer> child = weak.lock();
        if (!child) continue;
        BodyRecord* r = RecordIn(*child, world);
        const SpriteImage sprite = SpriteImageOf(*child);
        // Layers with no record or no sprite image are skipped but their children are still
        // walked.
        if (r != nullptr && sprite) {
            const float halfW = static_cast<float>(sprite.image->image_width) * 0.5f;
            const float halfH = static_cast<float>(sprite.image->image_height) * 0.5f;
            // Bodies sit at the layer's world position; dst is relative to the parent.
            float px = 0.0f, py = 0.0f;
            ParentOffset(*child, px, py);
            const b2Vec2 at = r->body->GetPosition();
            // Example: body at (2.64, 1.32), ptm 50, a 64x32 image and a parent offset of (40, 10)
            // give dst = (132 - 32 - 40, 66 - 16 - 10) = (60, 40).
            child->dst_x = ptm * at.x - halfW - px;
            child->dst_y = ptm * at.y - halfH - py;
            sprite.layout->roll_z = r->body->GetAngle() * 180.0f / kPi;
            // The centre of rotation is set to the image centre, so roll_z turns the sprite about
            // the same point the box turns about.
            sprite.layout->cor_x = halfW;
            sprite.layout->cor_y = halfH;
            // The placement is taken from the dst just written, so the next SyncBodies sees the
            // body in place and leaves it.
            const Placement p = PlacementOf(*child, sprite, ptm);
            r->placed = true;
            r->placedAt = p.at;
            r->placedAngle = p.angle;
            r->bodyAt = at;
            r->bodyAngle = r->body->GetAngle();
        }
        if (child->GetChildCount() > 0) WriteBack(*child);
    }
}

std::shared_ptr<Layer> Physics2DWorldResource::HitTest(Layer& layer, float x, float y) const {
    if (!world) return nullptr;
    // Pixels become metres; only direct children are tested, and the first in child order wins.
    const b2Vec2 point(x / ptm, y / ptm);
    for (int i = 0; i < layer.GetChildCount(); ++i) {
        std::shared_ptr<Layer> child = layer.GetChild(i);
        if (!child) continue;
        const BodyRecord* r = RecordIn(*child, world);
        // Children without a fixture (pending or shape_type -1) never match.
        if (r != nullptr && r->fixture != nullptr && r->fixture->TestPoint(point)) return child;
    }
    return nullptr;
}

b2Body* Physics2DWorldResource::BodyOf(const Layer& layer) const {
    // Checks the world, unlike ParametersOf, which returns the parameters of a record of any
    // world.
    const BodyRecord* r = RecordIn(layer, world);
    return r != nullptr ? r->body : nullptr;
}

Physics2DWorldResource::ObjectParameter* Physics2DWorldResource::ParametersOf(const Layer& layer) {
    BodyRecord* r = RecordOf(layer);
    return r != nullptr ? &r->parameters : nullptr;
}

// The player then routes every world layer's steps through WorldHooks.
void InstallPhysicsHooks() { Player::SetPhysicsHooks(std::make_shared<WorldHooks>()); }

}  // namespace Act
