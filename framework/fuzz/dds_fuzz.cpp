// Fuzz target: DDS headers and level reading into a texture of the recording back end, from memory
// and through a package (as the texture factory reads it); both must give the same result.
#include <cstddef>
#include <cstdint>

#include "framework/dds.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/package_reader.h"
#include "framework/reader_source.h"
#include "platform/gfx/recording/recording_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const gfx::recording::RecordingDevice device = gfx::recording::CreateDevice();
    ZQ4::MemorySource source(data, size);
    ZQ4::DDSTexture texture;
    const ZQ4::DDSResult fromMemory = ZQ4::ReadDDSTexture(*device.device, source, texture);
    if (fromMemory != ZQ4::DDSResult::kTaken && source.Tell() != 0)
        __builtin_trap();  // a refusal must leave the position for the next decoder

    fuzz::OneFilePackage package("fuzz.dds", data, size);
    ZQ4::PackageReader reader;
    if (!package.Ok() || !reader.Open("fuzz.dds", package.Set())) __builtin_trap();
    ZQ4::ReaderSource packaged(reader);
    ZQ4::DDSTexture again;
    const ZQ4::DDSResult fromPackage = ZQ4::ReadDDSTexture(*device.device, packaged, again);
    if (fromPackage != fromMemory || (fromPackage != ZQ4::DDSResult::kTaken && packaged.Tell() != 0))
        __builtin_trap();
    if (fromPackage == ZQ4::DDSResult::kTaken && (again.width != texture.width || again.height != texture.height))
        __builtin_trap();
    return 0;
}
