// Fuzz target: image files as the texture factory meets them. Packaged, the file goes through the
// package reader into the dispatch over DDS, "ZQBM", BMP and PNG; loose (read from disk), JPEG
// joins them. A texture that is made must hold the image's size.
#include <cstddef>
#include <cstdint>

#include "framework/d3d9_resource.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/package_reader.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

void CheckTexture(const std::shared_ptr<ZQ4::D3D9Texture>& texture) {
    if (!texture) return;
    if (texture->GetImageWidth() == 0 || texture->GetImageHeight() == 0 ||
        texture->GetTextureWidth() < texture->GetImageWidth() ||
        texture->GetTextureHeight() < texture->GetImageHeight())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const gfx::recording::RecordingDevice device = [] {
        auto d = gfx::recording::CreateDevice();
        ZQ4::InitResourceFactory(d.device);
        return d;
    }();
    {
        fuzz::OneFilePackage package("fuzz.img", data, size);
        if (!package.Ok()) __builtin_trap();
        // Through the texture cache and without it (no key).
        CheckTexture(ZQ4::CreateTextureFromFile("fuzz.img", nullptr));
        ZQ4::PackageReader reader;
        if (!reader.Open("fuzz.img", package.Set())) __builtin_trap();
        CheckTexture(ZQ4::CreateTextureFromReader(reader, 0));
    }
    fuzz::MemoryFile loose(data, size);
    if (!loose.Ok()) __builtin_trap();
    CheckTexture(ZQ4::g_ResourceFactory->CreateLooseTexture(loose.Path()));
    device.recorder->Clear();
    return 0;
}
