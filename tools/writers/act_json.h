// The JSON form of act files, written and read through the act classes themselves: every object
// is made by its class's binder, its properties are applied by reading a property block, and it
// is written by its own Serialize, so a class that registers a binder is writable at once.
//
//   {"header": {"skipped": n, "fill": byte, "version": v},          (all optional)
//    "object": OBJECT}                                              the act document
//   OBJECT: {"class": binder or legacy name, "properties": {name: number | bool | string},
//            a string may be {"cp932": "UTF-8 text"}, stored as CP932 (the game's text),
//            per class: ActData  "script": SCRIPT, "layers": [OBJECT], "resources": [OBJECT]
//                       Layer    "keyFrames": [OBJECT], "extra": [OBJECT], "script": SCRIPT
//                       KeyFrame "layout": OBJECT
//                       TimeLine "entries": [[a, b], ...]
//                       Map2DLayout "chips": [{"chipID", "left", "top", "scaleX", "scaleY",
//                                   "rotation", "boundLeft", "boundTop", "boundWidth", "boundHeight"}]
//                       StringLayout "fontIDs": [numbers] (its bitmap font IDs; "font_count"
//                                follows from them)
//                       BitmapFontResource "glyphs": [{"name", "x", "y", "width", "height"}]
//                                (name: the character as UTF-8 text, or {"bytes": "hex"}, at most
//                                12 CP932 bytes; "properties" cover the image's and the font's own)
//                       others   "classData": "hex" (the bytes after the property block), or
//                                "classObject": OBJECT (those bytes written by an object of its
//                                own, e.g. an ActFileResource's ActFileResourceInfo)
//            fixture options: "schema": {"omit": [names], "order": [names first], "none": true,
//                                        "extra": [{"name", "type": code, "value"}]}}
//   SCRIPT: {"text": "..."} | {"bytecode": "hex"} | {"data": "hex"}, and "filePath", "compiled"
//
// The act binders (the content classes' steps included) must be registered. Errors name their
// place in the JSON ("object.layers[1].properties.nope: unknown property").
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtools {

// Empty when the act file was written to out; otherwise what is wrong and where.
std::string ActFileFromJson(const picojson::value& doc, std::vector<std::uint8_t>& out);
// The JSON form of an act file (every layer kept, as stored), or an error text with ok false.
std::string DumpActJson(const std::vector<std::uint8_t>& bytes, bool& ok);

// One OBJECT as a child object (class hash, then the object) appended to out; empty, or what is
// wrong and where (path names the object's place).
std::string ActObjectFromJson(const picojson::value& object, const std::string& path, std::vector<std::uint8_t>& out);
// Hexadecimal text of bytes, and back (false for anything but pairs of hex digits).
std::string HexText(const std::vector<std::uint8_t>& bytes);
bool BytesFromHex(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace qvtools

namespace Act {
class ISerializable;
}

namespace qvtools {

// The OBJECT form of a live act object.
picojson::value ActObjectToJson(Act::ISerializable* object);

}  // namespace qvtools
