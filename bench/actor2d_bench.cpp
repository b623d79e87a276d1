// 2D actors: one type-2 step of an actor group of 500 actors with move, world and contact boxes
// in a World2D (update, sweeping moves, contact tests), against the demo's 4 ms frame budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/take_file.h"
#include "engine/scene/world2d.h"
#include "tools/writers/take_writer.h"

namespace {

class NoTextures : public Varnok::TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override {
        return std::make_shared<ZQ4::D3D9Texture>(nullptr, 64, 64, 64, 64);
    }
};

qvtools::TakeBoxSpec Box(int x, int y, int half) {
    return {x - half, y - half, x + half - 1, y + half - 1, 0};
}

// One looping key frame: a 16 x 16 move box, a world box and a contact box about the origin.
std::shared_ptr<Varnok::AnimationSet2D> ActorSet() {
    qvtools::TakeFileSpec spec;
    spec.textures.resize(1);
    spec.textures[0].name = "t.png";
    qvtools::TakeEntrySpec e;
    e.id = 1;
    e.take.loop = 1;
    qvtools::TakeKeyFrameSpec frame;
    frame.duration = 100;
    frame.layers.emplace_back();
    frame.boxes[0].push_back(Box(0, 0, 8));
    frame.boxes[1].push_back(Box(0, 0, 8));
    frame.boxes[2].push_back(Box(0, 0, 10));
    e.take.keyFrames.push_back(frame);
    spec.entries.push_back(e);
    NoTextures textures;
    Varnok::AnimationData2D data;
    Varnok::ReadTakeFile(qvtools::WriteTakeFile(spec), "b/take.bin", nullptr, data, &textures);
    auto set = std::make_shared<Varnok::AnimationSet2D>();
    set->Append(data);
    return set;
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
        a->Init(px(random), py(random), 1.0f);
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
BENCHMARK(BM_GroupStep500Actors)->Unit(benchmark::kMicrosecond);

}  // namespace
