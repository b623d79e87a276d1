// Take files of 2D animation sets: everything one AnimationSet2D holds (source list, textures,
// motions made of chains of takes, key frames with layers, frame values, boxes and points),
// little-endian, read front to back.
//
//   u8 version (10 or higher) | u8 n, n x (u8 present, u32 id) | u16 t, t x texture
//   | u16 s, s x 128 ignored bytes | u32 e, e x entry (motion, next take or link)
//
// The reader checks every count, index and length against what the file holds and what exists,
// and builds into a fresh collection; a file it refuses leaves the caller's collection as it was.
//
// Threads: any thread (the pools lock); one collection per reader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/scene/animation_data.h"
#include "framework/bitmap_image.h"
#include "framework/d3d9_texture.h"
#include "framework/palette.h"

namespace Varnok {

constexpr std::uint8_t kMinTakeFileVersion = 10;
// Texture paths ("<take file's folder>/<name>") must fit this many bytes with their terminator.
constexpr std::size_t kTakeTexturePathLimit = 260;

// Where the reader gets its textures. The default makes them through the resource factory (none
// without one); tests and the fuzz target replace the parts that open other files.
class TakeTextureLoader {
public:
    virtual ~TakeTextureLoader() = default;
    // Texture kind 0: the image file at path.
    virtual std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string& path, const ZQ4::Palette* palette);
    // Texture kind 4: the region (x, y, w + 2, h + 2) of the image at path, clamped to the image;
    // an empty region gives no texture.
    virtual std::shared_ptr<ZQ4::D3D9Texture> FromRegion(const std::string& path, std::uint32_t x, std::uint32_t y,
                                                         std::uint32_t w, std::uint32_t h,
                                                         const ZQ4::Palette* palette);
    // Embedded "ZQBM" images.
    virtual std::shared_ptr<ZQ4::D3D9Texture> FromImage(const ZQ4::BitmapImage& image, const ZQ4::Palette* palette);
};

// Reads a whole take file (version byte included) into out, which should be empty. path names
// the take file (its folder prefixes texture names); palette, loaded once in its 16-bit form, may
// be null or fail to load (textures are then made without one). Textures that cannot be made
// leave their layers untextured. False for a version below 10 and for a malformed file: a short
// read, a count above what fits, an index beyond the texture or source list, a texture name that
// does not fit, a next take before any take, boxes beyond their count. Links stay pending in
// out.links until out is appended to a set (or ResolveLinks).
bool ReadTakeFile(std::span<const std::uint8_t> file, const std::string& path, const ZQ4::Palette* palette,
                  AnimationData2D& out, TakeTextureLoader* textures = nullptr);

// Opens path through the package reader (the global package set), loads the palette named by
// palettePath (null: none), reads the file and appends what it holds to set. False, with set
// unchanged, when the file does not open, its version is below 10 or it is malformed.
bool LoadTakeFile(const char* path, const char* palettePath, AnimationData2D& set,
                  TakeTextureLoader* textures = nullptr);

}  // namespace Varnok
