/*
 * Converts chip files between a JSON description and their bytes. ChipFileFromJson checks each
 * member against a fixed set of names and each number against its field type's range, fills a
 * ChipFileSpec and passes it to WriteChipFile. It returns at the first problem, naming the
 * member's JSON path. DumpChipJson goes the other way. It reads the version, extension and record
 * size straight from the header, then lets Act::TileHolder parse the whole file and renders that
 * holder's chips and textures. Attached objects go through the act JSON converters in both
 * directions.
 */
#include "tools/writers/chip_json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <span>

#include "act/content/tile_resource.h"
#include "act/core/memory_file_io.h"
#include "tools/writers/act_json.h"
#include "tools/writers/chip_writer.h"

namespace qvtools {

namespace {

using Json = picojson::value;

// Returns null both when j is not an object and when the member is missing, so callers treat
// either case as absent.
const Json* Member(const Json& j, const char* name) {
    if (!j.is<picojson::object>()) return nullptr;
    const auto& o = j.get<picojson::object>();
    const auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
}

// An integer member within [lo, hi] into v; absent leaves v. Empty or the error.
template <class T>
std::string Number(const Json& j, const char* name, const std::string& path, T& v) {
    const Json* m = Member(j, name);
    if (m == nullptr) return {};
    // The range comes from T's limits, so a std::int16_t member set to 40000 fails with "expected
    // an integer from -32768 to 32767".
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Rejects non-numbers and fractions such as 1.5 before the cast, so the cast at the end never
    // narrows a value out of range.
    if (!m->is<double>() || std::floor(m->get<double>()) != m->get<double>() || m->get<double>() < lo ||
        m->get<double>() > hi)
        return path + "." + name + ": expected an integer from " + std::to_string(static_cast<long long>(lo)) +
               " to " + std::to_string(static_cast<long long>(hi));
    v = static_cast<T>(m->get<double>());
    return {};
}

// Returns an error for a non-object, or for the first key not in known. Valid members are checked
// later by their own readers.
std::string Unknown(const Json& j, const std::string& path, const std::set<std::string>& known) {
    if (!j.is<picojson::object>()) return path + ": expected an object";
    for (const auto& [key, value] : j.get<picojson::object>()) {
        if (!known.count(key)) return path + "." + key + ": unknown member";
    }
    return {};
}

// Members that are absent keep the values c already holds.
std::string ChipFromJson(const Json& j, const std::string& path, ChipRecordSpec& c) {
    if (std::string e = Unknown(j, path,
                                {"chipID", "textureID", "left", "top", "width", "height", "flag0", "flag1", "visible",
                                 "boundType", "boundLeft", "boundTop", "boundWidth", "boundHeight", "drawOffsetX",
                                 "drawOffsetY", "attached"});
        !e.empty())
        return e;
    std::string e;
    // Only the first error is kept. Every Number call still runs, but the message names the
    // earliest bad member in this order.
    auto take = [&](std::string r) {
        if (e.empty()) e = std::move(r);
    };
    take(Number(j, "chipID", path, c.chipID));
    take(Number(j, "textureID", path, c.textureID));
    take(Number(j, "left", path, c.left));
    take(Number(j, "top", path, c.top));
    take(Number(j, "width", path, c.width));
    take(Number(j, "height", path, c.height));
    take(Number(j, "flag0", path, c.flag0));
    take(Number(j, "flag1", path, c.flag1));
    take(Number(j, "boundType", path, c.boundType));
    take(Number(j, "boundLeft", path, c.boundLeft));
    take(Number(j, "boundTop", path, c.boundTop));
    take(Number(j, "boundWidth", path, c.boundWidth));
    take(Number(j, "boundHeight", path, c.boundHeight));
    take(Number(j, "drawOffsetX", path, c.drawOffsetX));
    take(Number(j, "drawOffsetY", path, c.drawOffsetY));
    if (!e.empty()) return e;
    // visible and attached are checked only when every numeric member is valid.
    if (const Json* v = Member(j, "visible")) {
        if (!v->is<bool>()) return path + ".visible: expected true or false";
        c.visible = v->get<bool>();
    }
    if (const Json* attached = Member(j, "attached")) {
        std::vector<std::uint8_t> object;
        if (std::string err = ActObjectFromJson(*attached, path + ".attached", object); !err.empty()) return err;
        std::uint32_t hash = 0;
        // The converted object starts with its 4-byte class hash. That goes to attachedClass, and
        // the remaining bytes become objectBytes, as the record layout expects.
        std::memcpy(&hash, object.data(), 4);
        c.attachedClass = hash;
        c.objectBytes.assign(object.begin() + 4, object.end());
    }
    return {};
}

}  // namespace

std::string ChipFileFromJson(const picojson::value& doc, std::vector<std::uint8_t>& out) {
    // Cleared first, so every error return leaves out empty.
    out.clear();
    if (std::string e = Unknown(doc, "chips file", {"version", "extension", "recordSize", "chips", "textures"});
        !e.empty())
        return e;
    ChipFileSpec spec;
    // With an empty path the message begins ".version", so substr(1) drops the leading dot.
    if (std::string e = Number(doc, "version", "", spec.version); !e.empty()) return e.substr(1);
    // Beyond the uint32 range check, version must be 0 to 3.
    if (spec.version > 3) return "version: expected 0 to 3";
    // Any uint32 record size is accepted; WriteChipFile pads or cuts each 120-byte record to it.
    if (std::string e = Number(doc, "recordSize", "", spec.recordSize); !e.empty()) return e.substr(1);
    if (const Json* ext = Member(doc, "extension")) {
        if (!ext->is<std::string>() || !BytesFromHex(ext->get<std::string>(), spec.extension))
            return "extension: expected hexadecimal digits";
    }
    if (const Json* chips = Member(doc, "chips")) {
        if (!chips->is<picojson::array>()) return "chips: expected an array";
        const auto& list = chips->get<picojson::array>();
        for (std::size_t i = 0; i < list.size(); ++i) {
            ChipRecordSpec chip;
            chip.tail[0] = 0;
            // Errors inside a chip carry a prefix such as "chips[2]".
            if (std::string e = ChipFromJson(list[i], "chips[" + std::to_string(i) + "]", chip); !e.empty()) return e;
            spec.chips.push_back(std::move(chip));
        }
    }
    if (const Json* textures = Member(doc, "textures")) {
        if (!textures->is<picojson::array>()) return "textures: expected an array";
        const auto& list = textures->get<picojson::array>();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "textures[" + std::to_string(i) + "]";
            if (std::string e = Unknown(list[i], path, {"resourceID", "path"}); !e.empty()) return e;
            // texture.object stays empty, so for versions other than 1 the writer builds a texture
            // reference from resourceID and path.
            ChipTextureSpec texture;
            if (std::string e = Number(list[i], "resourceID", path, texture.resourceID); !e.empty()) return e;
            if (const Json* p = Member(list[i], "path")) {
                if (!p->is<std::string>()) return path + ".path: expected a string";
                texture.path = p->get<std::string>();
            }
            spec.textures.push_back(std::move(texture));
        }
    }
    // Bytes are produced only after the whole document has passed every check.
    out = WriteChipFile(spec);
    return {};
}

std::string DumpChipJson(const std::vector<std::uint8_t>& bytes, bool& ok) {
    ok = false;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // 12 bytes are needed for the "2DMC" magic, the version and the extension length.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "2DMC", 4) != 0) return "not a chip file (no \"2DMC\")";
    const std::uint32_t version = u32(4), extension = u32(8);
    // After the extension, a chip count and the record size (8 bytes) must still fit. The 64-bit
    // sum keeps a huge extension length from wrapping; the subtraction cannot underflow because
    // size is at least 12.
    if (bytes.size() - 12 < extension + std::uint64_t{8}) return "the header is cut short";
    // The record size follows the chip count, which sits just after the extension bytes.
    const std::uint32_t recordSize = u32(12 + extension + 4);
    Act::TileHolder chips;
    auto reader = Act::MemoryFileIO::Reader(std::span(bytes));
    // All further checks and parsing belong to the tile holder, which reports only success or
    // failure.
    if (!chips.Read(reader.get())) return "the chip file does not load";
    picojson::object doc;
    doc["version"] = Json(static_cast<double>(version));
    doc["recordSize"] = Json(static_cast<double>(recordSize));
    // The extension is emitted only when non-empty, matching its optional form on input.
    if (extension != 0)
        doc["extension"] = Json(HexText(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 12 + extension)));
    picojson::array list;
    for (const auto& [id, c] : chips.chips) {
        picojson::object o;
        auto put = [&](const char* name, double v) { o[name] = Json(v); };
        put("chipID", c.chipID);
        put("textureID", c.textureID);
        put("left", c.left);
        put("top", c.top);
        put("width", c.width);
        put("height", c.height);
        put("flag0", c.flag0);
        put("flag1", c.flag1);
        o["visible"] = Json(c.visible);
        put("boundType", c.boundType);
        put("boundLeft", c.boundLeft);
        put("boundTop", c.boundTop);
        put("boundWidth", c.boundWidth);
        put("boundHeight", c.boundHeight);
        put("drawOffsetX", c.drawOffsetX);
        put("drawOffsetY", c.drawOffsetY);
        // attached is emitted only for chips that carry an object.
        if (c.attached) o["attached"] = ActObjectToJson(c.attached.get());
        list.push_back(Json(o));
    }
    doc["chips"] = Json(list);
    picojson::array textures;
    for (const auto& t : chips.textures) {
        picojson::object o;
        o["resourceID"] = Json(static_cast<double>(t->resourceID));
        o["path"] = Json(t->stFilePath);
        textures.push_back(Json(o));
    }
    doc["textures"] = Json(textures);
    ok = true;
    // ok is set only on this path; serialize(true) produces indented output.
    return Json(doc).serialize(true);
}

}  // namespace qvtools
