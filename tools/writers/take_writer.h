// Writer of take files of 2D animation sets (every version from 10 on), and the readable JSON
// description zqtool turns into one. Fixtures of malformed files are made by setting the raw
// fields (counts, kinds, indices) to values the reader must refuse.
//
// JSON description (every member optional unless marked; a key not listed here is refused with its
// place, "entries[0].take.keyframes[0].layers[0].ancor: unknown key"):
//   { "version": 16,
//     "sources": [3, null],                       // ids of referenced motions; null: absent entry
//     "textures": [ {"name": "a.png"},           // kind 0: a file beside the take file
//                   {"name": "sheet.png", "region": [x, y, w, h]},   // kind 4
//                   {"embed": "b.png"} ],         // an image embedded as "ZQBM" (zqtool converts)
//     "entries": [ {"motion": 3, "take": TAKE},   // a new motion
//                  {"next": TAKE},                // the next take of the motion read last
//                  {"link": [alias, target]} ] }
//   TAKE  = { "loop": true, "values": [a, b], "keyframes": [FRAME, ...] }
//   FRAME = { "duration": frames, "layers": [LAYER, ...], "values": [up to 24], "flags": [f0, f1],
//             "boxes": [[BOX, ...], [BOX, ...], [BOX, ...]],  // move, world, contact
//             "points": [[x, y], ...] }
//   BOX   = [x0, y0, x1, y1] or [x0, y0, x1, y1, angle in degrees]
//   LAYER = { "texture": index, "kind": "sprite" | "skewed" | "ring" | "cylinder",
//             "rect": [u, v, w, h], "skew": [x, y], "ring": [inner, outer, segments],
//             "cylinder": [bottom, top, height, segments], "anchor": [ox, oy],
//             "mode": "full" | "doubled" | "plain",   // default "full" when any of the next four
//             "blend": 0-4, "colour": [r, g, b, a] (bytes), "scale": [x%, y%],
//             "rotation": [x, y, z] (degrees),
//             "composite": 0-3 (the source function), "keep_source": true }
//           or { "empty": true } for a slot without a layer record
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/writers/image_writers.h"

namespace qvtools {

struct TakeTextureSpec {
    std::uint8_t kind = 0;  // 0 by name, 4 by region, anything else embedded (v >= 12)
    std::string name;
    std::array<std::uint32_t, 4> region{};  // x, y, w, h
    Bytes embedded;                         // a whole "ZQBM" file
};

struct TakeLayerSpec {
    std::uint8_t type = 0;  // 2: the slot has no record (the other fields are not written)
    std::uint32_t texture = 0;
    std::uint8_t kind = 0;  // 0 sprite, 1 ring, 2 cylinder, 3 skewed (v >= 15)
    std::array<std::int16_t, 4> rect{};
    std::vector<std::int16_t> kindFields;  // written as given (v >= 15)
    std::int16_t ox = 0, oy = 0;
    std::uint8_t mode = 1;  // 0 doubled, 2 full, else plain
    std::int16_t blend = 0;
    std::array<std::uint8_t, 4> argb{255, 255, 255, 255};  // alpha, red, green, blue
    std::int16_t scaleX = 100, scaleY = 100;
    std::array<std::int16_t, 3> rotation{};
    std::uint8_t selector = 0;  // 2-5: composite layer of source function selector - 2
    std::uint8_t flags = 0;     // bit 0: keep the source parameters (v >= 16)
};

struct TakeBoxSpec {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int16_t angle = 0;
};

struct TakeKeyFrameSpec {
    std::int16_t duration = 1;
    std::vector<TakeLayerSpec> layers;
    std::array<std::uint16_t, 24> values{};
    std::array<std::uint32_t, 2> flags{};
    std::array<std::vector<TakeBoxSpec>, 3> boxes;  // v < 14: list 1 holds at most one box
    std::optional<std::uint8_t> declaredBoxCount;   // v >= 14; default: the three lists together
    std::vector<std::array<std::int32_t, 2>> points;  // v < 14: exactly three are written
};

struct TakeSpec {
    std::array<std::uint16_t, 2> values{};
    std::uint8_t loop = 1;
    std::vector<TakeKeyFrameSpec> keyFrames;
    std::optional<std::uint32_t> declaredKeyFrameCount;  // default: the key frames' number
};

struct TakeEntrySpec {
    enum Kind { kMotion, kNext, kLink } kind = kMotion;
    std::uint32_t id = 0;  // motion id
    std::uint32_t alias = 0, target = 0;
    TakeSpec take;
};

struct TakeSourceSpec {
    bool present = true;
    std::uint32_t id = 0;
};

struct TakeFileSpec {
    std::uint8_t version = 16;
    std::vector<TakeSourceSpec> sources;
    std::vector<TakeTextureSpec> textures;
    std::uint16_t skipped = 0;  // 128-byte records the reader ignores
    std::vector<TakeEntrySpec> entries;
};

Bytes WriteTakeFile(const TakeFileSpec& spec);

// Reads an image file (for "embed") and returns it as "ZQBM"; false with error set.
using EmbedLoader = std::function<bool(const std::string& name, Bytes& zqbm, std::string& error)>;

// The JSON description above into a spec; false with error set. "embed" textures need a loader.
bool TakeFileFromJson(const std::string& json, TakeFileSpec& spec, std::string& error,
                      const EmbedLoader& embed = nullptr);

}  // namespace qvtools
