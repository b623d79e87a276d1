// The 2D collision world: key frame changes of 1000 controllers with collision boxes (box records
// rebuilt and placed; the counter "allocs" is operator new calls per iteration after a warm-up,
// which must stay 0), and closest-hit rays among 10000 boxes in a World2D.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "bench/take_sets.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/take_file.h"
#include "engine/scene/world2d.h"
#include "tools/writers/take_writer.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Counting replacements of the plain and aligned operator new (paired with free on purpose).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = ::operator new(size, alignment, std::nothrow)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using Varnok::AnimationController2D;

constexpr int kControllers = 1000;

using qvbench::Box;

// One looping take of 8 key frames of one frame each; key frame k has 1 move box, 1 + k % 4 world
// boxes and 1 + k % 2 contact boxes, so counts rise and fall as it plays.
std::shared_ptr<Varnok::AnimationSet2D> BoxedSet() {
    qvtools::TakeSpec take;
    for (int k = 0; k < 8; ++k) {
        qvtools::TakeKeyFrameSpec frame;
        frame.duration = 1;
        frame.layers.emplace_back();
        frame.boxes[0].push_back(Box(0, 0, 8));
        for (int i = 0; i <= k % 4; ++i) frame.boxes[1].push_back(Box(10 * i, -20, 6));
        for (int i = 0; i <= k % 2; ++i) frame.boxes[2].push_back(Box(-10 * i, 20, 4));
        take.keyFrames.push_back(frame);
    }
    return qvbench::SetOfTake(take);
}

void BM_KeyFrameChanges1000(benchmark::State& state) {
    const auto set = BoxedSet();
    std::vector<std::shared_ptr<AnimationController2D>> controllers;
    for (int i = 0; i < kControllers; ++i) {
        auto c = std::make_shared<AnimationController2D>();
        c->Init(set);
        c->SetMotion(1, 0);
        const float position[4] = {static_cast<float>(i % 40) * 32.0f, static_cast<float>(i / 40) * 28.0f, 0,
                                   0};
        const float basis[3][4] = {{i % 2 ? -1.0f : 1.0f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        c->SetCollisionTransform(position, basis);
        c->SetCollisionRotation(0, 0, 0.1f * static_cast<float>(i % 7));
        controllers.push_back(std::move(c));
    }
    // Warm-up: every key frame once, so every record exists.
    for (int k = 0; k < 8; ++k)
        for (auto& c : controllers) c->Update();

    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load(std::memory_order_relaxed);
        for (auto& c : controllers) c->Update();  // every update enters the next key frame
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * kControllers);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyFrameChanges1000);

// 10000 boxes of half size 5 on a 100 x 100 grid 20 apart, in two groups; rays across the grid.
void BM_RayTest10000Boxes(benchmark::State& state) {
    const bool shortRays = state.range(0) != 0;
    Varnok::World2D world;
    world.Init(0, 0, 0, 2000, 2000, 0);
    std::vector<std::shared_ptr<Varnok::ActorCollisionData>> boxes;
    for (int i = 0; i < 10000; ++i) {
        auto box =
            Varnok::ActorCollisionData::Create(nullptr, 0, Varnok::ActorCollisionData::kMapBox, nullptr);
        box->SetHalfExtents(5, 5, 2);
        box->Object().setWorldTransform(btTransform(
            btQuaternion::getIdentity(), btVector3(10.0f + 20.0f * (i % 100), 10.0f + 20.0f * (i / 100), 0)));
        world.Add(*box, 1 << (i % 2), -1);
        boxes.push_back(std::move(box));
    }
    world.Update();

    std::mt19937 random(7);
    std::uniform_real_distribution<float> along(0.0f, 2000.0f);
    std::vector<std::pair<ZQ4::VECTOR3, ZQ4::VECTOR3>> rays;
    for (int i = 0; i < 1024; ++i) {
        const ZQ4::VECTOR3 from{along(random), along(random), 0};
        const float length = shortRays ? 40.0f : 2000.0f;
        const float angle = along(random);
        rays.push_back({from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle), 0}});
    }
    std::size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        const auto& [from, to] = rays[i++ & 1023];
        hits += world.RayTest(from, to, 2).hit;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RayTest10000Boxes)->Arg(0)->Arg(1)->ArgName("short");

}  // namespace
