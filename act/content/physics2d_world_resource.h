// Act::Physics2DWorldResource: rigid-body physics for an act. A layer whose current resource is a
// world resource is a physics layer: each of its descendants gets a body in the world, and sprites
// with an image get a box of the image's size. Each update step the player moves the bodies to
// their layers (SyncBodies), steps every resource (the world advances 1/60 s), and writes the body
// positions and angles back into the layers (WriteBack). Scripts steer a body through the layer's
// "physics" member (an ObjectParameter) and find bodies under a point with "HitTest".
//
// Only "resourceID", "stName" and "ptm" are stored; the world starts empty at every load. Clones
// share the world. A body leaves the world with its layer's record (the layer's release or end).
//
// Coordinates: pixels / ptm = metres; +y is down (gravity (0, 9.8)). Bodies are placed at the
// layer's world position and written back in the layer's own (parent-relative) coordinates.
//
// Script instances of the world and of "physics" only watch their objects: once gone, calls
// through them raise a script error.
//
// Threads: the game thread.
#pragma once

#include <box2d/box2d.h>
#include <squirrel.h>

#include <cstdint>
#include <memory>
#include <string>

#include "act/content/resource.h"
#include "act/core/binder.h"

namespace Act {

class Layer;

class Physics2DWorldResource : public Resource {
public:
    // What a script asks of one body (the "physics" member of a layer below a physics layer).
    struct ObjectParameter {
        std::int32_t is_static = 1;
        // -2: the box is still to be built; 0: box; other values: no fixture (stored as -1).
        std::int32_t shape_type = -2;
        std::int32_t is_active = 1;
        std::int32_t is_awake = 0;
        float restitution = 0.0f;
        float mass = 0.0f;
        float friction = 0.2f;
    };

    // The world and its gravity, shared by a resource and its clones.
    struct WorldData {
        WorldData();
        b2Vec2 gravity{0.0f, 9.8f};
        b2World world;
    };

    static constexpr float kTimeStep = 1.0f / 60.0f;
    static constexpr int kVelocityIterations = 10;
    static constexpr int kPositionIterations = 10;

    Physics2DWorldResource();
    ~Physics2DWorldResource() override;

    static void RegisterProperties(TMemBinder<Physics2DWorldResource>& table);
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;
    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;  // non-owning
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;      // non-owning
    int PushInstance(HSQUIRRELVM vm) override;
    // Copies resourceID, stName and ptm; the world is shared.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return "libact::Physics2DWorldResource"; }
    // One world step of 1/60 s whatever the time says.
    void Update(std::uint32_t timeMs) override;

    // Gives layer its body record (a static body at the origin, marked bullet) and its script
    // instance the "physics" member. Nothing for null, without a world, or when the layer already
    // has a record of this world (a record of another world is replaced).
    void AttachLayer(Layer* layer);
    // Moves the bodies of physicsLayer's descendants to their layers, applying what scripts changed.
    void SyncBodies(Layer& physicsLayer);
    // Writes the bodies' positions and angles into physicsLayer's descendants.
    void WriteBack(Layer& physicsLayer);
    // The first direct child of layer whose fixture contains (x, y) pixels, or null.
    std::shared_ptr<Layer> HitTest(Layer& layer, float x, float y) const;

    // The body of layer's record in this world, or null.
    b2Body* BodyOf(const Layer& layer) const;
    // The parameters of layer's record, or null.
    static ObjectParameter* ParametersOf(const Layer& layer);

    std::shared_ptr<WorldData> world;
    float ptm = 50.0f;
};

// The player's physics steps (Update and "CreateLayer") for world resources.
void InstallPhysicsHooks();

}  // namespace Act
