// Loads any bytes as an effect resource: a load either fails cleanly or gives records of their
// kind's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "effects/core/effect_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Kv::cEftResChain res;
    if (res.Load(std::span(data, size))) {
        for (const Kv::EffectParams& p : res.Params()) {
            const Kv::KindDesc* kind = Kv::FindKind(p.Kind());
            if (!kind || p.Size() != kind->recordSize) std::abort();
        }
    } else if (!res.Params().empty() || res.Error().empty()) {
        std::abort();
    }
    return 0;
}
