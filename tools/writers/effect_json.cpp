// The JSON form of effect files:
//   {"header": {"hueShift", "cameraMask", "sizeScale", "red", "green", "blue"},
//    "entries": [{"kind": "RING", "flags": ["disabled", ...] or a number,
//                 "fields": {name: number | "0xAARRGGBB" | [x, y, z] |
//                            {"from", "to", "curve", "strength"} | texture name}}],
//    "names": [texture names, in file order],
//    fixture options: "headerSize", "entryCount", "nameCount", "cut"; per entry "size", "rawKind"}
// An entry the game's loader would refuse (a rule of its record check, such as a ripple's ring
// vertices outside 2 to 32) is refused with that rule, unless it sets "size" or "rawKind".
// Texture names are UTF-8 in JSON and code page 932 in the file; a stored name that is not valid
// CP932 is {"bytes": "hex digits"}. The names used by fields are added after the listed ones.
#include <picojson.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/text/text.h"
#include "tools/writers/effect_writer.h"

namespace qvtools {

namespace {

// A name's index is its bit: "disabled" is bit 0 and "noParentRotation" is bit 3.
const char* const kFlagNames[] = {"disabled", "randomRotation", "noAttachmentRotation", "noParentRotation"};

// Needs at least one character before ".texture".
bool IsTextureField(std::string_view name) {
    return name.size() > 8 && name.substr(name.size() - 8) == ".texture";
}

// "0x" and eight hexadecimal digits.
bool RawBits(const std::string& text, std::uint32_t& out) {
    // Exactly "0x" followed by eight characters.
    if (text.size() != 10 || text.compare(0, 2, "0x") != 0) return false;
    char* end = nullptr;
    out = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, &end, 16));
    // Checking the first digit rejects a sign or space, which strtoul would otherwise skip.
    return *end == '\0' && std::isxdigit(static_cast<unsigned char>(text[2]));
}

// A whole number in [lo, hi], or an error at path.
std::string WholeNumber(const picojson::value& v, const std::string& path, double lo, double hi, double& out) {
    // Rejects non-numbers, fractions and values outside [lo, hi]; the value is passed on as a
    // double.
    if (!v.is<double>() || std::floor(v.get<double>()) != v.get<double>() || v.get<double>() < lo ||
        v.get<double>() > hi)
        return path + ": expected a whole number from " + std::to_string(static_cast<long long>(lo)) + " to " +
               std::to_string(static_cast<long long>(hi));
    out = v.get<double>();
    return {};
}

// A number, or the bits of a float JSON cannot hold (NaN, infinities) as "0xXXXXXXXX".
std::string FloatFrom(const picojson::value& v, const std::string& path, double& out) {
    std::uint32_t bits = 0;
    // A string is read as the float's raw bits, so "0x7F800000" gives positive infinity.
    if (v.is<std::string>() && RawBits(v.get<std::string>(), bits)) {
        float f;
        std::memcpy(&f, &bits, 4);
        out = f;
        return {};
    }
    // Ordinary numbers are kept as doubles; narrowing to float happens when the field is set.
    if (!v.is<double>()) return path + ": expected a number";
    out = v.get<double>();
    return {};
}

std::string FieldValue(const Kv::FieldDesc& f, const picojson::value& v, const std::string& path,
                       Kv::FieldDefault& out) {
    // Fills out.a, and for vectors and easings out.b to out.d, according to the field's type.
    switch (f.type) {
        case Kv::FieldType::U8: return WholeNumber(v, path, 0, 255, out.a);
        case Kv::FieldType::Low4:
        // Half-byte fields take 0 to 15.
        case Kv::FieldType::High4: return WholeNumber(v, path, 0, 15, out.a);
        case Kv::FieldType::U16: return WholeNumber(v, path, 0, 65535, out.a);
        case Kv::FieldType::S16: return WholeNumber(v, path, -32768, 32767, out.a);
        case Kv::FieldType::U32: return WholeNumber(v, path, 0, 4294967295.0, out.a);
        case Kv::FieldType::F32: return FloatFrom(v, path, out.a);
        case Kv::FieldType::Color: {
            std::uint32_t c = 0;
            // A colour must be written in "0x" form; a plain number is refused.
            if (!v.is<std::string>() || !RawBits(v.get<std::string>(), c))
                return path + ": expected a colour \"0xAARRGGBB\"";
            out.a = c;
            return {};
        }
        case Kv::FieldType::Vec3: {
            if (!v.is<picojson::array>() || v.get<picojson::array>().size() != 3)
                return path + ": expected [x, y, z]";
            const auto& a = v.get<picojson::array>();
            // The first bad component's error is returned, and the later components are not read.
            std::string err = FloatFrom(a[0], path + "[0]", out.a);
            if (err.empty()) err = FloatFrom(a[1], path + "[1]", out.b);
            if (err.empty()) err = FloatFrom(a[2], path + "[2]", out.c);
            return err;
        }
        case Kv::FieldType::Easing: {
            if (!v.is<picojson::object>()) return path + ": expected {from, to, curve, strength}";
            // Starts from the field's default, so keys left out keep their default values.
            out = f.value;
            for (const auto& [key, e] : v.get<picojson::object>()) {
                const std::string p = path + "." + key;
                std::string err;
                if (key == "from" || key == "to") {
                    err = FloatFrom(e, p, key == "from" ? out.a : out.b);
                } else if (key == "curve") {
                    err = WholeNumber(e, p, 0, 255, out.c);
                } else if (key == "strength") {
                    err = WholeNumber(e, p, 0, 255, out.d);
                } else {
                    return p + ": unknown key";
                }
                if (!err.empty()) return err;
            }
            return {};
        }
    }
    // Reached only for a type value that none of the cases handle.
    return path + ": unknown type";
}

// Accepts a whole number, or an array mixing flag names and bit numbers; for example, ["disabled",
// 5] gives 1 | 32 = 33. Repeating a flag changes nothing.
std::string Flags(const picojson::value& v, const std::string& path, std::uint32_t& out) {
    double n = 0;
    if (v.is<double>()) {
        std::string err = WholeNumber(v, path, 0, 4294967295.0, n);
        out = static_cast<std::uint32_t>(n);
        return err;
    }
    if (!v.is<picojson::array>()) return path + ": expected flag names or a number";
    out = 0;
    const auto& a = v.get<picojson::array>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string p = path + "[" + std::to_string(i) + "]";
        if (a[i].is<double>()) {
            if (std::string err = WholeNumber(a[i], p, 0, 31, n); !err.empty()) return err;
            out |= 1u << static_cast<int>(n);
            continue;
        }
        // Entries that are neither numbers nor strings become "", which fails as an unknown flag.
        const std::string name = a[i].is<std::string>() ? a[i].get<std::string>() : "";
        int bit = -1;
        for (int b = 0; b < 4; ++b)
            if (name == kFlagNames[b]) bit = b;
        if (bit < 0) return p + ": unknown flag";
        out |= 1u << bit;
    }
    return {};
}

std::string Entry(EffectFile& file, const picojson::value& v, const std::string& path) {
    if (!v.is<picojson::object>()) return path + ": expected an object";
    const auto& obj = v.get<picojson::object>();
    const auto kindIt = obj.find("kind");
    if (kindIt == obj.end() || !kindIt->second.is<std::string>()) return path + ".kind: expected a kind name";
    // The entry is added by kind name before its other keys are read, so every later key applies
    // to that record.
    EffectEntry* e = file.Add(kindIt->second.get<std::string>());
    if (!e) return path + ".kind: unknown kind \"" + kindIt->second.get<std::string>() + "\"";
    // The kind's descriptor, used to look up field names, is found through the record's own kind
    // byte.
    const Kv::KindDesc* kind = Kv::FindKind(e->record.Kind());
    for (const auto& [key, value] : obj) {
        const std::string p = path + "." + key;
        double n = 0;
        if (key == "kind") continue;
        if (key == "flags") {
            std::uint32_t flags = 0;
            if (std::string err = Flags(value, p, flags); !err.empty()) return err;
            // Flags go straight to the record's word at offset 4.
            e->record.SetU32(4, flags);
        } else if (key == "size") {
            if (std::string err = WholeNumber(value, p, 0, 65535, n); !err.empty()) return err;
            e->size = static_cast<std::uint16_t>(n);
        } else if (key == "rawKind") {
            if (std::string err = WholeNumber(value, p, 0, 255, n); !err.empty()) return err;
            e->rawKind = static_cast<std::uint8_t>(n);
        } else if (key == "fields") {
            if (!value.is<picojson::object>()) return p + ": expected an object";
            for (const auto& [name, fv] : value.get<picojson::object>()) {
                const std::string fp = p + "." + name;
                const Kv::FieldDesc* f = kind->Find(name);
                // The size and kind fields can be set only through the entry keys "size" and
                // "rawKind", never through fields.
                if (!f || name == "size" || name == "kind") return fp + ": unknown field";
                // A string on a texture field is a texture name; a number there goes through
                // FieldValue as the raw U32 value.
                if (IsTextureField(name) && fv.is<std::string>()) {
                    const auto cp932 = platform::text::Utf8ToCp932(fv.get<std::string>());
                    if (!cp932) return fp + ": name not in code page 932";
                    // The character at index 5 of the field name is read as a digit that selects
                    // the texture slot.
                    SetEffectTexture(file, e->record, name[5] - '0', *cp932);
                    continue;
                }
                Kv::FieldDefault out;
                if (std::string err = FieldValue(*f, fv, fp, out); !err.empty()) return err;
                SetEffectField(e->record, name, out);
            }
        } else {
            return p + ": unknown key";
        }
    }
    // The loader's own check, before anything is written: a description the game would refuse is
    // refused here, naming the rule. An entry with a size or kind byte of its own is a deliberately
    // odd fixture and is written as asked.
    if (!e->size && !e->rawKind) {
        // The check runs on a copy, so anything it clamps does not change the record that is
        // written.
        Kv::EffectParams loaded = e->record;  // the check clamps what it clamps
        if (std::string rule = Kv::CheckEffectParams(loaded); !rule.empty())
            return path + ": the game refuses this entry: " + rule;
    }
    return {};
}

// One texture name of "names": UTF-8 text, or {"bytes": "hex digits"} for any bytes.
std::string NameFrom(const picojson::value& v, const std::string& path, std::string& out) {
    if (v.is<std::string>()) {
        const auto cp932 = platform::text::Utf8ToCp932(v.get<std::string>());
        if (!cp932) return path + ": name not in code page 932";
        out = *cp932;
    } else if (v.is<picojson::object>() && v.contains("bytes") && v.get("bytes").is<std::string>() &&
               v.get<picojson::object>().size() == 1) {
        const std::string& hex = v.get("bytes").get<std::string>();
        out.clear();
        // Reads two digits per byte. An odd trailing digit is not read here but causes the length
        // check below to fail.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
                return path + ".bytes: expected hexadecimal digits";
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        if (hex.size() % 2) return path + ".bytes: expected hexadecimal digits";
    } else {
        return path + ": expected a name or {\"bytes\": hex}";
    }
    // A zero byte, for example from "00" in hex, is refused in either form.
    if (out.find('\0') != std::string::npos) return path + ": a name holds no zero byte";
    return {};
}

picojson::value Num(double v) { return picojson::value(v); }

// A stored name as UTF-8 when it converts back to the same bytes (CP932 has characters with two
// codes, and the id hashes the bytes).
std::optional<std::string> ExactUtf8(const std::string& cp932) {
    auto utf8 = platform::text::Cp932ToUtf8(cp932);
    if (!utf8 || platform::text::Utf8ToCp932(*utf8) != cp932) return std::nullopt;
    return utf8;
}

// A stored name as UTF-8 text, or its bytes in hexadecimal.
picojson::value NameValue(const std::string& cp932) {
    if (auto utf8 = ExactUtf8(cp932)) return picojson::value(*utf8);
    std::string hex;
    char buf[4];
    // Two uppercase digits per byte: byte 0x8A becomes "8A".
    for (unsigned char c : cp932) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        hex += buf;
    }
    picojson::object o;
    o["bytes"] = picojson::value(hex);
    return picojson::value(o);
}

std::string ColourText(std::uint32_t c) {
    char buf[16];
    // Gives ten characters, such as "0xFF0000FF", in the same form that RawBits reads back.
    std::snprintf(buf, sizeof buf, "0x%08X", c);
    return buf;
}

// A float JSON can hold as a number, else its bits as "0xXXXXXXXX".
picojson::value FloatValue(const Kv::EffectParams& p, std::size_t o) {
    const float f = p.F32(o);
    // NaN and infinities are written as their bits, which FloatFrom reads back unchanged.
    return std::isfinite(f) ? Num(f) : picojson::value(ColourText(p.U32(o)));
}

picojson::value DumpField(const Kv::EffectParams& p, const Kv::FieldDesc& f, const std::vector<std::string>& names) {
    const std::size_t o = f.offset;
    switch (f.type) {
        case Kv::FieldType::U8: return Num(p.U8(o));
        // A byte of 0xA3 gives 3 for Low4 and 10 for High4.
        case Kv::FieldType::Low4: return Num(p.U8(o) & 15);
        case Kv::FieldType::High4: return Num(p.U8(o) >> 4);
        case Kv::FieldType::U16: return Num(p.U16(o));
        case Kv::FieldType::S16: return Num(p.S16(o));
        case Kv::FieldType::U32: {
            const std::uint32_t id = p.U32(o);
            if (IsTextureField(f.name)) {
                // Texture ids 1 and 2 are shown as "FB" and "RS".
                if (id == 1) return picojson::value("FB");
                if (id == 2) return picojson::value("RS");
                // By name when a name of the list gives the id and reads back as text.
                for (const std::string& n : names)
                    if (id != 0 && Kv::TextureIdFromName(n) == id) {
                        if (auto utf8 = ExactUtf8(n)) return picojson::value(*utf8);
                        break;
                    }
            }
            return Num(id);
        }
        case Kv::FieldType::F32: return FloatValue(p, o);
        case Kv::FieldType::Color: return picojson::value(ColourText(p.U32(o)));
        case Kv::FieldType::Vec3:
            return picojson::value(picojson::array{FloatValue(p, o), FloatValue(p, o + 4), FloatValue(p, o + 8)});
        case Kv::FieldType::Easing: {
            picojson::object e;
            e["from"] = FloatValue(p, o);
            e["to"] = FloatValue(p, o + 4);
            e["curve"] = Num(p.U8(o + 8));
            e["strength"] = Num(p.U8(o + 9));
            return picojson::value(e);
        }
    }
    return {};
}

}  // namespace

// Resets out, reads "names" first so the listed names keep their order, then handles every other
// key. It stops at the first error, whose message starts with the JSON path.
std::string EffectFileFromJson(const picojson::value& doc, EffectFile& out) {
    out = EffectFile{};
    if (!doc.is<picojson::object>()) return "(top): expected an object";
    // The listed names first, so that they keep their order before the names fields add.
    if (doc.contains("names")) {
        const picojson::value& names = doc.get("names");
        if (!names.is<picojson::array>()) return "names: expected an array";
        const auto& a = names.get<picojson::array>();
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string name;
            if (std::string err = NameFrom(a[i], "names[" + std::to_string(i) + "]", name); !err.empty())
                return err;
            out.names.push_back(std::move(name));
        }
    }
    for (const auto& [key, value] : doc.get<picojson::object>()) {
        double n = 0;
        std::string err;
        if (key == "header") {
            if (!value.is<picojson::object>()) return "header: expected an object";
            for (const auto& [h, hv] : value.get<picojson::object>()) {
                const std::string p = "header." + h;
                if (h == "hueShift") {
                    err = WholeNumber(hv, p, 0, 255, n);
                    out.SetHueShift(static_cast<std::uint8_t>(n));
                } else if (h == "cameraMask") {
                    err = WholeNumber(hv, p, 0, 4294967295.0, n);
                    out.SetCameraMask(static_cast<std::uint32_t>(n));
                } else if (h == "sizeScale" || h == "red" || h == "green" || h == "blue") {
                    // Header floats take only plain numbers, not the "0x" bits form.
                    if (!hv.is<double>()) return p + ": expected a number";
                    // Each header float has a 4-byte slot: sizeScale at 16 and red, green and blue
                    // at 20, 24 and 28.
                    const std::size_t off = h == "sizeScale" ? 16 : h == "red" ? 20 : h == "green" ? 24 : 28;
                    out.SetHeaderFloat(off, static_cast<float>(hv.get<double>()));
                } else {
                    return p + ": unknown key";
                }
                if (!err.empty()) return err;
            }
        } else if (key == "entries") {
            if (!value.is<picojson::array>()) return "entries: expected an array";
            const auto& a = value.get<picojson::array>();
            for (std::size_t i = 0; i < a.size(); ++i)
                if (err = Entry(out, a[i], "entries[" + std::to_string(i) + "]"); !err.empty()) return err;
        } else if (key == "headerSize" || key == "entryCount" || key == "nameCount") {
            // Fixture overrides of the counts and header size, each one byte, that are written in
            // place of the real values.
            if (err = WholeNumber(value, key, 0, 255, n); !err.empty()) return err;
            (key == "headerSize" ? out.headerSize : key == "entryCount" ? out.entryCount : out.nameCount) =
                static_cast<std::uint8_t>(n);
        } else if (key == "names") {
            // Already read before this loop.
            continue;
        } else if (key == "cut") {
            if (err = WholeNumber(value, key, 0, 1e9, n); !err.empty()) return err;
            // The cut length can be anything up to 1e9; its effect belongs to the writer.
            out.cutTo = static_cast<std::size_t>(n);
        } else {
            return key + ": unknown key";
        }
    }
    return {};
}

// Loads with the game's own resource chain. On failure, ok is false and the JSON holds only
// "error".
std::string DumpEffectJson(const std::vector<std::uint8_t>& bytes, bool& ok) {
    Kv::cEftResChain res;
    ok = res.Load(bytes);
    picojson::object doc;
    if (!ok) {
        doc["error"] = picojson::value(res.Error());
        return picojson::value(doc).serialize(true);
    }
    picojson::object header;
    header["hueShift"] = Num(res.HueShift());
    header["cameraMask"] = Num(res.CameraMask());
    header["sizeScale"] = Num(res.SizeScale());
    header["red"] = Num(res.ColourMultiplier(0));
    header["green"] = Num(res.ColourMultiplier(1));
    header["blue"] = Num(res.ColourMultiplier(2));
    doc["header"] = picojson::value(header);
    picojson::array entries;
    for (const Kv::EffectParams& p : res.Params()) {
        const Kv::KindDesc* kind = Kv::FindKind(p.Kind());
        picojson::object e;
        e["kind"] = picojson::value(kind->name);
        // Flags are dumped as a number, not as names.
        e["flags"] = Num(p.Flags());
        picojson::object fields;
        for (const Kv::FieldDesc& f : kind->fields)
            if (f.name != "size" && f.name != "kind" && f.name != "flags")
                fields[f.name] = DumpField(p, f, res.TextureNames());
        e["fields"] = picojson::value(fields);
        entries.push_back(picojson::value(e));
    }
    doc["entries"] = picojson::value(entries);
    picojson::array names;
    // Names are written in file order, as text when they round-trip exactly and as hex bytes
    // otherwise.
    for (const std::string& n : res.TextureNames()) names.push_back(NameValue(n));
    doc["names"] = picojson::value(names);
    return picojson::value(doc).serialize(true);
}

}  // namespace qvtools
