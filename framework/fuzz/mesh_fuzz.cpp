// Fuzz target: mesh files (with their skins) into buffers of the recording back end; a mesh that
// loads is then set on a player, updated and drawn, which must stay inside its buffers. The file
// is also loaded by name through a package (materials looked up there too).
#include <cstddef>
#include <cstdint>

#include "framework/byte_source.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/mesh.h"
#include "framework/mesh_player.h"
#include "platform/gfx/recording/recording_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const gfx::recording::RecordingDevice device = [] {
        auto d = gfx::recording::CreateDevice();
        ZQ4::InitResourceFactory(d.device);
        ZQ4::InitDeviceContext(d.device);
        return d;
    }();
    {
        fuzz::OneFilePackage package("fuzz.msh", data, size);
        if (!package.Ok()) __builtin_trap();
        auto packaged = std::make_shared<ZQ4::_Mesh>();
        if (!packaged->Load("fuzz.msh") && packaged->GetNodeCount() != 0) __builtin_trap();
    }
    ZQ4::MemorySource source(data, size);
    auto mesh = std::make_shared<ZQ4::_Mesh>();
    if (!mesh->Load(source, false)) {
        if (mesh->GetNodeCount() != 0) __builtin_trap();  // a failed load keeps nothing
        return 0;
    }
    ZQ4::MeshPlayer player;
    if (player.SetMesh(mesh, nullptr)) {
        player.UpdateNodes();
        player.Draw(ZQ4::MATRIX::Identity(), {1, 1, 1, 1});
    }
    device.recorder->Clear();
    return 0;
}
