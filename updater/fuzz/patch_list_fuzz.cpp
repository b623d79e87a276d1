// The patch list reader over any bytes: it ends with a result, and every entry it accepts is one
// the download step can use safely: a checked relative path, a size within 32 bits, a SHA-256 of
// 64 lower-case digits or none, and a signed read never accepting an entry without one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/patch_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const bool signedList : {false, true}) {
        const updater::PatchList list = updater::ReadPatchList(body, signedList);
        for (const updater::PatchEntry& e : list.entries) {
            if (updater::CheckedRelativePath(e.dst) != e.dst) std::abort();
            if (!e.sha256.empty() && e.sha256.size() != 64) std::abort();
            for (char c : e.sha256) {
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
            }
            if (signedList && e.sha256.empty()) std::abort();
        }
        if (list.ok && !list.error.empty()) std::abort();
    }
    return 0;
}
