// 2D actors: one type-2 step of an actor group of 500 actors with move, world and contact boxes
// in a World2D (update, sweeping moves, contact tests), against the demo's 4 ms frame budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench/take_sets.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/world2d.h"

namespace {

using qvbench::Box;

// One looping key frame: a 16 x 16 move box, a world box and a contact box about the origin.
std::shared_ptr<Varnok::AnimationSet2D> ActorSet() {
    qvtools::TakeKeyFrameSpec frame;
    frame.duration = 100;
    frame.layers.emplace_back();
    frame.boxes[0].push_back(Box(0, 0, 8));
    frame.boxes[1].push_back(Box(0, 0, 8));
    frame.boxes[2].push_back(Box(0, 0, 10));
    qvtools::TakeSpec take;
    take.keyFrames.push_back(frame);
    return qvbench::SetOfTake(take);
}

void BM_GroupStep500Actors(benchmark::State& state) {
    auto world = std::make_shared<Varnok::World2D>();
    world->Init(0, 0, 0, 1280, 720, 0);
    auto group = std::make_shared<Varnok::Actor2DGroup>();
    group->SetWorld(world);
    group->SetUpdateType(2);
    const auto set = ActorSet();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> px(0, 1280);
    std::uniform_real_distribution<float> py(0, 720);
    std::uniform_real_distribution<float> speed(-2, 2);
    std::vector<std::shared_ptr<Varnok::Actor2D>> actors;
    // grid:0 places them at random (about a fifth of the field covered, many overlapping, every
    // overlap a penetration solve); grid:1 on a 25 x 20 grid 50 units apart, touching only when
    // their paths cross.
    const bool grid = state.range(0) != 0;
    for (int i = 0; i < 500; ++i) {
        auto a = std::make_shared<Varnok::Actor2D>();
        auto c = std::make_shared<Varnok::AnimationController2D>(a.get(), set);
        c->SetMotion(1, 0);
        a->SetController(c);
        a->collisionMask = 1;
        a->callbackGroup = 1;
        a->callbackMask = 1;
        a->vx = speed(random);
        a->vy = speed(random);
        group->Add(a);
        if (grid) {
            a->Init(20.0f + 50.0f * static_cast<float>(i % 25), 20.0f + 35.0f * static_cast<float>(i / 25), 1.0f);
        } else {
            a->Init(px(random), py(random), 1.0f);
        }
        actors.push_back(a);
    }
    for (auto _ : state) {
        group->Update();
        // Keep them on the field: turn back at the edges.
        for (auto& a : actors) {
            if (a->x < 0 || a->x > 1280) a->vx = -a->vx;
            if (a->y < 0 || a->y > 720) a->vy = -a->vy;
        }
    }
    state.counters["actors"] = static_cast<double>(group->GetSize());
}
BENCHMARK(BM_GroupStep500Actors)->ArgName("grid")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
