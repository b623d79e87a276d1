// Take files of 2D animation sets, from a spec or from a JSON description.
#include "tools/writers/take_writer.h"

#include <picojson.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "tools/writers/json_text.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// The signed value goes out as the same 16 bits, so -1 becomes 0xFFFF; PutI32 below does the same
// with 32 bits.
void PutI16(Bytes& out, std::int16_t v) {
    PutU16(out, static_cast<std::uint16_t>(v));
}
void PutI32(Bytes& out, std::int32_t v) {
    PutU32(out, static_cast<std::uint32_t>(v));
}

// Before version 12 the kind and region are ignored and each texture is only its name. From 12 on,
// a kind byte comes first and the kind decides what follows it.
void WriteTexture(Bytes& out, std::uint8_t version, const TakeTextureSpec& t) {
    if (version < 12) {
        // The field is zero-filled and the name is copied into it: a name longer than 128 bytes is
        // cut, and a name of exactly 128 bytes has no zero after it.
        std::array<std::uint8_t, 128> field{};
        for (std::size_t i = 0; i < t.name.size() && i < field.size(); ++i)
            field[i] = static_cast<std::uint8_t>(t.name[i]);
        PutBytes(out, field);
        return;
    }
    PutU8(out, t.kind);
    // Kinds 0 and 4 write a 32-bit name length and then the name text; kind 4 also writes the four
    // region words.
    if (t.kind == 0 || t.kind == 4) {
        PutU32(out, static_cast<std::uint32_t>(t.name.size()));
        PutText(out, t.name);
        if (t.kind == 4)
            for (std::uint32_t v : t.region) PutU32(out, v);
        return;
    }
    // Every other kind is followed only by the embedded bytes, whatever kind number it has.
    PutBytes(out, t.embedded);
}

// Version gates decide the layout: the kind byte and kindFields appear from 15 on, and the flags
// byte from 16 on. kindFields has no count in front of it, so its length is whatever the vector
// holds, for example 3 for a ring or 4 for a cylinder.
void WriteLayer(Bytes& out, std::uint8_t version, const TakeLayerSpec& l) {
    PutU32(out, l.texture);
    if (version >= 15) PutU8(out, l.kind);
    for (std::int16_t v : l.rect) PutI16(out, v);
    if (version >= 15)
        for (std::int16_t v : l.kindFields) PutI16(out, v);
    PutI16(out, l.ox);
    PutI16(out, l.oy);
    PutU8(out, l.mode);
    // Only mode 2 carries blend, colour, scale and rotation; modes 0 and 1 go straight on to the
    // selector.
    if (l.mode == 2) {
        PutI16(out, l.blend);
        for (std::uint8_t c : l.argb) PutU8(out, c);
        PutI16(out, l.scaleX);
        PutI16(out, l.scaleY);
        for (std::int16_t a : l.rotation) PutI16(out, a);
    }
    PutU8(out, l.selector);
    if (version >= 16) PutU8(out, l.flags);
}

void WriteBox(Bytes& out, const TakeBoxSpec& b, bool withAngle) {
    PutI32(out, b.x0);
    PutI32(out, b.y0);
    PutI32(out, b.x1);
    PutI32(out, b.y1);
    if (withAngle) PutI16(out, b.angle);
}

// The layer count and one type byte per slot come first, then a zero byte, then records only for
// slots whose type is not 2. All 24 values and both flags words are always written.
void WriteKeyFrame(Bytes& out, std::uint8_t version, const TakeKeyFrameSpec& k) {
    PutI16(out, k.duration);
    // The count is cut to one byte, so 256 layers would be written as 0. The JSON path allows at
    // most 255.
    PutU8(out, static_cast<std::uint8_t>(k.layers.size()));
    for (const TakeLayerSpec& l : k.layers) PutU8(out, l.type);
    PutU8(out, 0);
    for (const TakeLayerSpec& l : k.layers)
        if (l.type != 2) WriteLayer(out, version, l);
    for (std::uint16_t v : k.values) PutU16(out, v);
    for (std::uint32_t f : k.flags) PutU32(out, f);
    if (version >= 14) {
        // Example: lists of 2, 1 and 0 boxes give 3 when no count is declared. A declared count is
        // written as given, even when it disagrees with the lists.
        const std::size_t total = k.boxes[0].size() + k.boxes[1].size() + k.boxes[2].size();
        PutU8(out, k.declaredBoxCount ? *k.declaredBoxCount : static_cast<std::uint8_t>(total));
        for (const auto& list : k.boxes) {
            PutU8(out, static_cast<std::uint8_t>(list.size()));
            for (const TakeBoxSpec& b : list) WriteBox(out, b, true);
        }
        PutU8(out, static_cast<std::uint8_t>(k.points.size()));
        for (const auto& p : k.points) {
            PutI32(out, p[0]);
            PutI32(out, p[1]);
        }
        return;
    }
    // Before version 14 only the first box of list 0 is written, behind a 0/1 presence byte and
    // without its angle. Any further boxes in that list are dropped.
    PutU8(out, k.boxes[0].empty() ? 0 : 1);
    if (!k.boxes[0].empty()) WriteBox(out, k.boxes[0][0], false);
    for (int list = 1; list < 3; ++list) {
        PutU8(out, static_cast<std::uint8_t>(k.boxes[list].size()));
        for (const TakeBoxSpec& b : k.boxes[list]) WriteBox(out, b, true);
    }
    // Exactly three points are written here: missing ones become (0, 0) and any beyond the third
    // are dropped.
    for (std::size_t i = 0; i < 3; ++i) {
        PutI32(out, i < k.points.size() ? k.points[i][0] : 0);
        PutI32(out, i < k.points.size() ? k.points[i][1] : 0);
    }
}

// The layout is the two values, the loop byte, a zero byte, and a 32-bit key frame count, followed
// by the frames. A declared count replaces the real one, so the count can disagree with the frames
// that follow.
void WriteTake(Bytes& out, std::uint8_t version, const TakeSpec& t) {
    PutU16(out, t.values[0]);
    PutU16(out, t.values[1]);
    PutU8(out, t.loop);
    PutU8(out, 0);
    PutU32(out, t.declaredKeyFrameCount ? *t.declaredKeyFrameCount : static_cast<std::uint32_t>(t.keyFrames.size()));
    for (const TakeKeyFrameSpec& k : t.keyFrames) WriteKeyFrame(out, version, k);
}

// --- JSON ---------------------------------------------------------------------------------------

class JsonError {
public:
    // The parse helpers throw this with the full place of the fault, such as
    // "entries[0].take.loop". TakeFileFromJson catches it and turns What() into its error text.
    explicit JsonError(std::string what) : what_(std::move(what)) {}
    const std::string& What() const { return what_; }

private:
    std::string what_;
};

// The reference points into v, so it is valid only while v lives. AsArray works the same way.
const picojson::object& AsObject(const picojson::value& v, const std::string& where) {
    if (!v.is<picojson::object>()) throw JsonError(where + ": an object is expected");
    return v.get<picojson::object>();
}

const picojson::array& AsArray(const picojson::value& v, const std::string& where) {
    if (!v.is<picojson::array>()) throw JsonError(where + ": an array is expected");
    return v.get<picojson::array>();
}

// A misspelt key ("ancor") would leave its value out of the file without a word: every key must be
// one the description knows.
void OnlyKeys(const picojson::object& o, const std::string& where, std::initializer_list<const char*> known) {
    for (const auto& [key, value] : o) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        // At the top level, where is empty and only the key is named, as in "versio: unknown key".
        if (!found) throw JsonError((where.empty() ? key : where + "." + key) + ": unknown key");
    }
}

// A null result means the key is absent. Every caller then keeps the spec's default for that
// field.
const picojson::value* Member(const picojson::object& o, const char* name) {
    auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
}

// An integer within [low, high].
long long Integer(const picojson::value& v, const std::string& where, long long low, long long high) {
    // picojson holds every number as a double, so 1.5 fails the floor test. The bounds are
    // compared as doubles, which is exact for the 32-bit and smaller ranges used here.
    if (!v.is<double>()) throw JsonError(where + ": a number is expected");
    const double d = v.get<double>();
    if (d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
        throw JsonError(where + ": an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                        " is expected");
    return static_cast<long long>(d);
}

template <typename T>
T Int(const picojson::value& v, const std::string& where) {
    // The range is that of T. For example, 70000 read as std::int16_t fails with "an integer from
    // -32768 to 32767 is expected".
    return static_cast<T>(Integer(v, where, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// An array of exactly n integers of type T (or at most n when upTo).
template <typename T, std::size_t N>
void Ints(const picojson::value& v, const std::string& where, std::array<T, N>& out, bool upTo = false) {
    const picojson::array& a = AsArray(v, where);
    // With upTo, a shorter array fills only the first entries and the rest keep what out already
    // held. For example, "values": [5, 6] leaves the other 22 values at 0.
    if (upTo ? a.size() > N : a.size() != N)
        throw JsonError(where + ": " + (upTo ? "at most " : "") + std::to_string(N) + " numbers are expected");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = Int<T>(a[i], where + "[" + std::to_string(i) + "]");
}

// Only JSON true or false is accepted here; 0 and 1 are refused.
bool Bool(const picojson::value& v, const std::string& where) {
    if (!v.is<bool>()) throw JsonError(where + ": true or false is expected");
    return v.get<bool>();
}

TakeLayerSpec ParseLayer(const picojson::value& v, const std::string& where) {
    const picojson::object& o = AsObject(v, where);
    OnlyKeys(o, where,
             {"empty", "texture", "kind", "rect", "skew", "ring", "cylinder", "anchor", "mode", "blend",
              "colour", "scale", "rotation", "composite", "keep_source"});
    TakeLayerSpec l;
    // An empty slot returns at once as type 2. Its other keys are still checked by OnlyKeys, but
    // they are not read.
    if (const auto* e = Member(o, "empty"); e && Bool(*e, where + ".empty")) {
        l.type = 2;
        return l;
    }
    if (const auto* m = Member(o, "texture")) l.texture = Int<std::uint32_t>(*m, where + ".texture");
    std::string kind = "sprite";
    if (const auto* m = Member(o, "kind")) {
        if (!m->is<std::string>()) throw JsonError(where + ".kind: a string is expected");
        kind = m->get<std::string>();
    }
    // This requires the named member to hold exactly n numbers and stores those n numbers into
    // kindFields. A kind key that does not match the chosen kind, such as "ring" on a sprite,
    // passes OnlyKeys but is not used.
    auto fields = [&](const char* name, std::size_t n) {
        std::array<std::int16_t, 4> values{};
        const picojson::value* m = Member(o, name);
        if (!m) throw JsonError(where + ": a " + kind + " layer needs \"" + name + "\"");
        const picojson::array& a = AsArray(*m, where + "." + name);
        if (a.size() != n) throw JsonError(where + "." + name + ": " + std::to_string(n) + " numbers are expected");
        for (std::size_t i = 0; i < n; ++i) values[i] = Int<std::int16_t>(a[i], where + "." + name);
        l.kindFields.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // The kind numbers do not follow the order in the error message: "skewed" is 3 and "ring" is
    // 1.
    if (kind == "sprite") {
        l.kind = 0;
    } else if (kind == "ring") {
        l.kind = 1;
        fields("ring", 3);
    } else if (kind == "cylinder") {
        l.kind = 2;
        fields("cylinder", 4);
    } else if (kind == "skewed") {
        l.kind = 3;
        fields("skew", 2);
    } else {
        throw JsonError(where + ".kind: \"sprite\", \"skewed\", \"ring\" or \"cylinder\" is expected");
    }
    if (const auto* m = Member(o, "rect")) Ints(*m, where + ".rect", l.rect);
    if (const auto* m = Member(o, "anchor")) {
        std::array<std::int16_t, 2> anchor{};
        Ints(*m, where + ".anchor", anchor);
        l.ox = anchor[0];
        l.oy = anchor[1];
    }
    // Any of blend, colour, scale or rotation makes the default mode 2. An explicit "mode" still
    // wins, so "plain" with a colour keeps the colour in the spec but leaves it out of the file.
    bool full = false;
    if (const auto* m = Member(o, "blend")) {
        l.blend = static_cast<std::int16_t>(Integer(*m, where + ".blend", 0, 4));
        full = true;
    }
    if (const auto* m = Member(o, "colour")) {
        std::array<std::uint8_t, 4> rgba{};
        Ints(*m, where + ".colour", rgba);
        // JSON gives r, g, b, a, and the spec stores alpha first: [10, 20, 30, 40] becomes argb
        // {40, 10, 20, 30}.
        l.argb = {rgba[3], rgba[0], rgba[1], rgba[2]};
        full = true;
    }
    if (const auto* m = Member(o, "scale")) {
        std::array<std::int16_t, 2> scale{};
        Ints(*m, where + ".scale", scale);
        l.scaleX = scale[0];
        l.scaleY = scale[1];
        full = true;
    }
    if (const auto* m = Member(o, "rotation")) {
        Ints(*m, where + ".rotation", l.rotation);
        full = true;
    }
    l.mode = full ? 2 : 1;
    if (const auto* m = Member(o, "mode")) {
        // A mode that is not a string becomes "" and ends in the error branch.
        const std::string mode = m->is<std::string>() ? m->get<std::string>() : "";
        if (mode == "full") {
            l.mode = 2;
        } else if (mode == "doubled") {
            l.mode = 0;
        } else if (mode == "plain") {
            l.mode = 1;
        } else {
            throw JsonError(where + ".mode: \"full\", \"doubled\" or \"plain\" is expected");
        }
    }
    if (const auto* m = Member(o, "composite"))
        l.selector = static_cast<std::uint8_t>(Integer(*m, where + ".composite", 0, 3) + 2);
    // "keep_source": false leaves flags unchanged rather than clearing bit 0.
    if (const auto* m = Member(o, "keep_source"); m && Bool(*m, where + ".keep_source")) l.flags |= 1;
    return l;
}

// The angle stays 0 for a four-number box. Errors name the list the box is in, not the box's
// index.
TakeBoxSpec ParseBox(const picojson::value& v, const std::string& where) {
    const picojson::array& a = AsArray(v, where);
    if (a.size() != 4 && a.size() != 5) throw JsonError(where + ": [x0, y0, x1, y1] or with an angle is expected");
    TakeBoxSpec b;
    b.x0 = Int<std::int32_t>(a[0], where);
    b.y0 = Int<std::int32_t>(a[1], where);
    b.x1 = Int<std::int32_t>(a[2], where);
    b.y1 = Int<std::int32_t>(a[3], where);
    if (a.size() == 5) b.angle = Int<std::int16_t>(a[4], where);
    return b;
}

TakeKeyFrameSpec ParseKeyFrame(const picojson::value& v, const std::string& where) {
    const picojson::object& o = AsObject(v, where);
    OnlyKeys(o, where, {"duration", "layers", "values", "flags", "boxes", "points"});
    TakeKeyFrameSpec k;
    if (const auto* m = Member(o, "duration")) k.duration = Int<std::int16_t>(*m, where + ".duration");
    if (const auto* m = Member(o, "layers")) {
        const picojson::array& a = AsArray(*m, where + ".layers");
        // The limits on layers, boxes and points match the one-byte counts WriteKeyFrame writes.
        if (a.size() > 255) throw JsonError(where + ".layers: at most 255 layers");
        for (std::size_t i = 0; i < a.size(); ++i)
            k.layers.push_back(ParseLayer(a[i], where + ".layers[" + std::to_string(i) + "]"));
    }
    if (const auto* m = Member(o, "values")) Ints(*m, where + ".values", k.values, true);
    if (const auto* m = Member(o, "flags")) Ints(*m, where + ".flags", k.flags, true);
    if (const auto* m = Member(o, "boxes")) {
        const picojson::array& lists = AsArray(*m, where + ".boxes");
        // Fewer than three lists leave the remaining lists empty.
        if (lists.size() > 3) throw JsonError(where + ".boxes: at most three lists (move, world, contact)");
        std::size_t total = 0;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const std::string at = where + ".boxes[" + std::to_string(l) + "]";
            for (const picojson::value& b : AsArray(lists[l], at)) k.boxes[l].push_back(ParseBox(b, at));
            total += k.boxes[l].size();
        }
        // The total is checked only after every list has been parsed, so a single list of 256
        // boxes is also refused here.
        if (total > 255) throw JsonError(where + ".boxes: at most 255 boxes");
    }
    if (const auto* m = Member(o, "points")) {
        const picojson::array& a = AsArray(*m, where + ".points");
        if (a.size() > 255) throw JsonError(where + ".points: at most 255 points");
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::array<std::int32_t, 2> p{};
            Ints(a[i], where + ".points[" + std::to_string(i) + "]", p);
            k.points.push_back(p);
        }
    }
    return k;
}

// Loop true or false becomes 1 or 0, and an absent loop keeps the default of 1. The JSON never
// sets a declared key frame count, so the real count is always written.
TakeSpec ParseTake(const picojson::value& v, const std::string& where) {
    const picojson::object& o = AsObject(v, where);
    OnlyKeys(o, where, {"loop", "values", "keyframes"});
    TakeSpec t;
    if (const auto* m = Member(o, "loop")) t.loop = Bool(*m, where + ".loop") ? 1 : 0;
    if (const auto* m = Member(o, "values")) Ints(*m, where + ".values", t.values, true);
    if (const auto* m = Member(o, "keyframes")) {
        const picojson::array& a = AsArray(*m, where + ".keyframes");
        if (a.size() > 255) throw JsonError(where + ".keyframes: at most 255 key frames");
        for (std::size_t i = 0; i < a.size(); ++i)
            t.keyFrames.push_back(ParseKeyFrame(a[i], where + ".keyframes[" + std::to_string(i) + "]"));
    }
    return t;
}

// "embed" is tried first, and when it is present, "name" and "region" are not read. The loader
// fills t.embedded, and any error it reports is prefixed with the texture's place.
TakeTextureSpec ParseTexture(const picojson::value& v, const std::string& where, const EmbedLoader& embed) {
    const picojson::object& o = AsObject(v, where);
    OnlyKeys(o, where, {"embed", "name", "region"});
    TakeTextureSpec t;
    auto text = [&](const picojson::value& m, const char* name) {
        if (!m.is<std::string>()) throw JsonError(where + "." + name + ": a string is expected");
        return m.get<std::string>();
    };
    if (const auto* m = Member(o, "embed")) {
        const std::string name = text(*m, "embed");
        if (!embed) throw JsonError(where + ": embedded images are not available here");
        std::string error;
        if (!embed(name, t.embedded, error)) throw JsonError(where + ": " + error);
        t.kind = 1;
        return t;
    }
    const picojson::value* name = Member(o, "name");
    if (!name) throw JsonError(where + ": \"name\" or \"embed\" is expected");
    t.name = text(*name, "name");
    if (const auto* m = Member(o, "region")) {
        Ints(*m, where + ".region", t.region);
        // A region turns a named texture into kind 4; without one it stays kind 0.
        t.kind = 4;
    }
    return t;
}

}  // namespace

// Counts are cut to their field widths without checks: sources to one byte and textures to 16
// bits. Each source writes its id even when absent.
Bytes WriteTakeFile(const TakeFileSpec& spec) {
    Bytes out;
    PutU8(out, spec.version);
    PutU8(out, static_cast<std::uint8_t>(spec.sources.size()));
    for (const TakeSourceSpec& s : spec.sources) {
        PutU8(out, s.present ? 1 : 0);
        PutU32(out, s.id);
    }
    PutU16(out, static_cast<std::uint16_t>(spec.textures.size()));
    for (const TakeTextureSpec& t : spec.textures) WriteTexture(out, spec.version, t);
    PutU16(out, spec.skipped);
    // Widening to size_t before multiplying keeps 65535 × 128 exact. The records are all zero
    // bytes.
    out.resize(out.size() + std::size_t{spec.skipped} * 128, 0);
    PutU32(out, static_cast<std::uint32_t>(spec.entries.size()));
    for (const TakeEntrySpec& e : spec.entries) {
        // Each entry starts with a zero byte and a 32-bit word. 0xFFFFFFFF marks a link and
        // 0xFFFFFFFE a next take; any other value is a motion id.
        PutU8(out, 0);
        switch (e.kind) {
        case TakeEntrySpec::kLink:
            PutU32(out, 0xFFFFFFFF);
            PutU32(out, e.alias);
            PutU32(out, e.target);
            break;
        case TakeEntrySpec::kNext:
            PutU32(out, 0xFFFFFFFE);
            WriteTake(out, spec.version, e.take);
            break;
        case TakeEntrySpec::kMotion:
            PutU32(out, e.id);
            WriteTake(out, spec.version, e.take);
            break;
        }
    }
    return out;
}

// The JSON text is parsed first, and a non-empty result from ParseJson is the error. spec is reset
// only after the top-level object and its keys pass, so a later failure leaves spec partly filled.
bool TakeFileFromJson(const std::string& json, TakeFileSpec& spec, std::string& error, const EmbedLoader& embed) {
    picojson::value root;
    error = ParseJson(root, json);
    if (!error.empty()) return false;
    try {
        const picojson::object& o = AsObject(root, "description");
        OnlyKeys(o, "", {"version", "sources", "textures", "entries"});
        spec = TakeFileSpec{};
        if (const auto* m = Member(o, "version"))
            spec.version = static_cast<std::uint8_t>(Integer(*m, "version", 10, 255));
        if (const auto* m = Member(o, "sources")) {
            const picojson::array& a = AsArray(*m, "sources");
            if (a.size() > 255) throw JsonError("sources: at most 255 entries");
            for (std::size_t i = 0; i < a.size(); ++i) {
                TakeSourceSpec s;
                // null marks an absent source, whose id stays 0.
                s.present = !a[i].is<picojson::null>();
                if (s.present) s.id = Int<std::uint32_t>(a[i], "sources[" + std::to_string(i) + "]");
                spec.sources.push_back(s);
            }
        }
        if (const auto* m = Member(o, "textures")) {
            const picojson::array& a = AsArray(*m, "textures");
            if (a.size() > 65535) throw JsonError("textures: at most 65535 entries");
            for (std::size_t i = 0; i < a.size(); ++i)
                spec.textures.push_back(ParseTexture(a[i], "textures[" + std::to_string(i) + "]", embed));
        }
        if (const auto* m = Member(o, "entries")) {
            const picojson::array& a = AsArray(*m, "entries");
            for (std::size_t i = 0; i < a.size(); ++i) {
                const std::string where = "entries[" + std::to_string(i) + "]";
                const picojson::object& e = AsObject(a[i], where);
                OnlyKeys(e, where, {"motion", "take", "next", "link"});
                TakeEntrySpec entry;
                if (const auto* id = Member(e, "motion")) {
                    // The range stops at 0xFFFFFFFD so that a motion id can never be taken for the
                    // next or link markers.
                    entry.id = static_cast<std::uint32_t>(Integer(*id, where + ".motion", 0, 0xFFFFFFFD));
                    const picojson::value* take = Member(e, "take");
                    if (!take) throw JsonError(where + ": a motion needs \"take\"");
                    entry.take = ParseTake(*take, where + ".take");
                } else if (const auto* next = Member(e, "next")) {
                    entry.kind = TakeEntrySpec::kNext;
                    entry.take = ParseTake(*next, where + ".next");
                } else if (const auto* link = Member(e, "link")) {
                    entry.kind = TakeEntrySpec::kLink;
                    std::array<std::uint32_t, 2> pair{};
                    Ints(*link, where + ".link", pair);
                    entry.alias = pair[0];
                    entry.target = pair[1];
                } else {
                    throw JsonError(where + ": \"motion\", \"next\" or \"link\" is expected");
                }
                spec.entries.push_back(std::move(entry));
            }
        }
    } catch (const JsonError& e) {
        error = e.What();
        return false;
    }
    return true;
}

}  // namespace qvtools
