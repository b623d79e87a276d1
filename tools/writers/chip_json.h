// The JSON form of chip files (the chip sets of tile resources), written with the chip writer and
// read back through the tile resource's own reader.
//
//   {"version": 0..3 (default 1), "extension": "hex" (skipped bytes), "recordSize": R (default 120),
//    "chips": [{"chipID", "textureID", "left", "top", "width", "height", "flag0", "flag1",
//               "visible", "boundType", "boundLeft", "boundTop", "boundWidth", "boundHeight",
//               "drawOffsetX", "drawOffsetY" (numbers, visible a bool; all optional),
//               "attached": OBJECT (an act object as zqtool act describes it)}],
//    "textures": [{"resourceID": n, "path": "..."}]}
//
// Textures are stored as ID and path in version 1 and as texture references (class hash and
// reference) in the others. The act binders must be registered. Errors name their JSON place.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtools {

// Empty when the chip file was written to out; otherwise what is wrong and where.
std::string ChipFileFromJson(const picojson::value& doc, std::vector<std::uint8_t>& out);
// The JSON form of a chip file as the tile resource reads it, or an error text with ok false.
std::string DumpChipJson(const std::vector<std::uint8_t>& bytes, bool& ok);

}  // namespace qvtools
