// Map2D: tile events, tile collision boxes and the map's draw action, and the map-source resolver.
#include "engine/scene/map2d.h"

#include <boost/pool/object_pool.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/world2d.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

// The boxes of one "CreateCollision" and the world they are in.
struct Map2DCollisionRecord {
    std::shared_ptr<World2D> world;
    std::vector<std::shared_ptr<ActorCollisionData>> entries;

    ~Map2DCollisionRecord() {
        if (world)
            for (const auto& entry : entries) world->Remove(*entry);
    }
};

namespace {

// Records of every map, from one pool (first block 32 records). At program exit the pool
// destroys the records still alive, taking their boxes out of their worlds.
class RecordPool {
public:
    static RecordPool& Instance() {
        static RecordPool pool;
        return pool;
    }
    Map2DCollisionRecord* New() {
        Map2DCollisionRecord* record;
        {
            std::lock_guard lock(mutex_);
            record = pool_.construct();
        }
        if (record == nullptr) throw std::bad_alloc();
        return record;
    }
    void Delete(Map2DCollisionRecord* record) {
        std::lock_guard lock(mutex_);
        pool_.destroy(record);
    }

private:
    RecordPool() : pool_(32) {}

    std::mutex mutex_;
    boost::object_pool<Map2DCollisionRecord> pool_;
};

std::mutex g_resolverMutex;
Map2DSourceResolver g_resolver;

// A margin as a whole number (towards zero), kept inside the integers scripts hold.
std::int64_t Whole(float v) {
    if (!(std::fabs(v) < 2147483648.0f)) return 0;
    return static_cast<std::int64_t>(v);
}

// Script integers wrap at 32 bits.
SQInteger Wrap(std::int64_t v) {
    return static_cast<SQInteger>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

}  // namespace

void SetMap2DSourceResolver(Map2DSourceResolver resolver) {
    std::lock_guard lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

std::shared_ptr<IMap2DSource> ResolveMap2DSource(const Sqrat::Object& layer) {
    Map2DSourceResolver resolver;
    {
        std::lock_guard lock(g_resolverMutex);
        resolver = g_resolver;
    }
    return resolver ? resolver(layer) : nullptr;
}

ActMap2D::ActMap2D() {
    // The pool is made before any map, so it outlives every map at exit.
    RecordPool::Instance();
}

ActMap2D::~ActMap2D() {
    for (auto& c : connections_) c.disconnect();
    for (Map2DCollisionRecord* record : records_) RecordPool::Instance().Delete(record);
}

void ActMap2D::SetMargin(float x, float y) {
    marginX_ = x;
    marginY_ = y;
}

void ActMap2D::CreateEvent(IMap2DSource& source, const Sqrat::Function& function) {
    if (!source.HasTileResource()) return;
    const std::int64_t mx = Whole(marginX_), my = Whole(marginY_);
    // A call may change the map or drop its source: walk a copy of the placements.
    const std::vector<Map2DPlacement> placements(source.Placements().begin(), source.Placements().end());
    for (const Map2DPlacement& p : placements) {
        Map2DTile tile;
        if (!source.FindTile(p.tileId, tile)) continue;
        const std::int64_t x = std::int64_t{p.x} - mx, y = std::int64_t{p.y} - my;
        RunGuarded("the Map2D event function", function.GetVM(), [&] {
            function.Execute(Wrap(p.tileId), Wrap(x), Wrap(y), Wrap(x + tile.width), Wrap(y + tile.height));
        });
    }
}

void ActMap2D::CreateCollision(IMap2DSource& source, const std::shared_ptr<World2D>& world,
                               std::int32_t group, float dx, float dy) {
    if (!world || !source.HasTileResource()) return;
    Map2DCollisionRecord* record = RecordPool::Instance().New();
    records_.push_back(record);
    record->world = world;
    for (const Map2DPlacement& p : source.Placements()) {
        Map2DTile tile;
        if (!source.FindTile(p.tileId, tile)) continue;
        const float sx = std::fabs(p.scaleX), sy = std::fabs(p.scaleY);
        const float w = tile.width, h = tile.height;
        const float cx = tile.boundLeft, cy = tile.boundTop, cw = tile.boundWidth, ch = tile.boundHeight;
        // The box's offset from the tile centre, mirrored first, then turned with the tile.
        const float ox = (cx + cw / 2 - w / 2) * sx + dx;
        const float oy = (cy + ch / 2 - h / 2) * sy + dy;
        btQuaternion mirror;
        mirror.setEuler(p.scaleX <= 0 ? SIMD_PI : 0, p.scaleY <= 0 ? SIMD_PI : 0, 0);
        btQuaternion turn;
        turn.setEuler(0, 0, p.rotation * 0.017453292f);
        const btQuaternion rotation = turn * mirror;
        const btVector3 centre = btVector3(static_cast<float>(p.x) - marginX_ + w / 2,
                                           static_cast<float>(p.y) - marginY_ + h / 2, 0) +
                                 quatRotate(rotation, btVector3(ox, oy, 0));

        auto entry = ActorCollisionData::Create(p.key, static_cast<std::uint16_t>(tile.boundType),
                                                ActorCollisionData::kMapBox, nullptr);
        entry->SetHalfExtents(sx * cw / 2, sy * ch / 2, 2);
        entry->Object().setWorldTransform(btTransform(rotation, centre));
        world->Add(*entry, group, -1);
        record->entries.push_back(std::move(entry));
    }
}

void ActMap2D::ConnectRenderSlot(const std::shared_ptr<IMap2DSource>& source, Renderer::CommandSlot& slot,
                                 std::int32_t order, float x, float y) {
    // Connections the slot dropped ("Clear") are forgotten.
    std::erase_if(connections_, [](const boost::signals2::connection& c) { return !c.connected(); });
    // The destructor disconnects first, so the raw this never dangles.
    connections_.push_back(slot.Connect(order, [this, source, x, y] { Draw(*source, x, y); }));
}

std::size_t ActMap2D::ConnectionCount() const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c.connected(); }));
}

void ActMap2D::Draw(IMap2DSource& source, float x, float y) {
    // The act library draws behind the state cache's back.
    if (ZQ4::g_DeviceContext) {
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetPixelShader(nullptr);
    }
    source.Prepare(left + marginX_ - x, top + marginY_ - y, right + marginX_ - x, bottom + marginY_ - y);
    source.Draw(offsetX, offsetY);
    if (ZQ4::g_DeviceContext) ZQ4::g_DeviceContext->ResetStateCache();
}

namespace {

// "this" of the event function: a table or instance given, else the engine's script table.
Sqrat::Object EventEnvironment(const Sqrat::Object& given) {
    const SQObjectType type = given.GetType();
    if (type == OT_TABLE || type == OT_INSTANCE) return given;
    if (auto system = GetSystem()) return system->GetScriptTable();
    return Sqrat::RootTable(given.GetVM());
}

// The T behind an instance value; empty for anything else.
template <class T>
std::shared_ptr<T> InstanceOf(const Sqrat::Object& o) {
    if (o.GetType() != OT_INSTANCE) return nullptr;
    HSQUIRRELVM v = o.GetVM();
    sq_pushobject(v, o.GetObject());
    std::shared_ptr<T> p = Sqrat::GetSharedPtr<T>(v, -1);
    sq_pop(v, 1);
    return p;
}

}  // namespace

void RegisterMap2D(Sqrat::Table& table) {
    Sqrat::Class<ActMap2D, Sqrat::SharedPoolAllocator<ActMap2D>> c(table.GetVM(), "Map2D");
    c.Func("SetMargin", &ActMap2D::SetMargin)
        .Func("CreateEvent",
              [](ActMap2D& self, Sqrat::Object layer, Sqrat::Object function, Sqrat::Object environment) {
                  if (function.GetType() != OT_CLOSURE) return;
                  if (auto source = ResolveMap2DSource(layer))
                      self.CreateEvent(*source, Sqrat::Function(EventEnvironment(environment), function));
              })
        .Func("CreateCollision",
              [](ActMap2D& self, Sqrat::Object layer, Sqrat::Object world, std::int32_t group, float dx,
                 float dy) {
                  std::shared_ptr<World2D> w = InstanceOf<World2D>(world);
                  if (!w) return;
                  if (auto source = ResolveMap2DSource(layer))
                      self.CreateCollision(*source, w, group, dx, dy);
              })
        .Func("ConnectRenderSlot",
              [](ActMap2D& self, Sqrat::Object layer, Sqrat::Object slot, std::int32_t order, float x,
                 float y) {
                  std::shared_ptr<Renderer::CommandSlot> s = InstanceOf<Renderer::CommandSlot>(slot);
                  if (!s) return;
                  if (auto source = ResolveMap2DSource(layer))
                      self.ConnectRenderSlot(source, *s, order, x, y);
              })
        .Var("left", &ActMap2D::left)
        .Var("top", &ActMap2D::top)
        .Var("right", &ActMap2D::right)
        .Var("bottom", &ActMap2D::bottom)
        .Var("offset_x", &ActMap2D::offsetX)
        .Var("offset_y", &ActMap2D::offsetY);
    table.Bind("Map2D", c);
}

}  // namespace Varnok
