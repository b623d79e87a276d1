// zqtool efftex: wraps a PNG, JPEG, BMP or DDS image in the effect texture header, or (--dump)
// shows a texture file's header length and the kind of the image behind it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "tools/writers/effect_writer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool efftex: %s\n", what.c_str());
    return 1;
}

// Returns 0 only when the bytes after the header are of a known image kind; a read failure, a
// short file or a header length running past the end all give 1.
int Dump(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadAll(path, bytes)) return Fail(std::string("cannot read ") + path);
    if (bytes.size() < qvtools::kEffectTextureHeaderSize)
        return Fail(std::string(path) + ": " + std::to_string(bytes.size()) +
                    " bytes, shorter than the 32-byte header");
    // The 32-bit value at offset 16 counts the header bytes from offset 16 onward, so a length of
    // 16 puts the image at 32. The sum is computed in 64 bits so a length near 2^32 cannot wrap.
    const std::uint32_t length = ZQ4::LoadU32(bytes.data() + 16);
    const std::uint64_t start = 16 + std::uint64_t{length};
    // Printed before the bounds check, so even a bad file shows its length.
    std::printf("header length %" PRIu32 "\n", length);
    if (start > bytes.size())
        return Fail(std::string(path) + ": the header length runs past the end of the file");
    const std::string kind = qvtools::ImageKind(bytes.data() + start, bytes.size() - start);
    std::printf("image at %" PRIu64 ", %zu bytes, %s\n", start, bytes.size() - start,
                kind.empty() ? "of no known kind" : kind.c_str());
    return kind.empty() ? 1 : 0;
}

}  // namespace

int CmdEffTex(int argc, char** argv) {
    // Two arguments starting with "--dump" always mean a dump; any other two arguments are IN and
    // OUT.
    if (argc == 2 && std::strcmp(argv[0], "--dump") == 0) return Dump(argv[1]);
    if (argc != 2) return BadCommandLine("efftex", "usage: zqtool efftex IN OUT | efftex --dump FILE");
    std::vector<std::uint8_t> image;
    if (!ReadAll(argv[0], image)) return Fail(std::string("cannot read ") + argv[0]);
    // Same kind test as Dump applies to the bytes after the header, so only a recognized image is
    // wrapped.
    if (qvtools::ImageKind(image.data(), image.size()).empty())
        return Fail(std::string(argv[0]) + ": not a PNG, JPEG, BMP or DDS image");
    if (!WriteAll(argv[1], qvtools::WriteEffectTexture(image)))
        return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}

}  // namespace zqtool
