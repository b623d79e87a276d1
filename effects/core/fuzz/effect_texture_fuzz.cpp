// Fuzz target: effect texture files as the effect module loads them. Packaged, the header is read
// and the reader left at the image, which the texture factory reads from there; a refused file
// says why, an accepted one is left exactly at 16 + L, and a texture that is made holds the
// image's size.
#include <cstddef>
#include <cstdint>

#include "effects/core/effect_texture_file.h"
#include "framework/byte_source.h"
#include "framework/d3d9_resource.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/package_reader.h"
#include "platform/gfx/recording/recording_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const gfx::recording::RecordingDevice device = [] {
        auto d = gfx::recording::CreateDevice();
        ZQ4::InitResourceFactory(d.device);
        return d;
    }();
    fuzz::OneFilePackage package("fuzz.tex", data, size);
    if (!package.Ok()) __builtin_trap();
    ZQ4::PackageReader reader;
    if (!reader.Open("fuzz.tex", package.Set())) __builtin_trap();
    const char* why = nullptr;
    if (!Kv::SeekEffectTextureImage(reader, &why)) {
        if (why == nullptr) __builtin_trap();
        return 0;
    }
    if (size < Kv::kEffectTextureHeaderSize) __builtin_trap();
    const std::uint64_t imageStart =
        Kv::kEffectTextureLengthOffset + std::uint64_t{ZQ4::LoadU32(data + Kv::kEffectTextureLengthOffset)};
    if (imageStart > size || reader.Tell() != imageStart) __builtin_trap();
    const auto texture = ZQ4::CreateTextureFromReader(reader, 0);
    if (texture && (texture->GetImageWidth() == 0 || texture->GetImageHeight() == 0 ||
                    texture->GetTextureWidth() < texture->GetImageWidth() ||
                    texture->GetTextureHeight() < texture->GetImageHeight()))
        __builtin_trap();
    device.recorder->Clear();
    return 0;
}
