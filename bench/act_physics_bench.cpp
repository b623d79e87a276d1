// One physics update of a world resource with 500 dynamic bodies (16 x 16 sprites in a spaced
// grid, falling freely, put back at the top every 60 updates so their speeds stay those of a game's
// first second): SyncBodies, the world's Update (one 1/60 s step) and WriteBack, as the player runs
// them. Reference: the bare Box2D step of a world with the same 500 boxes, so the
// difference is what the layers' synchronisation and write-back cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/physics2d_world_resource.h"
#include "act/content/sprite_layout.h"
#include "bench/reference.h"

namespace {

constexpr int kBodies = 500;

void BM_PhysicsUpdate500Bodies(benchmark::State& state) {
    auto* world = new Act::Physics2DWorldResource();
    auto* image = new Act::ImageResource();
    image->image_width = 16;
    image->image_height = 16;
    std::shared_ptr<Act::Layer> physicsLayer = Act::Layer::Create();
    physicsLayer->resource = world->SelfReference();
    std::vector<std::shared_ptr<Act::Layer>> layers;
    for (int i = 0; i < kBodies; ++i) {
        std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
        layer->resource = image->SelfReference();
        layer->dst_x = static_cast<float>(i % 25) * 40;
        layer->dst_y = static_cast<float>(i / 25) * 40;
        auto* key = new Act::KeyFrame();
        key->layout = std::make_shared<Act::SpriteLayout>();
        layer->AddKeyFrame(key);
        layer->SetParent(physicsLayer);
        layers.push_back(layer);
    }
    world->SyncBodies(*physicsLayer);
    for (const auto& layer : layers) Act::Physics2DWorldResource::ParametersOf(*layer)->is_static = 0;
    world->SyncBodies(*physicsLayer);

    // The reference world: the same boxes, stepped alone.
    b2World bare(b2Vec2(0.0f, 9.8f));
    b2PolygonShape box;
    box.SetAsBox(0.16f, 0.16f);
    box.m_radius = 0.0f;
    std::vector<b2Body*> bareBodies;
    const auto start = [](int i) {
        return b2Vec2(static_cast<float>(i % 25) * 0.8f + 0.16f, static_cast<float>(i / 25) * 0.8f + 0.16f);
    };
    for (int i = 0; i < kBodies; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.bullet = true;
        def.position = start(i);
        b2FixtureDef fixture;
        fixture.shape = &box;
        fixture.density = 1.0f;
        fixture.friction = 0.3f;
        bareBodies.push_back(bare.CreateBody(&def));
        bareBodies.back()->CreateFixture(&fixture);
    }

    // Falling on for ever, the boxes would reach Box2D's speed limit, where each box's swept bounds
    // overlap ten rows below it and the step is all broad phase and time of impact.
    constexpr int kFallSteps = 60;
    int ownSteps = 0, refSteps = 0;
    const auto restart = [&] {
        for (int i = 0; i < kBodies; ++i) {
            layers[i]->dst_x = static_cast<float>(i % 25) * 40;
            layers[i]->dst_y = static_cast<float>(i / 25) * 40;
            b2Body* body = world->BodyOf(*layers[i]);
            body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
            body->SetAngularVelocity(0.0f);
            bareBodies[i]->SetTransform(start(i), 0.0f);
            bareBodies[i]->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
            bareBodies[i]->SetAngularVelocity(0.0f);
        }
    };

    qvbench::Alternate(
        state, qvbench::Turns("the bare Box2D step of the same 500 boxes", benchmark::kMicrosecond),
        [&] {
            world->SyncBodies(*physicsLayer);
            world->Update(0);
            world->WriteBack(*physicsLayer);
            ++ownSteps;
        },
        [&] {
            bare.Step(Act::Physics2DWorldResource::kTimeStep, 10, 10);
            ++refSteps;
        },
        [&] {
            if (ownSteps == refSteps && ownSteps % kFallSteps == 0) restart();
        });
    if (world->world->world.GetBodyCount() != kBodies) state.SkipWithError("not every layer has a body");

    for (const auto& layer : layers) layer->ReleaseSelfRef();
    layers.clear();
    physicsLayer->ReleaseSelfRef();
    physicsLayer.reset();
    image->Release();
    world->Release();
}
BENCHMARK(BM_PhysicsUpdate500Bodies)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
