// Fuzz target: take files, from memory and by name through a package (both must agree); a take
// that loads is played through every motion on a take player.
#include <cstddef>
#include <cstdint>

#include "framework/byte_source.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/take.h"
#include "framework/take_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    auto take = std::make_shared<ZQ4::_Take>();
    const bool fromMemory = take->Load(source);
    {
        fuzz::OneFilePackage package("fuzz.tak", data, size);
        if (!package.Ok()) __builtin_trap();
        ZQ4::_Take packaged;
        if (packaged.Load("fuzz.tak") != fromMemory || packaged.GetNodeCount() != take->GetNodeCount() ||
            packaged.GetMotionCount() != take->GetMotionCount())
            __builtin_trap();
    }
    if (!fromMemory) return 0;
    ZQ4::TakePlayer player;
    if (!player.AddTake(take)) return 0;
    player.BuildNodes();
    for (std::uint32_t m = 0; m < take->GetMotionCount() && m < 8; ++m) {
        player.Play(m);
        for (int step = 0; step < 4; ++step) {
            player.Advance(17);
            player.UpdateMatrices();
        }
    }
    return 0;
}
