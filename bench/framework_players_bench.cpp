// One update step of the 3D animation controllers: 100 take players advanced by 16 frames and
// evaluated, then their skinned mesh players' node worlds and bone palettes updated. The mesh has
// a 30-bone chain skeleton (the take's nodes, 8 keys per track) and one skinned geometry. Beside
// it (bench/reference.h), the same arithmetic written out flat: key pairs found by division,
// translation and scale lerped, rotation slerped, each bone's matrix built and chained.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference.h"
#include "framework/byte_source.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/mesh.h"
#include "framework/mesh_player.h"
#include "framework/take.h"
#include "framework/take_player.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/model_writers.h"

namespace {

// Depth of the bone chain and number of independent controllers updated per step.
constexpr int kBones = 30;
constexpr int kPlayers = 100;

// Eight keys at frames 0, 30, …, 210, with constant translation (1, 0, 0) and unit scale. The
// rotation quaternion (0, sin a, 0, cos a) turns about y by 2a, where a = 0.1 × (k + bone). For
// bone 2, key 3, a is 0.5 and the turn is 1 radian. The turn grows by 0.2 radians per key.
qvtools::Take3DMotionTracks Tracks(int bone) {
    qvtools::Take3DMotionTracks t;
    for (std::uint32_t k = 0; k < 8; ++k) {
        const float a = 0.1f * static_cast<float>(k + static_cast<std::uint32_t>(bone));
        t.translation.frames.push_back(k * 30);
        t.translation.values.push_back({1, 0, 0});
        t.rotation.frames.push_back(k * 30);
        t.rotation.values.push_back({0, std::sin(a), 0, std::cos(a)});
        t.scale.frames.push_back(k * 30);
        t.scale.values.push_back({1, 1, 1});
    }
    return t;
}

// Members initialise in declaration order, so device exists before the constructor hands it to the
// resource factory and device context. The destructor shuts those down in the reverse order.
struct Fixture {
    gfx::recording::RecordingDevice device = gfx::recording::CreateDevice();
    std::shared_ptr<ZQ4::_Mesh> mesh = std::make_shared<ZQ4::_Mesh>();
    std::shared_ptr<ZQ4::_Take> take = std::make_shared<ZQ4::_Take>();

    Fixture() {
        ZQ4::InitResourceFactory(device.device);
        ZQ4::InitDeviceContext(device.device);
        qvtools::Take3DSpec takeSpec;
        takeSpec.motions = {{"loop", 0, 240}};
        takeSpec.root.name = "root";
        // Each bone is added as the only child of the one before, giving a chain 30 deep. Only the
        // newest node's vector grows, so the pointers into earlier nodes stay valid.
        qvtools::Take3DNodeSpec* parent = &takeSpec.root;
        for (int b = 0; b < kBones; ++b) {
            parent->children.push_back({"bone" + std::to_string(b), 1, {Tracks(b)}, {}});
            parent = &parent->children.back();
        }
        const auto takeBytes = qvtools::WriteTake3D(takeSpec);
        ZQ4::MemorySource takeSource(takeBytes.data(), takeBytes.size());
        take->Load(takeSource);

        qvtools::MeshGeometrySpec g;
        qvtools::SkinSpec skin;
        for (int b = 0; b < kBones; ++b) {
            const float y = static_cast<float>(b);
            // One quad per bone at height b, drawn as two triangles over its four vertices.
            g.positions.insert(g.positions.end(), {{0, y, 0}, {1, y, 0}, {0, y + 1, 0}, {1, y + 1, 0}});
            const auto base = static_cast<std::uint32_t>(b * 4);
            g.indices.insert(g.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
            qvtools::SkinWeight w;
            w.bones[0] = static_cast<std::uint8_t>(b);
            // All four vertices of quad b are weighted to bone b alone. The skin's bone names are
            // the take's node names.
            skin.weights.insert(skin.weights.end(), 4, w);
            skin.bones.push_back({"bone" + std::to_string(b), ZQ4::MATRIX::Identity()});
        }
        g.materials = {"m"};
        // kBones * 2 is 60, one triangle pair per bone, matching the 180 indices.
        g.subsets = {{0, 0, static_cast<std::uint32_t>(g.positions.size()), kBones * 2, {0}}};
        g.skin = skin;
        qvtools::MeshSpec meshSpec;
        meshSpec.root.name = "root";
        meshSpec.root.children.resize(1);
        meshSpec.root.children[0].name = "body";
        meshSpec.root.children[0].geometry = g;
        const auto meshBytes = qvtools::WriteMesh(meshSpec);
        ZQ4::MemorySource meshSource(meshBytes.data(), meshBytes.size());
        mesh->Load(meshSource, false);
    }
    ~Fixture() {
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }
};

// The reference: per controller a frame counter and 30 bone worlds, the keys in flat arrays.
struct FlatChain {
    struct Key {
        ZQ4::VECTOR3 translation, scale;
        ZQ4::QUATERNION rotation;
    };
    // Key k of bone b sits at b * 8 + k, so k + 1 stays in the same bone while k ≤ 6.
    std::vector<Key> keys;  // bone * 8 + key
    std::vector<std::uint32_t> frames = std::vector<std::uint32_t>(kPlayers);
    std::vector<ZQ4::MATRIX> palettes = std::vector<ZQ4::MATRIX>(std::size_t{kPlayers} * kBones);

    FlatChain() {
        for (int b = 0; b < kBones; ++b) {
            const auto t = Tracks(b);
            for (std::size_t k = 0; k < 8; ++k)
                keys.push_back({t.translation.values[k], t.scale.values[k], t.rotation.values[k]});
        }
        // Same stagger as the take players' initial Advance(i * 7), so both sides start at the
        // same frames.
        for (int i = 0; i < kPlayers; ++i) frames[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i * 7);
    }
    void Update() {
        for (std::size_t c = 0; c < frames.size(); ++c) {
            // Advances 16 frames and wraps at 240, the motion's length. For example, 230 becomes
            // 6.
            const std::uint32_t frame = frames[c] = (frames[c] + 16) % 240;
            // Clamping to 6 keeps k + 1 within the 8 keys. Past frame 210, t exceeds 1: frame 225
            // gives k 6 and t 1.5.
            const std::uint32_t k = std::min<std::uint32_t>(frame / 30, 6);
            const float t = static_cast<float>(frame - k * 30) / 30.0f;
            // Starts from the controller's placement, matching SetTransform on the mesh player.
            ZQ4::MATRIX world = ZQ4::MatrixTranslation(static_cast<float>(c), 0, 0);
            for (int b = 0; b < kBones; ++b) {
                const Key& a = keys[static_cast<std::size_t>(b) * 8 + k];
                const Key& z = keys[static_cast<std::size_t>(b) * 8 + k + 1];
                const ZQ4::VECTOR3 tr = a.translation + (z.translation - a.translation) * t;
                const ZQ4::VECTOR3 sc = a.scale + (z.scale - a.scale) * t;
                const ZQ4::MATRIX local = ZQ4::MatrixScaling(sc.x, sc.y, sc.z) *
                                          ZQ4::MatrixRotationQuaternion(ZQ4::QuaternionSlerp(a.rotation, z.rotation, t)) *
                                          ZQ4::MatrixTranslation(tr.x, tr.y, tr.z);
                // The local matrix goes on the left, so each bone is placed inside all of its
                // ancestors. palettes then holds every bone's accumulated world.
                world = local * world;
                palettes[c * kBones + static_cast<std::size_t>(b)] = world;
            }
        }
    }
};

// Kept behind unique_ptr because meshPlayer holds takePlayer's address, which must not move when
// the vector grows.
struct Controller {
    ZQ4::TakePlayer takePlayer;
    ZQ4::MeshPlayer meshPlayer;
};

void UpdatePlayers(benchmark::State& state) {
    Fixture fixture;
    std::vector<std::unique_ptr<Controller>> controllers;
    for (int i = 0; i < kPlayers; ++i) {
        auto c = std::make_unique<Controller>();
        c->takePlayer.AddTake(fixture.take);
        c->takePlayer.BuildNodes();
        c->takePlayer.Play(0);
        // Staggers the players by 7 frames each so they sample different key pairs.
        c->takePlayer.Advance(static_cast<std::uint32_t>(i * 7));
        c->meshPlayer.SetMesh(fixture.mesh, &c->takePlayer);
        c->meshPlayer.SetTransform(ZQ4::MatrixTranslation(static_cast<float>(i), 0, 0));
        controllers.push_back(std::move(c));
    }
    FlatChain flat;
    qvbench::Alternate(state, {"the same chain evaluated flat", benchmark::kMicrosecond},
        [&] {
            for (auto& c : controllers) {
                // Order matters: advance the time, rebuild the take's node matrices, then let the
                // mesh player read them into node worlds and bone palettes.
                c->takePlayer.Advance(16);
                c->takePlayer.UpdateMatrices();
                c->meshPlayer.UpdateNodes();
            }
            benchmark::ClobberMemory();
        },
        [&] {
            flat.Update();
            benchmark::ClobberMemory();
        });
    // One item per controller updated per step.
    state.SetItemsProcessed(state.iterations() * kPlayers);
}
BENCHMARK(UpdatePlayers)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
