// Fuzz target: the readers of outside data in resource references. The first byte picks one: bit 0
// set, the Base64 texture text (RestoreBase64 on a recording device; a texture that was made, up
// to 256 x 256 pixels, must dump to a text that restores to the same bytes); clear, the mesh reference (bit 1
// hides the stream's size, bit 2 delivers at most 3 bytes per read; a reference that reads must write back
// and read again to the same bytes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "act/content/fuzz/fuzz_host.h"
#include "act/content/resource_info.h"
#include "act/core/memory_file_io.h"

namespace {

using actfuzz::Host;

std::vector<std::uint8_t> Written(Act::IFSResourceInfo& mesh) {
    auto writer = Act::MemoryFileIO::Writer();
    if (!mesh.Serialize(writer.get())) __builtin_trap();
    return writer->Bytes();
}

bool ReadMesh(std::span<const std::uint8_t> bytes, bool hideSize, bool pieces, Act::IFSResourceInfo& mesh) {
    auto reader = Act::MemoryFileIO::Reader(bytes);
    if (hideSize) reader->HideSize();
    if (pieces) reader->SetReadPiece(3);
    return mesh.Deserialize(reader.get(), 1);
}

void Texture(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    Act::TextureResourceInfo info;
    if (!info.RestoreBase64(text.c_str()) || info.GetWidth() * info.GetHeight() > 256u * 256u) return;
    const std::string dump = info.DumpBase64();
    Act::TextureResourceInfo again;
    if (!again.RestoreBase64(dump.c_str()) || again.DumpBase64() != dump) __builtin_trap();
}

void Mesh(std::span<const std::uint8_t> bytes, std::uint8_t mode) {
    Act::IFSResourceInfo mesh;
    if (!ReadMesh(bytes, (mode & 2) != 0, (mode & 4) != 0, mesh)) return;
    const std::vector<std::uint8_t> once = Written(mesh);
    Act::IFSResourceInfo again;
    if (!ReadMesh(once, false, false, again) || Written(again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) != 0)
        Texture(rest);
    else
        Mesh(rest, data[0]);
    return 0;
}
