// Meshes and takes load on the engine's background workers while the game thread loads others:
// the process-wide node pool and the factory's buffers are shared by every loading thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/byte_source.h"
#include "framework/d3d9_resource.h"
#include "framework/mesh.h"
#include "framework/take.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

// Three threads each load the same mesh and take 40 times. Load failures and wrong node counts are
// tallied in one atomic and checked after every thread has joined.
TEST(ModelThreads, ConcurrentMeshAndTakeLoads) {
    auto device = gfx::recording::CreateDevice();
    // The factory must exist before any mesh load. It is shut down only after the threads finish.
    ASSERT_TRUE(InitResourceFactory(device.device));

    qvtools::MeshSpec mesh;
    mesh.root.name = "root";
    // Root gets 20 children, and each of them gets one default child through resize(1). That gives
    // 1 + 20 + 20 = 41 nodes, the count each load is checked against. Children 0, 4, 8, 12 and 16
    // carry a single triangle.
    for (int i = 0; i < 20; ++i) {
        qvtools::MeshNodeSpec node;
        node.name = "n" + std::to_string(i);
        if (i % 4 == 0) {
            qvtools::MeshGeometrySpec g;
            g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
            g.indices = {0, 1, 2};
            g.subsets = {{0, 0, 3, 1, {}}};
            node.geometry = g;
        }
        node.children.resize(1);
        mesh.root.children.push_back(node);
    }
    const auto meshBytes = qvtools::WriteMesh(mesh);
    qvtools::Take3DSpec take;
    take.motions = {{"m", 0, 30}};
    take.root.name = "root";
    qvtools::Take3DMotionTracks tracks{
        {{0}, {{0, 0, 0}}, {}}, {{0}, {{0, 0, 0, 1}}, {}}, {{0}, {{1, 1, 1}}, {}}};
    // Twenty identical bone nodes, each with the same three tracks, sit under root. That gives the
    // 21 nodes the take load is checked against.
    take.root.children.assign(20, qvtools::Take3DNodeSpec{"bone", 1, {tracks}, {}});
    const auto takeBytes = qvtools::WriteTake3D(take);

    std::atomic<int> wrong{0};
    auto work = [&] {
        for (int n = 0; n < 40; ++n) {
            MemorySource meshSource(meshBytes.data(), meshBytes.size());
            _Mesh m;
            if (!m.Load(meshSource, false) || m.GetNodeCount() != 41) ++wrong;
            MemorySource takeSource(takeBytes.data(), takeBytes.size());
            _Take t;
            if (!t.Load(takeSource) || t.GetNodeCount() != 21) ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Shutdown comes after every join, because the loaders use the factory while they run.
    ShutdownResourceFactory();
}

}  // namespace
}  // namespace ZQ4
