// Emitter jobs cull against the camera while the game thread moves it between passes: the jobs
// only read the planes, which the game thread computes whenever the matrices change.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "effects/core/task.h"
#include "effects/graphics/camera.h"

namespace Kv {
namespace {

struct Culling {
    static constexpr std::uint32_t kJobs = 64;
    sCamera* cameras = nullptr;
    std::array<std::uint32_t, kJobs> bits{};

    // What one emitter job asks: the camera of its mask, then its sphere against the frustum.
    void Run(std::uint32_t job) {
        const tCamera* camera = cameras->Find(0);
        Plane nearPlane;
        camera->GetFrustumPlanes(nullptr, nullptr, nullptr, nullptr, nullptr, &nearPlane);
        bits[job] = camera->TestSphere(1.0f, Centre(job));
    }
    static Vec3 Centre(std::uint32_t job) {
        return {static_cast<float>(job % 8) * 40.0f - 160.0f, static_cast<float>(job / 8) * 30.0f - 120.0f, 300.0f};
    }
};

TEST(CameraJobs, TestSphereFromJobsWhileTheCameraMovesBetweenPasses) {
    sCamera manager;
    tCamera camera;
    manager.SetCurrent(&camera);
    sTask tasks(4);
    Culling culling;
    culling.cameras = &manager;
    for (int frame = 0; frame < 100; ++frame) {
        camera.eye = {static_cast<float>(frame % 20) * 10.0f - 100.0f, 0, -500};
        camera.target = {static_cast<float>(frame % 7) * 20.0f, 0, 0};
        camera.UpdateMatrices();
        for (std::uint32_t j = 0; j < Culling::kJobs; ++j) tasks.PushJob<&Culling::Run>(&culling, j);
        tasks.RunJobs(false);
        for (std::uint32_t j = 0; j < Culling::kJobs; ++j)
            ASSERT_EQ(culling.bits[j], camera.TestSphere(1.0f, Culling::Centre(j))) << "frame " << frame << " job " << j;
    }
}

}  // namespace
}  // namespace Kv
