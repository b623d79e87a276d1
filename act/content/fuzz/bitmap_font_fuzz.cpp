// Fuzz target: the bitmap font resource reader (the image's block, its own block, the glyph
// table). A resource that reads must write back and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "act/content/bitmap_font_resource.h"
#include "act/content/fuzz/fuzz_host.h"
#include "act/core/memory_file_io.h"

namespace {

using actfuzz::Host;

std::vector<std::uint8_t> Written(Act::BitmapFontResource& font) {
    auto writer = Act::MemoryFileIO::Writer();
    if (!font.Serialize(writer.get())) __builtin_trap();
    return writer->Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    auto* font = new Act::BitmapFontResource();
    auto keep = font->SelfReference();
    font->Release();
    auto reader = Act::MemoryFileIO::Reader(std::span(data, size));
    if (font->Deserialize(reader.get(), 1)) {
        const std::vector<std::uint8_t> once = Written(*font);
        auto* again = new Act::BitmapFontResource();
        auto keepAgain = again->SelfReference();
        again->Release();
        auto second = Act::MemoryFileIO::Reader(std::span(once.data(), once.size()));
        if (!again->Deserialize(second.get(), 1) || Written(*again) != once) __builtin_trap();
    }
    return 0;
}
