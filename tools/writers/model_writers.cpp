// Mesh, material and take writers: the layouts of framework/mesh.cpp, material.cpp, skin.cpp and
// take.cpp, field by field.
#include <cstring>

#include "tools/writers/le_bytes.h"
#include "tools/writers/model_writers.h"

namespace qvtools {

namespace {

// Copies the float's bit pattern into a 32-bit word, so the file holds the exact value, NaN
// payloads included, in the byte order PutU32 uses.
void PutF32(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(out, bits);
}
// A 32-bit byte count (from size()) comes first, then the text through PutText; an empty string is
// just a zero count.
void PutString(Bytes& out, const std::string& s) {
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    PutText(out, s);
}
void PutVector(Bytes& out, const ZQ4::VECTOR3& v) {
    PutF32(out, v.x);
    PutF32(out, v.y);
    PutF32(out, v.z);
}
void PutVector(Bytes& out, const ZQ4::VECTOR4& v) {
    PutF32(out, v.x);
    PutF32(out, v.y);
    PutF32(out, v.z);
    PutF32(out, v.w);
}
// Writes the rows in order, each row's floats in order, with no count before them.
void PutMatrix(Bytes& out, const ZQ4::MATRIX& m) {
    for (const auto& row : m.m)
        for (float f : row) PutF32(out, f);
}
void PutZeros(Bytes& out, std::size_t n) {
    out.insert(out.end(), n, 0);
}

// Each weight entry is 16 bytes: three floats then four bone bytes. The bone list follows with its
// own count, so the two counts are independent and a weight count that differs from the vertex
// count is written as given.
void PutSkin(Bytes& out, const SkinSpec& skin) {
    PutU32(out, static_cast<std::uint32_t>(skin.weights.size()));
    for (const SkinWeight& w : skin.weights) {
        for (float f : w.weights) PutF32(out, f);
        for (std::uint8_t b : w.bones) PutU8(out, b);
    }
    PutU32(out, static_cast<std::uint32_t>(skin.bones.size()));
    for (const SkinBone& b : skin.bones) {
        PutString(out, b.name);
        PutMatrix(out, b.matrix);
    }
}

// The field order here is the whole layout; moving or dropping a line shifts every later field the
// loader reads.
void PutGeometry(Bytes& out, const MeshGeometrySpec& g) {
    PutU8(out, g.flag);
    PutVector(out, g.unused[0]);
    PutVector(out, g.unused[1]);
    PutVector(out, g.centre);
    PutU32(out, g.unusedValue);
    PutU32(out, static_cast<std::uint32_t>(g.indices.size()));
    // The index width depends only on how many indices there are, not on their values: 65535
    // indices are written at 2 bytes each, 65536 at 4 bytes each.
    const bool wide = g.indices.size() > 65535;
    for (std::uint32_t i : g.indices) {
        if (wide)
            PutU32(out, i);
        else
            PutU16(out, static_cast<std::uint16_t>(i));
    }
    PutU32(out, static_cast<std::uint32_t>(g.positions.size()));
    for (const auto& p : g.positions) PutVector(out, p);
    PutU32(out, static_cast<std::uint32_t>(g.skipped.size()));
    for (const auto& p : g.skipped) PutVector(out, p);
    PutU32(out, static_cast<std::uint32_t>(g.materials.size()));
    for (const auto& m : g.materials) PutString(out, m);
    PutU32(out, static_cast<std::uint32_t>(g.subsets.size()));
    for (const MeshSubsetSpec& s : g.subsets) {
        PutU32(out, s.startIndex);
        PutU32(out, s.minIndex);
        PutU32(out, s.vertexCount);
        PutU32(out, s.primitiveCount);
        PutU32(out, static_cast<std::uint32_t>(s.materials.size()));
        for (std::uint32_t m : s.materials) PutU32(out, m);
    }
    PutU32(out, static_cast<std::uint32_t>(g.arraySets.size()));
    for (const MeshArraySetSpec& set : g.arraySets) {
        // Each array gets a 0 or 1 presence flag instead of a count, followed by every element;
        // the element count itself is never written.
        PutU32(out, set.first.empty() ? 0 : 1);
        for (const auto& v : set.first) PutVector(out, v);
        PutU32(out, set.texCoords.empty() ? 0 : 1);
        for (const auto& t : set.texCoords) {
            PutF32(out, t[0]);
            PutF32(out, t[1]);
        }
        PutU32(out, set.second.empty() ? 0 : 1);
        for (const auto& v : set.second) PutVector(out, v);
    }
    // A 0 or 1 word says whether skin data follows.
    PutU32(out, g.skin ? 1 : 0);
    if (g.skin) PutSkin(out, *g.skin);
    PutU32(out, g.finalValue);
}

// Later versions add fields at the end: version 12 adds the attribute word, and version 14 adds
// one more word that is always written as zero.
void PutNodeTail(Bytes& out, const MeshNodeSpec& node, std::uint32_t version) {
    PutString(out, node.name);
    PutMatrix(out, node.local);
    if (version >= 12) PutU32(out, node.attribute);
    if (version >= 14) PutU32(out, 0);
}

// Children are written depth-first. Each child record is its kind word (2 with geometry, 0
// without), one zero byte, ten zero bytes, the discarded string, the geometry if any, the
// name/matrix tail, and then its own children.
void PutChildren(Bytes& out, const MeshNodeSpec& node, std::uint32_t version) {
    PutU32(out, static_cast<std::uint32_t>(node.children.size()));
    for (const MeshNodeSpec& child : node.children) {
        PutU32(out, child.geometry ? 2 : 0);
        PutU8(out, 0);
        PutZeros(out, 5);
        PutZeros(out, 5);
        PutString(out, child.discarded);
        if (child.geometry) PutGeometry(out, *child.geometry);
        PutNodeTail(out, child, version);
        PutChildren(out, child, version);
    }
}

// When valueCount is set, it replaces the written key count, but every entry in values is still
// written. A count that disagrees with the data is how uneven tracks are built.
template <typename V>
void PutTrack(Bytes& out, const Take3DTrackSpec<V>& track) {
    PutU32(out, static_cast<std::uint32_t>(track.frames.size()));
    for (std::uint32_t f : track.frames) PutU32(out, f);
    const auto count = track.valueCount ? *track.valueCount : static_cast<std::uint32_t>(track.values.size());
    PutU32(out, count);
    for (const V& v : track.values) PutVector(out, v);
}

// When channel is non-zero, one translation/rotation/scale triple is written for each entry in
// node.motions. No count precedes them, and nothing here checks that it matches the take's motion
// count.
void PutTakeNode(Bytes& out, const Take3DNodeSpec& node) {
    PutString(out, node.name);
    PutU8(out, node.channel);
    if (node.channel) {
        for (const Take3DMotionTracks& m : node.motions) {
            PutTrack(out, m.translation);
            PutTrack(out, m.rotation);
            PutTrack(out, m.scale);
        }
    }
    PutU32(out, static_cast<std::uint32_t>(node.children.size()));
    for (const Take3DNodeSpec& child : node.children) PutTakeNode(out, child);
}

}  // namespace

// The layout is a version word and eight zero bytes, then fields gated by version. For example,
// version 12 writes names 0-3 and no colour, version 13 writes sixteen colour bytes, and version
// 17 writes everything.
Bytes WriteMaterial(const MaterialSpec& spec) {
    Bytes out;
    PutU32(out, static_cast<std::uint32_t>(spec.version));
    PutZeros(out, 8);
    if (spec.version >= 12) {
        for (int i = 0; i < 4; ++i) PutString(out, spec.names[static_cast<std::size_t>(i)]);
        if (spec.version >= 15) PutString(out, spec.names[4]);
    } else {
        PutString(out, spec.names[1]);
    }
    if (spec.version >= 14) {
        for (float f : spec.colour) PutF32(out, f);
    } else if (spec.version == 13) {
        for (std::uint8_t b : spec.colourBytes) PutU8(out, b);
    }
    if (spec.version >= 16)
        for (std::uint32_t v : spec.values) PutU32(out, v);
    if (spec.version >= 17) PutU32(out, spec.fourth);
    return out;
}

// The root's leading fields differ from a child's: a zero word, a zero byte, an empty string and
// 34 zero bytes in place of the child kind and padding. The root's geometry is never written.
Bytes WriteMesh(const MeshSpec& spec) {
    Bytes out;
    PutU32(out, spec.version);
    // The root record's leading fields, all skipped or discarded by the loader.
    PutU32(out, 0);
    PutU8(out, 0);
    PutString(out, {});
    PutZeros(out, 17);
    PutZeros(out, 17);
    PutString(out, spec.root.discarded);
    PutNodeTail(out, spec.root, spec.version);
    PutChildren(out, spec.root, spec.version);
    return out;
}

// Motion names and values come first as pairs, and the lengths follow in a separate second pass in
// the same order. The root writes its channel byte but never tracks, even when that byte is
// non-zero.
Bytes WriteTake3D(const Take3DSpec& spec) {
    Bytes out;
    PutU32(out, static_cast<std::uint32_t>(spec.motions.size()));
    for (const Take3DMotionSpec& m : spec.motions) {
        PutString(out, m.name);
        PutU32(out, m.value);
    }
    for (const Take3DMotionSpec& m : spec.motions) PutU32(out, m.length);
    // The root: name and flag only, never tracks.
    PutString(out, spec.root.name);
    PutU8(out, spec.root.channel);
    PutU32(out, static_cast<std::uint32_t>(spec.root.children.size()));
    for (const Take3DNodeSpec& child : spec.root.children) PutTakeNode(out, child);
    return out;
}

}  // namespace qvtools
