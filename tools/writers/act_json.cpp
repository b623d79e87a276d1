/*
 * Converts act objects to and from a JSON description, in both directions. On the writing side,
 * ActFileFromJson writes the header and then hands the tree to Writer::WriteObject. WriteObject
 * finds each class in the binder registry and creates a fresh object. It feeds that object a
 * property block, made of its defaults merged with the given values, plus the trailing data its
 * class reads. It then serializes the object again and emits that block followed by children or
 * class data taken straight from the JSON. On the reading side, DumpActJson checks the header and
 * loads an ActData, and ObjectToJson walks it recursively. ObjectToJson turns each stored block
 * into "properties" and each known subclass's contents into members that WriteObject accepts back.
 */
#include "tools/writers/act_json.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "act/content/act_data.h"
#include "act/content/bitmap_font_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/string_layout.h"
#include "act/core/binder_registry.h"
#include "act/core/memory_file_io.h"
#include "act/core/script.h"
#include "platform/text/text.h"
#include "tools/writers/act_writer.h"

namespace qvtools {

namespace {

using Json = picojson::value;

// Little-endian, so 0x11223344 is appended as the bytes 44 33 22 11; GetU32 reads the same order
// back.
void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Advances pos only on success. When pos is already past the end, b.size() - pos wraps around to a
// huge value, so the second test is the one that rejects it.
bool GetU32(const Bytes& b, std::size_t& pos, std::uint32_t& v) {
    if (b.size() - pos < 4 || pos > b.size()) return false;
    v = static_cast<std::uint32_t>(b[pos]) | static_cast<std::uint32_t>(b[pos + 1]) << 8 |
        static_cast<std::uint32_t>(b[pos + 2]) << 16 | static_cast<std::uint32_t>(b[pos + 3]) << 24;
    pos += 4;
    return true;
}

// Two lower-case digits per byte, high nibble first: {0xAB, 0x01} gives "ab01".
std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// Appends to out rather than replacing it, and accepts either case. Odd-length text fails at once.
// On a bad pair, the bytes decoded before it stay in out. Empty text succeeds and adds nothing.
bool FromHex(const std::string& text, Bytes& out) {
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Stored size of one value by type code. A code-3 value is its 4-byte length plus that many bytes,
// so a length of 5 gives 9. pos is a copy, so reading that length leaves the caller's position
// alone. SIZE_MAX means unknown code or no room for the length, and callers treat it as failure.
std::size_t ValueSize(std::uint32_t code, const Bytes& b, std::size_t pos) {
    switch (code) {
        case 0: case 1: case 4: case 5: return 4;
        case 2: return 1;
        case 3: {
            std::uint32_t n = 0;
            if (!GetU32(b, pos, n)) return SIZE_MAX;
            return 4 + static_cast<std::size_t>(n);
        }
        default: return SIZE_MAX;
    }
}

// A stored property block: flag 1, the schema, the values (what every act object writes first;
// a bitmap font writes a second one after its image's).
struct Block {
    // In schema order, each holding its name, type code and raw stored bytes.
    std::vector<ActValue> values;
    // Offset just past the last value, where whatever the class writes after its block begins.
    std::size_t end = 0;
};

// Layout: flag byte 1 at start, a u32 count, count pairs of (u32 name length, name, u32 type
// code), then every value in the same order. Values are appended to out, so a failed parse can
// leave some behind.
bool ParseBlock(const Bytes& b, Block& out, std::size_t start = 0) {
    std::size_t pos = 0;
    std::uint32_t count = 0;
    // Also rejects a start at or past the end, so b[start] is never read out of range.
    if (b.size() <= start || b[start] != 1) return false;
    pos = start + 1;
    // Each schema entry needs at least 8 bytes, so a count larger than the whole buffer cannot be
    // real and is refused before looping.
    if (!GetU32(b, pos, count) || count > b.size()) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        // The name length is checked against the bytes left before the name is copied.
        if (!GetU32(b, pos, length) || b.size() - pos < length) return false;
        ActValue v;
        v.name.assign(reinterpret_cast<const char*>(b.data() + pos), length);
        pos += length;
        if (!GetU32(b, pos, v.typeCode)) return false;
        out.values.push_back(std::move(v));
    }
    // The values come only after the whole schema, so sizes are worked out in a second pass.
    for (ActValue& v : out.values) {
        const std::size_t size = ValueSize(v.typeCode, b, pos);
        if (size == SIZE_MAX || b.size() - pos < size) return false;
        v.value.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
    }
    out.end = pos;
    return true;
}

// Serializes through an in-memory writer. An empty result stands for failure, and the callers
// check for exactly that.
Bytes Stored(Act::ISerializable* object) {
    auto writer = Act::MemoryFileIO::Writer();
    if (!object->Serialize(writer.get())) return {};
    return writer->Bytes();
}

// name -> type code of a class's stored properties.
std::map<std::string, std::uint32_t> ClassSchema(Act::IPropertyBinder* binder) {
    // This schema has no flag byte, so it starts with the count. A truncated entry ends the loop
    // and keeps what was read so far. A repeated name keeps its last code.
    auto writer = Act::MemoryFileIO::Writer();
    binder->WriteSchema(writer.get(), false);
    const Bytes& b = writer->Bytes();
    std::map<std::string, std::uint32_t> out;
    std::size_t pos = 0;
    std::uint32_t count = 0;
    if (!GetU32(b, pos, count)) return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0, code = 0;
        if (!GetU32(b, pos, length) || b.size() - pos < length) break;
        std::string name(reinterpret_cast<const char*>(b.data() + pos), length);
        pos += length;
        if (!GetU32(b, pos, code)) break;
        out[name] = code;
    }
    return out;
}

// Error text has the form "object.layers[0].class: unknown class 'X'".
std::string Where(const std::string& path, const std::string& what) { return path + ": " + what; }

// Declared ahead because ValueFromJson probes the "cp932" member before Member is defined.
const Json* Member(const Json& j, const char* name);

// Returns an empty string on success and the located error text otherwise; out is set only on
// success. The type code picks the JSON form expected and how it is stored.
std::string ValueFromJson(const Json& v, std::uint32_t code, const std::string& name, const std::string& path,
                          ActValue& out) {
    auto number = [&](double lo, double hi, double& d) -> bool {
        if (!v.is<double>()) return false;
        d = v.get<double>();
        return d >= lo && d <= hi;
    };
    double d = 0;
    switch (code) {
        case 0:
        case 5:
            // The range is tested first, so the int64 cast is in range. A value survives only if
            // truncating it changes nothing: 2.5 truncates to 2 and is refused, while -3 passes.
            if (!number(-2147483648.0, 2147483647.0, d) || d != static_cast<double>(static_cast<std::int64_t>(d)))
                return Where(path, "expected a whole number");
            // Code 5 takes the same signed 32-bit range as code 0 and is stored through ActLong
            // from an int32.
            out = code == 0 ? ActInt(name, static_cast<std::int32_t>(d)) : ActLong(name, static_cast<std::int32_t>(d));
            return {};
        case 4:
            // Unsigned range, 0 to 4294967295; -1 and 4294967296 are both refused.
            if (!number(0, 4294967295.0, d) || d != static_cast<double>(static_cast<std::int64_t>(d)))
                return Where(path, "expected a whole number from 0");
            out = ActULong(name, static_cast<std::uint32_t>(d));
            return {};
        case 1:
            if (!v.is<double>()) return Where(path, "expected a number");
            // Narrowed from double to float with no range check.
            out = ActFloat(name, static_cast<float>(v.get<double>()));
            return {};
        case 2:
            if (!v.is<bool>()) return Where(path, "expected true or false");
            out = ActBool(name, v.get<bool>());
            return {};
        case 3: {
            // {"cp932": "..."}: readable UTF-8 in the JSON, stored as the game's CP932 bytes.
            if (const Json* text = Member(v, "cp932")) {
                const auto cp932 = text->is<std::string>() ? platform::text::Utf8ToCp932(text->get<std::string>())
                                                           : std::nullopt;
                // Utf8ToCp932 gives no value when a character has no CP932 form, or when the
                // member is not a string.
                if (!cp932) return Where(path, "expected UTF-8 text that CP932 can hold");
                out = ActString(name, *cp932);
                return {};
            }
            if (!v.is<std::string>()) return Where(path, "expected a string");
            out = ActString(name, v.get<std::string>());
            return {};
        }
        default:
            return Where(path, "a property of type " + std::to_string(code) + " cannot be given");
    }
}

// Reverses ValueFromJson for a stored value. If fewer than 4 bytes are held, GetU32 fails and
// u32() yields 0.
Json ValueToJson(const ActValue& v) {
    auto u32 = [&] {
        std::size_t pos = 0;
        std::uint32_t x = 0;
        GetU32(v.value, pos, x);
        return x;
    };
    switch (v.typeCode) {
        case 0:
        // Read back as signed, so the bytes ff ff ff ff give -1 here but 4294967295 under code 4.
        case 5: return Json(static_cast<double>(static_cast<std::int32_t>(u32())));
        case 4: return Json(static_cast<double>(u32()));
        case 1: {
            const std::uint32_t bits = u32();
            float f;
            // The float's bits are copied rather than converted, so 3f 80 00 00 in stored order
            // gives 1.0.
            std::memcpy(&f, &bits, 4);
            return Json(static_cast<double>(f));
        }
        case 2: return Json(!v.value.empty() && v.value[0] != 0);
        // Skips the 4-byte length prefix; values produced by ParseBlock always hold it for code 3.
        case 3: return Json(std::string(v.value.begin() + 4, v.value.end()));
        default: return Json();
    }
}

// Null for a non-object or a missing name, which lets every caller probe optional members with one
// test.
const Json* Member(const Json& j, const char* name) {
    if (!j.is<picojson::object>()) return nullptr;
    const auto& o = j.get<picojson::object>();
    const auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
}

// Stands in for an absent list, so the list is written as count 0 rather than failing.
const Json kEmptyArray{picojson::array{}};

// A glyph name of a bitmap font: its CP932 bytes up to the trailing zeros, as UTF-8 text when they
// convert back to the same bytes, else {"bytes": "hex"}.
Json GlyphNameToJson(const Act::BitmapFontGlyph& g) {
    // Trailing zeros are trimmed, so "A" followed by eleven zeros becomes "A". The text form is
    // used only when there is no inner zero and the name converts to UTF-8 and back to exactly the
    // same bytes. Anything else goes out as hex, which GlyphName reads back unchanged.
    std::size_t length = sizeof g.name;
    while (length > 0 && g.name[length - 1] == '\0') --length;
    const std::string cp932(g.name, length);
    if (cp932.find('\0') == std::string::npos) {
        if (auto utf8 = platform::text::Cp932ToUtf8(cp932); utf8 && platform::text::Utf8ToCp932(*utf8) == cp932)
            return Json(*utf8);
    }
    picojson::object o;
    o["bytes"] = Json(Hex(reinterpret_cast<const std::uint8_t*>(cp932.data()), cp932.size()));
    return Json(o);
}

// Emits the name and the same four numeric fields that PutGlyphs reads back.
Json GlyphToJson(const Act::BitmapFontGlyph& g) {
    picojson::object o;
    o["name"] = GlyphNameToJson(g);
    o["x"] = Json(static_cast<double>(g.x));
    o["y"] = Json(static_cast<double>(g.y));
    o["width"] = Json(static_cast<double>(g.width));
    o["height"] = Json(static_cast<double>(g.height));
    return Json(o);
}

// Builds the stored bytes of act objects from their JSON description, appending to out. Every
// method returns false on the first failure and leaves the message in error.
class Writer {
public:
    // Fail keeps only the first message. Where a ValueFromJson error is copied in directly, the
    // false return that follows unwinds every caller before anything else can overwrite it.
    std::string error;

    bool Fail(const std::string& path, const std::string& what) {
        if (error.empty()) error = Where(path, what);
        return false;
    }

    // The script object of a SCRIPT description (absent: an empty script).
    bool WriteScript(const Json* j, const std::string& path, Bytes& out) {
        Act::Script script;
        // A single zero byte: the empty text with its terminator.
        Bytes data{0};
        std::string filePath;
        if (j != nullptr) {
            if (!j->is<picojson::object>()) return Fail(path, "expected an object");
            if (const Json* t = Member(*j, "text")) {
                if (!t->is<std::string>()) return Fail(path + ".text", "expected a string");
                data.assign(t->get<std::string>().begin(), t->get<std::string>().end());
                // The one terminating zero is what lets ScriptToJson recognise the data as text
                // again on dump.
                data.push_back(0);
            } else if (const Json* h = Member(*j, "bytecode") ? Member(*j, "bytecode") : Member(*j, "data")) {
                data.clear();
                if (!h->is<std::string>() || !FromHex(h->get<std::string>(), data))
                    return Fail(path, "expected hexadecimal digits");
            }
            if (const Json* f = Member(*j, "filePath")) {
                if (!f->is<std::string>()) return Fail(path + ".filePath", "expected a string");
                filePath = f->get<std::string>();
            }
        }
        Bytes stored;
        PutScriptObject(stored, {filePath, false, data});
        auto reader = Act::MemoryFileIO::Reader(stored);
        // The fields are packed as a stored script object and read in, so the Script validates
        // them before it writes itself.
        if (!script.Deserialize(reader.get(), 1)) return Fail(path, "the script cannot be built");
        const Bytes bytes = Stored(&script);
        if (bytes.empty()) return Fail(path, "the script cannot be written");
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }

    // One child object: its class hash (of the name given), then the object.
    bool WriteChild(const Json& j, const std::string& path, Bytes& out) {
        const Json* cls = Member(j, "class");
        if (cls == nullptr || !cls->is<std::string>()) return Fail(path + ".class", "expected a class name");
        // The name is hashed as given, before WriteObject checks that the registry knows the
        // class.
        PutClassHash(out, cls->get<std::string>());
        return WriteObject(j, path, out);
    }

    // A u32 count, then each child with its class hash. Children are labelled by index for errors,
    // such as "object.layers[2]".
    bool WriteList(const Json* list, const std::string& path, Bytes& out) {
        if (list == nullptr) list = &kEmptyArray;
        if (!list->is<picojson::array>()) return Fail(path, "expected an array");
        const auto& items = list->get<picojson::array>();
        PutU32(out, static_cast<std::uint32_t>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!WriteChild(items[i], path + "[" + std::to_string(i) + "]", out)) return false;
        }
        return true;
    }

    // The values of the object's "properties", checked against its class's schema.
    bool GivenValues(const Json& j, const std::map<std::string, std::uint32_t>& schema, const std::string& path,
                     std::vector<ActValue>& given) {
        const Json* props = Member(j, "properties");
        if (props == nullptr) return true;
        if (!props->is<picojson::object>()) return Fail(path + ".properties", "expected an object");
        for (const auto& [name, value] : props->get<picojson::object>()) {
            const std::string where = path + ".properties." + name;
            const auto s = schema.find(name);
            if (s == schema.end()) return Fail(where, "unknown property");
            ActValue v;
            if (std::string e = ValueFromJson(value, s->second, name, where, v); !e.empty()) {
                error = e;
                return false;
            }
            given.push_back(std::move(v));
        }
        return true;
    }

    // {"class", "properties"} of a resource reference as its stored block (no flag byte).
    bool ReferenceBlock(const Json& j, const std::string& path, Bytes& out) {
        const Json* cls = Member(j, "class");
        if (cls == nullptr || !cls->is<std::string>()) return Fail(path + ".class", "expected a class name");
        const auto& registry = Act::GetBinderRegistry();
        const auto found = registry.find(cls->get<std::string>());
        if (found == registry.end()) return Fail(path + ".class", "unknown class '" + cls->get<std::string>() + "'");
        std::vector<ActValue> given;
        if (!GivenValues(j, ClassSchema(found->second), path, given)) return false;
        // Only the given values are written, without a flag byte. Unlike WriteObject, nothing here
        // merges in defaults.
        PutFlaglessBlock(out, given);
        return true;
    }

    bool WriteObject(const Json& j, const std::string& path, Bytes& out) {
        if (!j.is<picojson::object>()) return Fail(path, "expected an object");
        for (const auto& [key, value] : j.get<picojson::object>()) {
            // Any other member name fails, so a misspelt key is an error rather than being
            // ignored. The set covers all classes, so a member meant for another class, such as
            // "chips" on a layer, passes this check.
            static const std::set<std::string> kKnown = {"class", "properties", "script",   "layers",
                                                         "resources", "keyFrames", "extra",  "layout",
                                                         "entries", "classData", "schema", "chips",
                                                         "fontIDs", "glyphs", "classObject"};
            if (!kKnown.count(key)) return Fail(path + "." + key, "unknown member");
        }
        const Json* cls = Member(j, "class");
        if (cls == nullptr || !cls->is<std::string>()) return Fail(path + ".class", "expected a class name");
        const auto& registry = Act::GetBinderRegistry();
        const auto found = registry.find(cls->get<std::string>());
        if (found == registry.end()) return Fail(path + ".class", "unknown class '" + cls->get<std::string>() + "'");
        Act::IPropertyBinder* binder = found->second;
        const auto schema = ClassSchema(binder);

        // The properties as a block the object reads (those not given keep their defaults).
        std::vector<ActValue> given;
        // Checked against the schema before the object is created, so a bad property fails without
        // building anything.
        if (!GivenValues(j, schema, path, given)) return false;
        void* made = nullptr;
        if (!binder->CreateObject(&made)) return Fail(path + ".class", "the class cannot be created");
        Act::SerializablePtr object(static_cast<Act::ISerializable*>(made));
        // Every stored property: the defaults of a new object, with the given values put in.
        // Properties a class stores only in a later block (a bitmap font's default font sizes)
        // follow the defaults.
        Block defaults;
        // Defaults {x:0, y:0} with given {y:5} become {x:0, y:5}. Given names missing from the
        // first block are appended. If the new object's block cannot be parsed, only the given
        // values are used.
        if (ParseBlock(Stored(object.get()), defaults)) {
            for (ActValue& v : given) {
                const auto it = std::find_if(defaults.values.begin(), defaults.values.end(),
                                             [&](const ActValue& d) { return d.name == v.name; });
                if (it != defaults.values.end()) *it = std::move(v);
                else defaults.values.push_back(std::move(v));
            }
            given = std::move(defaults.values);
        }
        Bytes input;
        PutPropertyBlock(input, given);
        const bool isAct = dynamic_cast<Act::ActData*>(object.get()) != nullptr;
        const bool isLayer = dynamic_cast<Act::Layer*>(object.get()) != nullptr;
        const bool isKey = dynamic_cast<Act::KeyFrame*>(object.get()) != nullptr;
        const bool isLine = dynamic_cast<Act::TimeLine*>(object.get()) != nullptr;
        Bytes classData;
        bool storeClassData = false;
        // Each class reads more after its block. These placeholders let Deserialize succeed: an
        // empty script and two zero counts for an act, two zero counts and a script for a layer, a
        // zero byte for a key frame and a zero count for a time line. The real children are
        // written later from the JSON, in the same order.
        if (isAct) {
            PutScriptObject(input, {});
            PutU32(input, 0);
            PutU32(input, 0);
        } else if (isLayer) {
            PutU32(input, 0);
            PutU32(input, 0);
            PutScriptObject(input, {});
        } else if (isKey) {
            input.push_back(0);
        } else if (isLine) {
            PutU32(input, 0);
        } else if (const Json* chips = Member(j, "chips");
                   chips != nullptr && dynamic_cast<Act::Map2DLayout*>(object.get()) != nullptr) {
            if (!PutMapChips(*chips, path + ".chips", input)) return false;
        } else if (dynamic_cast<Act::StringLayout*>(object.get()) != nullptr) {
            // The IDs follow the block, and "font_count" is their number.
            if (const Json* ids = Member(j, "fontIDs")) {
                if (!ids->is<picojson::array>()) return Fail(path + ".fontIDs", "expected an array of numbers");
                for (const Json& id : ids->get<picojson::array>()) {
                    ActValue v;
                    if (std::string e = ValueFromJson(id, 0, "", path + ".fontIDs", v); !e.empty()) {
                        error = e;
                        return false;
                    }
                    classData.insert(classData.end(), v.value.begin(), v.value.end());
                }
            }
            // "font_count" is always recomputed from the IDs given, each stored as 4 bytes, so
            // three IDs give 12 bytes and a count of 3. The input is rebuilt because given
            // changed.
            std::erase_if(given, [](const ActValue& v) { return v.name == "font_count"; });
            given.push_back(ActLong("font_count", static_cast<std::int32_t>(classData.size() / 4)));
            input.clear();
            PutPropertyBlock(input, given);
            input.insert(input.end(), classData.begin(), classData.end());
        } else if (dynamic_cast<Act::BitmapFontResource*>(object.get()) != nullptr && Member(j, "classData") == nullptr) {
            // The image reads the block, the font the same block again, then the glyph table.
            PutPropertyBlock(input, given);
            if (!PutGlyphs(Member(j, "glyphs"), path + ".glyphs", input)) return false;
        } else if (const Json* inner = Member(j, "classObject")) {
            // A resource reference of its own (a nested act's file): its block without the flag
            // byte; properties not given keep their defaults when the object reads it. It is
            // stored as given: the object's own writing resolves a relative path against this
            // tool's folder, and the game resolves it against its program folder instead.
            if (!ReferenceBlock(*inner, path + ".classObject", classData)) return false;
            // Makes the end of this method copy classData as given, instead of the tail the object
            // writes itself.
            storeClassData = true;
            input.insert(input.end(), classData.begin(), classData.end());
        } else if (const Json* hex = Member(j, "classData")) {
            if (!hex->is<std::string>() || !FromHex(hex->get<std::string>(), classData))
                return Fail(path + ".classData", "expected hexadecimal digits");
            input.insert(input.end(), classData.begin(), classData.end());
        }
        auto reader = Act::MemoryFileIO::Reader(input);
        // Everything the object accepts is what gets written. A value it refuses fails here with
        // the object's path.
        if (!object->Deserialize(reader.get(), 1)) return Fail(path, "the object refuses these values");

        const Bytes bytes = Stored(object.get());
        Block block;
        // The object's own output is parsed again, so the "schema" options can rewrite the block
        // before PutBlock writes it.
        if (!ParseBlock(bytes, block)) return Fail(path, "the object cannot be written");
        if (!PutBlock(block.values, Member(j, "schema"), path + ".schema", out)) return false;

        if (isAct) {
            // Written in the order ActData reads them, matching the placeholder order above.
            return WriteScript(Member(j, "script"), path + ".script", out) &&
                   WriteList(Member(j, "layers"), path + ".layers", out) &&
                   WriteList(Member(j, "resources"), path + ".resources", out);
        }
        if (isLayer) {
            // The order differs from an act's: key frames, extra objects, then the script.
            return WriteList(Member(j, "keyFrames"), path + ".keyFrames", out) &&
                   WriteList(Member(j, "extra"), path + ".extra", out) &&
                   WriteScript(Member(j, "script"), path + ".script", out);
        }
        if (isKey) {
            const Json* layout = Member(j, "layout");
            // Flag 1 when a layout follows, 0 otherwise; an absent layout is valid.
            out.push_back(layout != nullptr ? 1 : 0);
            return layout == nullptr || WriteChild(*layout, path + ".layout", out);
        }
        if (isLine) {
            const Json* entries = Member(j, "entries");
            if (entries == nullptr) entries = &kEmptyArray;
            if (!entries->is<picojson::array>()) return Fail(path + ".entries", "expected an array");
            const auto& list = entries->get<picojson::array>();
            // Each entry is a pair of unsigned 32-bit values, 8 bytes. [[0, 10]] gives count 1,
            // then 00 00 00 00 0a 00 00 00.
            PutU32(out, static_cast<std::uint32_t>(list.size()));
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string where = path + ".entries[" + std::to_string(i) + "]";
                if (!list[i].is<picojson::array>() || list[i].get<picojson::array>().size() != 2)
                    return Fail(where, "expected a pair of numbers");
                for (const Json& n : list[i].get<picojson::array>()) {
                    ActValue v;
                    if (std::string e = ValueFromJson(n, 4, "", where, v); !e.empty()) {
                        error = e;
                        return false;
                    }
                    out.insert(out.end(), v.value.begin(), v.value.end());
                }
            }
            return true;
        }
        // For other classes, this is either the given reference block or the object's
        // re-serialized tail. That tail holds chips, glyphs or font IDs as the object stores them.
        if (storeClassData)
            out.insert(out.end(), classData.begin(), classData.end());
        else
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block.end), bytes.end());
        return true;
    }

    // The map chips of a chip map layout as its class data: count, record size 40, the records.
    bool PutMapChips(const Json& chips, const std::string& path, Bytes& out) {
        if (!chips.is<picojson::array>()) return Fail(path, "expected an array");
        const auto& list = chips.get<picojson::array>();
        PutU32(out, static_cast<std::uint32_t>(list.size()));
        PutU32(out, Act::Map2DLayout::kRecordSize);
        static const char* const kFields[10] = {"chipID",   "left",     "top",      "scaleX",     "scaleY",
                                                "rotation", "boundLeft", "boundTop", "boundWidth", "boundHeight"};
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = path + "[" + std::to_string(i) + "]";
            if (!list[i].is<picojson::object>()) return Fail(where, "expected an object");
            for (const auto& member : list[i].get<picojson::object>()) {
                const std::string& key = member.first;
                if (std::find_if(std::begin(kFields), std::end(kFields), [&](const char* f) { return key == f; }) ==
                    std::end(kFields))
                    return Fail(where + "." + key, "unknown member");
            }
            for (int f = 0; f < 10; ++f) {
                // Indices 3 to 5 (scaleX, scaleY, rotation) are floats; all other fields are whole
                // numbers.
                const bool isFloat = f >= 3 && f <= 5;
                const Json* v = Member(list[i], kFields[f]);
                ActValue value;
                if (v == nullptr) {
                    value = isFloat ? ActFloat("", f == 5 ? 0.0f : 1.0f) : ActInt("", 0);
                } else if (std::string e = ValueFromJson(*v, isFloat ? 1 : 0, kFields[f], where + "." + kFields[f], value);
                           !e.empty()) {
                    error = e;
                    return false;
                }
                out.insert(out.end(), value.value.begin(), value.value.end());
            }
        }
        return true;
    }

    // A bitmap font's glyph table: count, entry size 28, the entries.
    bool PutGlyphs(const Json* glyphs, const std::string& path, Bytes& out) {
        if (glyphs == nullptr) glyphs = &kEmptyArray;
        if (!glyphs->is<picojson::array>()) return Fail(path, "expected an array");
        const auto& list = glyphs->get<picojson::array>();
        PutU32(out, static_cast<std::uint32_t>(list.size()));
        PutU32(out, Act::BitmapFontResource::kEntryBytes);
        static const char* const kFields[4] = {"x", "y", "width", "height"};
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = path + "[" + std::to_string(i) + "]";
            if (!list[i].is<picojson::object>()) return Fail(where, "expected an object");
            for (const auto& member : list[i].get<picojson::object>()) {
                const std::string& key = member.first;
                if (key != "name" && std::find_if(std::begin(kFields), std::end(kFields),
                                                  [&](const char* f) { return key == f; }) == std::end(kFields))
                    return Fail(where + "." + key, "unknown member");
            }
            for (const char* field : kFields) {
                ActValue value = ActInt("", 0);
                if (const Json* v = Member(list[i], field)) {
                    if (std::string e = ValueFromJson(*v, 0, field, where + "." + field, value); !e.empty()) {
                        error = e;
                        return false;
                    }
                }
                out.insert(out.end(), value.value.begin(), value.value.end());
            }
            Bytes name;
            if (!GlyphName(Member(list[i], "name"), where + ".name", name)) return false;
            // GlyphName has already refused longer names, so this only pads.
            name.resize(sizeof(Act::BitmapFontGlyph::name), 0);
            out.insert(out.end(), name.begin(), name.end());
        }
        return true;
    }

    // A glyph name: UTF-8 text of one CP932 character (no zero byte), or {"bytes": "hex"} for any
    // bytes; at most 12 bytes either way. Absent: the empty name.
    bool GlyphName(const Json* name, const std::string& path, Bytes& out) {
        if (name == nullptr) return true;
        if (name->is<std::string>()) {
            const auto cp932 = platform::text::Utf8ToCp932(name->get<std::string>());
            if (!cp932) return Fail(path, "not in code page 932");
            if (cp932->find('\0') != std::string::npos) return Fail(path, "a name holds no zero byte");
            out.assign(cp932->begin(), cp932->end());
        } else if (const Json* hex = Member(*name, "bytes");
                   hex != nullptr && name->get<picojson::object>().size() == 1) {
            if (!hex->is<std::string>() || !FromHex(hex->get<std::string>(), out))
                return Fail(path + ".bytes", "expected hexadecimal digits");
        } else {
            return Fail(path, "expected a name or {\"bytes\": hex}");
        }
        if (out.size() > sizeof(Act::BitmapFontGlyph::name)) return Fail(path, "a name holds at most 12 bytes");
        return true;
    }

    // The stored block, rewritten by the fixture options: "none" (flag 0, values in table order),
    // "omit", "order" (these first) and "extra" (unknown properties of any type code).
    bool PutBlock(std::vector<ActValue> values, const Json* options, const std::string& path, Bytes& out) {
        bool withSchema = true;
        if (options != nullptr) {
            if (!options->is<picojson::object>()) return Fail(path, "expected an object");
            // Only a literal true drops the schema; false or a non-boolean keeps it.
            if (const Json* none = Member(*options, "none")) withSchema = !(none->is<bool>() && none->get<bool>());
            if (const Json* omit = Member(*options, "omit")) {
                if (!omit->is<picojson::array>()) return Fail(path + ".omit", "expected an array of names");
                for (const Json& n : omit->get<picojson::array>()) {
                    if (!n.is<std::string>()) return Fail(path + ".omit", "expected an array of names");
                    std::erase_if(values, [&](const ActValue& v) { return v.name == n.get<std::string>(); });
                }
            }
            if (const Json* order = Member(*options, "order")) {
                if (!order->is<picojson::array>()) return Fail(path + ".order", "expected an array of names");
                std::vector<ActValue> first;
                for (const Json& n : order->get<picojson::array>()) {
                    if (!n.is<std::string>()) return Fail(path + ".order", "expected an array of names");
                    const auto it = std::find_if(values.begin(), values.end(),
                                                 [&](const ActValue& v) { return v.name == n.get<std::string>(); });
                    if (it == values.end()) return Fail(path + ".order", "no property " + n.get<std::string>());
                    first.push_back(*it);
                    values.erase(it);
                }
                // Names listed in "order" move to the front in the order given, and the rest keep
                // their relative order.
                values.insert(values.begin(), first.begin(), first.end());
            }
            if (const Json* extra = Member(*options, "extra")) {
                if (!extra->is<picojson::array>()) return Fail(path + ".extra", "expected an array");
                for (const Json& e : extra->get<picojson::array>()) {
                    const Json* name = Member(e, "name");
                    const Json* type = Member(e, "type");
                    const Json* value = Member(e, "value");
                    if (name == nullptr || !name->is<std::string>() || type == nullptr || !type->is<double>() ||
                        value == nullptr)
                        return Fail(path + ".extra", "expected {\"name\", \"type\", \"value\"}");
                    ActValue v;
                    if (std::string err = ValueFromJson(*value, static_cast<std::uint32_t>(type->get<double>()),
                                                        name->get<std::string>(), path + ".extra", v);
                        !err.empty()) {
                        error = err;
                        return false;
                    }
                    values.push_back(std::move(v));
                }
            }
        }
        PutPropertyBlock(out, values, withSchema);
        return true;
    }
};

// ---- Dump ----

Json ScriptToJson(const Act::Script& script) {
    picojson::object o;
    const auto data = script.GetData();
    const bool bytecode = data.size() >= 2 && data[0] == 0xFA && data[1] == 0xFA;
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (!bytecode && zero != data.end() && zero + 1 == data.end()) {
        o["text"] = Json(std::string(data.begin(), zero));
    } else {
        o[bytecode ? "bytecode" : "data"] = Json(Hex(data.data(), data.size()));
    }
    if (!script.GetFilePath().empty()) o["filePath"] = Json(script.GetFilePath());
    return Json(o);
}

Json ObjectToJson(Act::ISerializable* object);

Json ListToJson(const std::vector<Json>& items) { return Json(picojson::array(items.begin(), items.end())); }

// The class name is "?" when there is no binder. If the block cannot be parsed, "properties" is an
// empty object. The first matching cast picks the members added, so an object gets only one
// class's extras.
Json ObjectToJson(Act::ISerializable* object) {
    picojson::object o;
    Act::IPropertyBinder* binder = object->GetBinder();
    o["class"] = Json(binder != nullptr ? binder->GetName() : std::string("?"));
    const Bytes bytes = Stored(object);
    Block block;
    picojson::object props;
    if (ParseBlock(bytes, block)) {
        for (const ActValue& v : block.values) props[v.name] = ValueToJson(v);
    }
    o["properties"] = Json(props);
    // Children are dumped recursively through the same function, in stored order.
    if (auto* act = dynamic_cast<Act::ActData*>(object)) {
        o["script"] = ScriptToJson(act->script);
        std::vector<Json> layers, resources;
        for (const auto& l : act->layers) layers.push_back(ObjectToJson(l.get()));
        for (const auto& r : act->resources) resources.push_back(ObjectToJson(r.get()));
        o["layers"] = ListToJson(layers);
        o["resources"] = ListToJson(resources);
    } else if (auto* layer = dynamic_cast<Act::Layer*>(object)) {
        std::vector<Json> keys, extra;
        for (const auto& k : layer->keyFrames) keys.push_back(ObjectToJson(k.get()));
        for (const auto& e : layer->extraObjects) extra.push_back(ObjectToJson(e.get()));
        o["keyFrames"] = ListToJson(keys);
        o["extra"] = ListToJson(extra);
        o["script"] = ScriptToJson(layer->script);
    } else if (auto* key = dynamic_cast<Act::KeyFrame*>(object)) {
        if (key->layout) o["layout"] = ObjectToJson(key->layout.get());
    } else if (auto* line = dynamic_cast<Act::TimeLine*>(object)) {
        std::vector<Json> entries;
        // Each pair becomes a two-element array, the form WriteObject reads under "entries".
        for (const auto& [a, b] : line->entries)
            entries.push_back(ListToJson({Json(static_cast<double>(a)), Json(static_cast<double>(b))}));
        o["entries"] = ListToJson(entries);
    } else if (auto* map = dynamic_cast<Act::Map2DLayout*>(object)) {
        std::vector<Json> chips;
        for (const auto& c : map->chips) {
            picojson::object chip;
            chip["chipID"] = Json(static_cast<double>(c.chipID));
            chip["left"] = Json(static_cast<double>(c.left));
            chip["top"] = Json(static_cast<double>(c.top));
            chip["scaleX"] = Json(static_cast<double>(c.scaleX));
            chip["scaleY"] = Json(static_cast<double>(c.scaleY));
            chip["rotation"] = Json(static_cast<double>(c.rotation));
            chip["boundLeft"] = Json(static_cast<double>(c.boundLeft));
            chip["boundTop"] = Json(static_cast<double>(c.boundTop));
            chip["boundWidth"] = Json(static_cast<double>(c.boundWidth));
            chip["boundHeight"] = Json(static_cast<double>(c.boundHeight));
            chips.push_back(Json(chip));
        }
        o["chips"] = ListToJson(chips);
    } else if (auto* text = dynamic_cast<Act::StringLayout*>(object)) {
        std::vector<Json> ids;
        // "font_count" stays among the properties, but the writer recomputes it from these IDs
        // anyway.
        for (std::int32_t id : text->bitmapFontIDs) ids.push_back(Json(static_cast<double>(id)));
        o["fontIDs"] = ListToJson(ids);
    } else if (auto* font = dynamic_cast<Act::BitmapFontResource*>(object)) {
        // The font's own block repeats the image's properties and adds the default font sizes.
        Block own;
        // The font's block starts where the first one ends. Its values overwrite the same-named
        // ones and add the font's own.
        if (ParseBlock(bytes, own, block.end)) {
            for (const ActValue& v : own.values) props[v.name] = ValueToJson(v);
            o["properties"] = Json(props);
        }
        std::vector<Json> glyphs;
        for (const Act::BitmapFontGlyph& g : font->glyphs) glyphs.push_back(GlyphToJson(g));
        o["glyphs"] = ListToJson(glyphs);
    } else if (block.end < bytes.size()) {
        o["classData"] = Json(Hex(bytes.data() + block.end, bytes.size() - block.end));
    }
    return Json(o);
}

}  // namespace

// Only "header" and "object" may appear. Header fields default to skipped 0, fill 0 and version 1.
// A header that is not an object is treated as empty. out is cleared on any failure, so a partial
// file never reaches the caller.
std::string ActFileFromJson(const picojson::value& doc, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!doc.is<picojson::object>()) return "expected an object";
    for (const auto& [key, value] : doc.get<picojson::object>()) {
        if (key != "header" && key != "object") return key + ": unknown member";
    }
    std::uint32_t skipped = 0, version = 1;
    std::uint8_t fill = 0;
    if (const Json* header = Member(doc, "header")) {
        for (const auto& [key, value] : header->is<picojson::object>() ? header->get<picojson::object>()
                                                                        : picojson::object{}) {
            ActValue v;
            if (key != "skipped" && key != "fill" && key != "version") return "header." + key + ": unknown member";
            // Every header field must be an unsigned whole number up to 4294967295.
            if (std::string e = ValueFromJson(value, 4, key, "header." + key, v); !e.empty()) return e;
            std::size_t pos = 0;
            std::uint32_t n = 0;
            GetU32(v.value, pos, n);
            if (key == "skipped") skipped = n;
            if (key == "version") version = n;
            // Only the low byte is kept, so a fill of 300 becomes 44.
            if (key == "fill") fill = static_cast<std::uint8_t>(n);
        }
    }
    const Json* object = Member(doc, "object");
    if (object == nullptr) return "object: missing";
    PutActHeader(out, skipped, fill, version);
    Writer writer;
    if (!writer.WriteObject(*object, "object", out)) {
        out.clear();
        return writer.error;
    }
    return {};
}

std::string DumpActJson(const std::vector<std::uint8_t>& bytes, bool& ok) {
    ok = false;
    std::size_t pos = 0;
    std::uint32_t magic = 0, version = 0, skipped = 0;
    // The first four bytes must match the magic named in the message, and the version must be
    // exactly 1.
    if (!GetU32(bytes, pos, magic) || magic != 0x31544341) return "not an act file (no \"ACT1\")";
    if (!GetU32(bytes, pos, version) || version != 1) return "version " + std::to_string(version) + " is not 1";
    // pos is within the buffer after a successful GetU32, so this subtraction cannot wrap. The
    // skipped bytes must all be present.
    if (!GetU32(bytes, pos, skipped) || bytes.size() - pos < skipped) return "the header is cut short";
    pos += skipped;
    auto reader = Act::MemoryFileIO::Reader(std::span(bytes).subspan(pos));
    Act::ActData act;
    act.keepAll = true;
    if (!act.Deserialize(reader.get(), 1)) return "the act document does not load";
    picojson::object doc;
    if (skipped != 0) {
        picojson::object header;
        header["skipped"] = Json(static_cast<double>(skipped));
        // skipped is not zero here, so at least one skipped byte exists, and the first of them is
        // reported as the fill.
        header["fill"] = Json(static_cast<double>(bytes[12]));
        doc["header"] = Json(header);
    }
    doc["object"] = ObjectToJson(&act);
    ok = true;
    // serialize(true) gives indented, multi-line JSON.
    return Json(doc).serialize(true);
}

// Appends the class hash and the object to out, as one list element would be written.
std::string ActObjectFromJson(const picojson::value& object, const std::string& path, std::vector<std::uint8_t>& out) {
    Writer writer;
    if (!writer.WriteChild(object, path, out)) return writer.error;
    return {};
}

// This and the next two expose the file's private helpers to other tools unchanged.
std::string HexText(const std::vector<std::uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

bool BytesFromHex(const std::string& text, std::vector<std::uint8_t>& out) { return FromHex(text, out); }

picojson::value ActObjectToJson(Act::ISerializable* object) { return ObjectToJson(object); }

}  // namespace qvtools
