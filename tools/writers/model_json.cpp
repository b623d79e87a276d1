// JSON descriptions of meshes, materials and takes, read into the writers' specs (picojson).
// Unknown keys are errors, so a misspelt field is not silently dropped. Numbers are JSON numbers;
// a matrix is 16 numbers, row-major (translation in the last row).
//
// Material:
//   {"version": 17, "names": ["", "tex/red"], "colour": [16 numbers], "colour_bytes": [16 bytes],
//    "values": [a, b, c], "fourth": n}                    (every key optional)
// Mesh:
//   {"version": 17, "root": NODE}
//   NODE: {"name": "...", "matrix": [16] | "translate": [x, y, z], "attribute": n,
//          "geometry": GEOMETRY, "children": [NODE, ...]}
//   GEOMETRY: {"positions": [[x, y, z], ...], "indices": [...], "centre": [x, y, z], "flag": n,
//              "materials": ["mat/red", ...]        (".mat" is appended by the loader)
//              "subsets": [{"start": i, "min": i, "vertices": n, "primitives": n, "materials": [m]}]
//                         (default: one subset over everything with material 0)
//              "texcoords": [[u, v], ...]           (shorthand for one set of texture coordinates)
//              "array_sets": [{"first": [[x, y, z]], "texcoords": [[u, v]], "second": [[x, y, z]]}],
//              "skin": {"weights": [{"weights": [a, b, c], "bones": [i, j, k, l]}, ...],
//                       "bones": [{"name": "...", "matrix": [16]}, ...]}}
// Take:
//   {"motions": [{"name": "walk", "value": 0, "length": 60}, ...], "root": TNODE}
//   TNODE: {"name": "...", "tracks": [MOTION, ...] (one per motion; absent: no channel),
//           "children": [TNODE, ...]}
//   MOTION: {"translation": TRACK, "rotation": TRACK, "scale": TRACK}
//   TRACK: {"frames": [f, ...], "values": [[x, y, z] or, for rotations, [x, y, z, w], ...]}
//
// Every rule the reader enforces (each error names the JSON path that breaks it):
//   - every object knows only the keys shown above; "root" is required in a mesh and in a take;
//   - numbers fit a float; counts, indices, frames, "attribute", "fourth", "values" and "value"
//     and "length" of a motion are whole numbers from 0 to 4294967295; "flag", "colour_bytes"
//     and a skin's bone indices are whole numbers from 0 to 255; "version" fits a 32-bit integer;
//   - a material has at most five names, exactly 16 "colour_bytes" and exactly three "values";
//   - vectors have 3 numbers, rotations 4, matrices 16, a skin weight "bones" exactly 4 indices;
//   - a node has "matrix" or "translate", not both; nodes nest at most 256 deep;
//   - a mesh's root node carries no geometry (geometry goes in its children);
//   - each list of an array set ("first", "texcoords", "second", and the "texcoords" shorthand)
//     that is given has one entry per position;
//   - a take's root node carries no tracks; a node with "tracks" has one entry per motion, and
//     each entry has "translation", "rotation" and "scale" together;
//   - a track has at least one key and one value per frame.
#include <picojson.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "tools/writers/json_text.h"
#include "tools/writers/model_writers.h"

namespace qvtools {

namespace {

using picojson::array;
using picojson::object;
using picojson::value;

struct JsonError {
    std::string what;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw JsonError{where + ": " + what};
}

const object& Object(const value& v, const std::string& where, std::initializer_list<const char*> keys) {
    if (!v.is<object>()) Fail(where, "an object expected");
    const object& o = v.get<object>();
    for (const auto& [key, unused] : o) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) Fail(where, "unknown key \"" + key + "\"");
    }
    return o;
}

const value* Find(const object& o, const char* key) {
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

const array& Array(const value& v, const std::string& where) {
    if (!v.is<array>()) Fail(where, "an array expected");
    return v.get<array>();
}

double Number(const value& v, const std::string& where) {
    if (!v.is<double>()) Fail(where, "a number expected");
    return v.get<double>();
}

float Float(const value& v, const std::string& where) {
    const double d = Number(v, where);
    if (!(std::fabs(d) <= std::numeric_limits<float>::max())) Fail(where, "a number out of the range of a float");
    return static_cast<float>(d);
}

std::uint32_t Unsigned(const value& v, const std::string& where, double max = 4294967295.0) {
    const double d = Number(v, where);
    if (d < 0 || d > max || std::floor(d) != d)
        Fail(where, "a whole number from 0 to " + std::to_string(max) + " expected");
    return static_cast<std::uint32_t>(d);
}

std::string String(const value& v, const std::string& where) {
    if (!v.is<std::string>()) Fail(where, "a string expected");
    return v.get<std::string>();
}

std::vector<float> Floats(const value& v, const std::string& where, std::size_t count) {
    const array& a = Array(v, where);
    if (a.size() != count) Fail(where, std::to_string(count) + " numbers expected");
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Float(a[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

ZQ4::VECTOR3 Vector3(const value& v, const std::string& where) {
    const auto f = Floats(v, where, 3);
    return {f[0], f[1], f[2]};
}

ZQ4::VECTOR4 Vector4(const value& v, const std::string& where) {
    const auto f = Floats(v, where, 4);
    return {f[0], f[1], f[2], f[3]};
}

ZQ4::MATRIX Matrix(const value& v, const std::string& where) {
    const auto f = Floats(v, where, 16);
    ZQ4::MATRIX m;
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = f[static_cast<std::size_t>(i)];
    return m;
}

template <typename T, typename F>
std::vector<T> List(const value& v, const std::string& where, F item) {
    std::vector<T> out;
    const array& a = Array(v, where);
    for (std::size_t i = 0; i < a.size(); ++i)
        out.push_back(item(a[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

value ParseText(const std::string& text) {
    value v;
    const std::string err = ParseJson(v, text);
    if (!err.empty()) Fail("JSON", err);
    return v;
}

// --- materials ---

MaterialSpec MaterialFrom(const value& v) {
    const object& o =
        Object(v, "material", {"version", "names", "colour", "colour_bytes", "values", "fourth"});
    MaterialSpec spec;
    if (const value* x = Find(o, "version")) {
        const double d = Number(*x, "version");
        if (std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
            Fail("version", "a 32-bit integer expected");
        spec.version = static_cast<std::int32_t>(d);
    }
    if (const value* x = Find(o, "names")) {
        const auto names = List<std::string>(*x, "names", String);
        if (names.size() > 5) Fail("names", "at most five names");
        for (std::size_t i = 0; i < names.size(); ++i) spec.names[i] = names[i];
    }
    if (const value* x = Find(o, "colour")) {
        const auto f = Floats(*x, "colour", 16);
        std::copy(f.begin(), f.end(), spec.colour.begin());
    }
    if (const value* x = Find(o, "colour_bytes")) {
        const array& a = Array(*x, "colour_bytes");
        if (a.size() != 16) Fail("colour_bytes", "16 bytes expected");
        for (std::size_t i = 0; i < 16; ++i)
            spec.colourBytes[i] = static_cast<std::uint8_t>(Unsigned(a[i], "colour_bytes", 255));
    }
    if (const value* x = Find(o, "values")) {
        const array& a = Array(*x, "values");
        if (a.size() != 3) Fail("values", "three values expected");
        for (std::size_t i = 0; i < 3; ++i) spec.values[i] = Unsigned(a[i], "values");
    }
    if (const value* x = Find(o, "fourth")) spec.fourth = Unsigned(*x, "fourth");
    return spec;
}

// --- meshes ---

SkinSpec SkinFrom(const value& v, const std::string& where) {
    const object& o = Object(v, where, {"weights", "bones"});
    SkinSpec skin;
    if (const value* x = Find(o, "weights")) {
        skin.weights = List<SkinWeight>(*x, where + ".weights", [](const value& w, const std::string& at) {
            const object& wo = Object(w, at, {"weights", "bones"});
            SkinWeight out;
            if (const value* y = Find(wo, "weights")) {
                const auto f = Floats(*y, at + ".weights", 3);
                std::copy(f.begin(), f.end(), out.weights);
            }
            if (const value* y = Find(wo, "bones")) {
                const array& a = Array(*y, at + ".bones");
                if (a.size() != 4) Fail(at + ".bones", "four bone indices expected");
                for (std::size_t i = 0; i < 4; ++i)
                    out.bones[i] = static_cast<std::uint8_t>(Unsigned(a[i], at + ".bones", 255));
            }
            return out;
        });
    }
    if (const value* x = Find(o, "bones")) {
        skin.bones = List<SkinBone>(*x, where + ".bones", [](const value& b, const std::string& at) {
            const object& bo = Object(b, at, {"name", "matrix"});
            SkinBone out;
            if (const value* y = Find(bo, "name")) out.name = String(*y, at + ".name");
            if (const value* y = Find(bo, "matrix")) out.matrix = Matrix(*y, at + ".matrix");
            return out;
        });
    }
    return skin;
}

std::vector<std::array<float, 2>> TexCoords(const value& v, const std::string& where) {
    return List<std::array<float, 2>>(v, where, [](const value& t, const std::string& at) {
        const auto f = Floats(t, at, 2);
        return std::array<float, 2>{f[0], f[1]};
    });
}

MeshGeometrySpec GeometryFrom(const value& v, const std::string& where) {
    const object& o = Object(v, where,
                             {"positions", "indices", "centre", "flag", "materials", "subsets", "texcoords",
                              "array_sets", "skin"});
    MeshGeometrySpec g;
    if (const value* x = Find(o, "positions"))
        g.positions = List<ZQ4::VECTOR3>(*x, where + ".positions", Vector3);
    if (const value* x = Find(o, "indices"))
        g.indices = List<std::uint32_t>(
            *x, where + ".indices", [](const value& i, const std::string& at) { return Unsigned(i, at); });
    if (const value* x = Find(o, "centre")) g.centre = Vector3(*x, where + ".centre");
    if (const value* x = Find(o, "flag"))
        g.flag = static_cast<std::uint8_t>(Unsigned(*x, where + ".flag", 255));
    if (const value* x = Find(o, "materials"))
        g.materials = List<std::string>(*x, where + ".materials", String);
    if (const value* x = Find(o, "subsets")) {
        g.subsets = List<MeshSubsetSpec>(*x, where + ".subsets", [](const value& s, const std::string& at) {
            const object& so = Object(s, at, {"start", "min", "vertices", "primitives", "materials"});
            MeshSubsetSpec out;
            if (const value* y = Find(so, "start")) out.startIndex = Unsigned(*y, at + ".start");
            if (const value* y = Find(so, "min")) out.minIndex = Unsigned(*y, at + ".min");
            if (const value* y = Find(so, "vertices")) out.vertexCount = Unsigned(*y, at + ".vertices");
            if (const value* y = Find(so, "primitives"))
                out.primitiveCount = Unsigned(*y, at + ".primitives");
            if (const value* y = Find(so, "materials"))
                out.materials =
                    List<std::uint32_t>(*y, at + ".materials",
                                        [](const value& i, const std::string& p) { return Unsigned(i, p); });
            return out;
        });
    } else if (!g.indices.empty()) {
        g.subsets = {{0,
                      0,
                      static_cast<std::uint32_t>(g.positions.size()),
                      static_cast<std::uint32_t>(g.indices.size() / 3),
                      {0}}};
    }
    if (const value* x = Find(o, "texcoords")) {
        g.arraySets.emplace_back();
        g.arraySets.back().texCoords = TexCoords(*x, where + ".texcoords");
    }
    if (const value* x = Find(o, "array_sets")) {
        const auto sets =
            List<MeshArraySetSpec>(*x, where + ".array_sets", [](const value& s, const std::string& at) {
                const object& so = Object(s, at, {"first", "texcoords", "second"});
                MeshArraySetSpec out;
                if (const value* y = Find(so, "first"))
                    out.first = List<ZQ4::VECTOR3>(*y, at + ".first", Vector3);
                if (const value* y = Find(so, "texcoords")) out.texCoords = TexCoords(*y, at + ".texcoords");
                if (const value* y = Find(so, "second"))
                    out.second = List<ZQ4::VECTOR3>(*y, at + ".second", Vector3);
                return out;
            });
        g.arraySets.insert(g.arraySets.end(), sets.begin(), sets.end());
    }
    for (std::size_t i = 0; i < g.arraySets.size(); ++i) {
        const auto& s = g.arraySets[i];
        const std::size_t n = g.positions.size();
        if ((!s.first.empty() && s.first.size() != n) || (!s.texCoords.empty() && s.texCoords.size() != n) ||
            (!s.second.empty() && s.second.size() != n))
            Fail(where, "array set " + std::to_string(i) + ": one entry per position expected");
    }
    if (const value* x = Find(o, "skin")) g.skin = SkinFrom(*x, where + ".skin");
    return g;
}

MeshNodeSpec MeshNodeFrom(const value& v, const std::string& where, int depth) {
    if (depth > 256) Fail(where, "nodes nested too deeply");
    const object& o = Object(v, where, {"name", "matrix", "translate", "attribute", "geometry", "children"});
    MeshNodeSpec node;
    if (const value* x = Find(o, "name")) node.name = String(*x, where + ".name");
    if (const value* x = Find(o, "matrix")) node.local = Matrix(*x, where + ".matrix");
    if (const value* x = Find(o, "translate")) {
        if (Find(o, "matrix")) Fail(where, "\"matrix\" and \"translate\" exclude each other");
        const ZQ4::VECTOR3 t = Vector3(*x, where + ".translate");
        node.local = ZQ4::MatrixTranslation(t.x, t.y, t.z);
    }
    if (const value* x = Find(o, "attribute")) node.attribute = Unsigned(*x, where + ".attribute");
    if (const value* x = Find(o, "geometry")) node.geometry = GeometryFrom(*x, where + ".geometry");
    if (const value* x = Find(o, "children")) {
        node.children = List<MeshNodeSpec>(
            *x, where + ".children",
            [depth](const value& c, const std::string& at) { return MeshNodeFrom(c, at, depth + 1); });
    }
    return node;
}

// --- takes ---

template <typename V, typename F>
Take3DTrackSpec<V> TrackFrom(const value& v, const std::string& where, F readValue) {
    const object& o = Object(v, where, {"frames", "values"});
    Take3DTrackSpec<V> track;
    if (const value* x = Find(o, "frames"))
        track.frames = List<std::uint32_t>(
            *x, where + ".frames", [](const value& f, const std::string& at) { return Unsigned(f, at); });
    if (const value* x = Find(o, "values")) track.values = List<V>(*x, where + ".values", readValue);
    if (track.frames.empty()) Fail(where, "a track needs at least one key");
    if (track.frames.size() != track.values.size()) Fail(where, "one value per frame expected");
    return track;
}

Take3DNodeSpec TakeNodeFrom(const value& v, const std::string& where, int depth, std::size_t motions) {
    if (depth > 256) Fail(where, "nodes nested too deeply");
    const object& o = Object(v, where, {"name", "tracks", "children"});
    Take3DNodeSpec node;
    if (const value* x = Find(o, "name")) node.name = String(*x, where + ".name");
    if (const value* x = Find(o, "tracks")) {
        if (depth == 0) Fail(where, "the root carries no tracks");
        node.channel = 1;
        node.motions =
            List<Take3DMotionTracks>(*x, where + ".tracks", [](const value& m, const std::string& at) {
                const object& mo = Object(m, at, {"translation", "rotation", "scale"});
                Take3DMotionTracks out;
                const value* t = Find(mo, "translation");
                const value* r = Find(mo, "rotation");
                const value* s = Find(mo, "scale");
                if (!t || !r || !s) Fail(at, "\"translation\", \"rotation\" and \"scale\" expected");
                out.translation = TrackFrom<ZQ4::VECTOR3>(*t, at + ".translation", Vector3);
                out.rotation = TrackFrom<ZQ4::QUATERNION>(*r, at + ".rotation", Vector4);
                out.scale = TrackFrom<ZQ4::VECTOR3>(*s, at + ".scale", Vector3);
                return out;
            });
        if (node.motions.size() != motions) Fail(where + ".tracks", "one entry per motion expected");
    }
    if (const value* x = Find(o, "children")) {
        node.children = List<Take3DNodeSpec>(*x, where + ".children",
                                             [depth, motions](const value& c, const std::string& at) {
                                                 return TakeNodeFrom(c, at, depth + 1, motions);
                                             });
    }
    return node;
}

template <typename Spec, typename F>
bool Parse(const std::string& text, Spec& out, std::string& error, F from) {
    try {
        out = from(ParseText(text));
        return true;
    } catch (const JsonError& e) {
        error = e.what;
        return false;
    }
}

}  // namespace

bool ParseMaterialJson(const std::string& text, MaterialSpec& out, std::string& error) {
    return Parse(text, out, error, MaterialFrom);
}

bool ParseMeshJson(const std::string& text, MeshSpec& out, std::string& error) {
    return Parse(text, out, error, [](const value& v) {
        const object& o = Object(v, "mesh", {"version", "root"});
        MeshSpec spec;
        if (const value* x = Find(o, "version")) spec.version = Unsigned(*x, "version");
        const value* root = Find(o, "root");
        if (!root) Fail("mesh", "\"root\" expected");
        spec.root = MeshNodeFrom(*root, "root", 0);
        if (spec.root.geometry) Fail("root", "the root carries no geometry");
        return spec;
    });
}

bool ParseTake3DJson(const std::string& text, Take3DSpec& out, std::string& error) {
    return Parse(text, out, error, [](const value& v) {
        const object& o = Object(v, "take", {"motions", "root"});
        Take3DSpec spec;
        if (const value* x = Find(o, "motions")) {
            spec.motions = List<Take3DMotionSpec>(*x, "motions", [](const value& m, const std::string& at) {
                const object& mo = Object(m, at, {"name", "value", "length"});
                Take3DMotionSpec out;
                if (const value* y = Find(mo, "name")) out.name = String(*y, at + ".name");
                if (const value* y = Find(mo, "value")) out.value = Unsigned(*y, at + ".value");
                if (const value* y = Find(mo, "length")) out.length = Unsigned(*y, at + ".length");
                return out;
            });
        }
        const value* root = Find(o, "root");
        if (!root) Fail("take", "\"root\" expected");
        spec.root = TakeNodeFrom(*root, "root", 0, spec.motions.size());
        return spec;
    });
}

}  // namespace qvtools
