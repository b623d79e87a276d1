// ZQ4::IMaterial, what a mesh asks a material for (its textures), and ZQ4::Material, the ".mat"
// file: up to five texture base names, a colour block and four further values. Besides
// materials, the engine's 2D animation controllers answer IMaterial, so a playing 2D animation can
// stand in for a mesh material.
//
// Threads: a material is loaded on any thread (meshes load on background workers) and then only
// read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/d3d9_texture.h"

namespace ZQ4 {

class BinaryReader;
class FileWriter;

class IMaterial {
public:
    virtual std::shared_ptr<D3D9Texture> GetTexture() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture2() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture3() = 0;
    virtual std::shared_ptr<D3D9Texture> GetTexture4() = 0;

protected:
    // Holders keep materials through shared pointers made from the concrete type.
    ~IMaterial() = default;
};

class Material : public IMaterial {
public:
    static constexpr int kTextureCount = 5;

    // The getters answer textures 1, 2, 0 and 3; texture 4 has none.
    std::shared_ptr<D3D9Texture> GetTexture() override { return textures[1]; }
    std::shared_ptr<D3D9Texture> GetTexture2() override { return textures[2]; }
    std::shared_ptr<D3D9Texture> GetTexture3() override { return textures[0]; }
    std::shared_ptr<D3D9Texture> GetTexture4() override { return textures[3]; }

    virtual ~Material();

    // Through a package reader on the global set. False when the file cannot be opened or is cut
    // short; the material is then empty. Any version loads: fields it does not carry are zero.
    virtual bool Load(const char* path);
    // Loads the texture of every non-empty name: directory (or nothing) + name, tried as ".dds",
    // then ".png", then ".bmp"; a name that resolves under none leaves its texture empty.
    virtual void ResolveTextures(const char* directory);
    // The body after the version word. False on a short read.
    virtual bool Load(BinaryReader& reader, std::int32_t version);
    // A file Load reads back: version 17, the 8 skipped bytes, then the body.
    virtual bool Save(const char* path) const;
    // The five names, the colour block and the four values.
    virtual bool Save(FileWriter& writer) const;

    std::array<std::shared_ptr<D3D9Texture>, kTextureCount> textures;
    std::array<std::string, kTextureCount> names;
    std::array<float, 16> colour{};
    std::array<std::uint32_t, 3> values{};
    std::uint32_t fourth = 0;
};

}  // namespace ZQ4
