// ".mat" files; see material.h.
//
//   u32 version, 8 bytes skipped
//   names: version >= 12: four strings (names 0-3), version >= 15 a fifth; else one (name 1)
//   colour: version >= 14 16 floats; version 13 16 bytes (b / 255); else none
//   version >= 16: three u32; version >= 17: one u32
#include "framework/material.h"

#include <memory>

#include "framework/binary_reader.h"
#include "framework/binary_writer.h"
#include "framework/d3d9_resource.h"
#include "framework/package_reader.h"
#include "framework/package_reader_source.h"

namespace ZQ4 {

Material::~Material() = default;

bool Material::Load(const char* path) {
    return LoadPackagedFile(path, "material", [&](ByteSource& source) {
        BinaryReader r(source);
        const std::int32_t version = r.I32();
        return r.Ok() && Load(r, version);
    });
}

bool Material::Load(BinaryReader& r, std::int32_t version) {
    // The eight bytes after the version are read past, not kept; Save writes zeros there.
    r.Skip(8);
    std::array<std::string, kTextureCount> read;
    // Version 12 reads names 0-3 and leaves names[4] empty. Below 12, only names[1] is read and
    // the other slots stay empty.
    if (version >= 12) {
        for (int i = 0; i < 4; ++i) read[static_cast<std::size_t>(i)] = r.String();
        if (version >= 15) read[4] = r.String();
    } else {
        read[1] = r.String();
    }
    std::array<float, 16> block{};
    if (version >= 14) {
        for (float& f : block) f = r.F32();
    } else if (version == 13) {
        // 0.003921569 is about 1/255, so a byte of 255 gives 1.0 and 128 gives about 0.502.
        for (float& f : block) f = static_cast<float>(r.U8()) * 0.003921569f;
    }
    std::array<std::uint32_t, 3> three{};
    if (version >= 16)
        for (std::uint32_t& v : three) v = r.U32();
    const std::uint32_t last = version >= 17 ? r.U32() : 0;
    // Every field is read into locals and stored only after this check, so a short file leaves no
    // half-read values behind.
    if (!r.Ok()) {
        *this = Material{};
        return false;
    }
    names = std::move(read);
    colour = block;
    values = three;
    fourth = last;
    return true;
}

bool Material::Save(const char* path) const {
    AtomicFileWriter writer;
    if (path == nullptr || !writer.Open(path)) return false;
    static constexpr std::uint8_t kSkipped[8] = {};
    // Always writes version 17 followed by eight zero bytes. The && chain stops at the first
    // failed write, so Commit runs only when every step has succeeded.
    return WriteU32(writer, 17) && writer.Write(kSkipped, 8) && Save(writer) && writer.Commit();
}

bool Material::Save(FileWriter& w) const {
    for (const std::string& name : names)
        if (!WriteString(w, name)) return false;
    for (float f : colour)
        if (!WriteF32(w, f)) return false;
    for (std::uint32_t v : values)
        if (!WriteU32(w, v)) return false;
    return WriteU32(w, fourth);
}

void Material::ResolveTextures(const char* directory) {
    // Extensions are tried in this order and the first texture created wins: directory "tex/" with
    // name "wall" tries tex/wall.dds, then tex/wall.png, then tex/wall.bmp.
    static constexpr const char* kExtensions[] = {".dds", ".png", ".bmp"};
    for (int i = 0; i < kTextureCount; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        // An empty name skips its slot, so whatever texture that slot already held is kept.
        if (name.empty()) continue;
        const std::string base = (directory ? std::string(directory) : std::string()) + name;
        std::shared_ptr<D3D9Texture> texture;
        for (const char* ext : kExtensions) {
            texture = CreateTextureFromFile((base + ext).c_str(), nullptr);
            if (texture) break;
        }
        // When all three extensions fail, the slot becomes null and any earlier texture in it is
        // replaced.
        textures[static_cast<std::size_t>(i)] = std::move(texture);
    }
}

}  // namespace ZQ4
