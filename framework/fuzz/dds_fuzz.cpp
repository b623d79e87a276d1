// Fuzz target: DDS headers and level reading into a texture of the recording back end.
#include <cstddef>
#include <cstdint>

#include "framework/dds.h"
#include "platform/gfx/recording/recording_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const gfx::recording::RecordingDevice device = gfx::recording::CreateDevice();
    ZQ4::MemorySource source(data, size);
    ZQ4::DDSTexture texture;
    if (ZQ4::ReadDDSTexture(*device.device, source, texture) != ZQ4::DDSResult::kTaken && source.Tell() != 0)
        __builtin_trap();  // a refusal must leave the position for the next decoder
    return 0;
}
