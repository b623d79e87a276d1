// Writers of the framework's model files: meshes, ".mat" materials (with skins inside meshes) and
// takes, in the layouts the loaders read. Each returns the whole file. Every field a loader skips
// or keeps unused is written too, so malformed fixtures are made by editing a spec or the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/maths.h"

namespace qvtools {

using Bytes = std::vector<std::uint8_t>;

// --- Materials ----------------------------------------------------------------------------------

struct MaterialSpec {
    std::int32_t version = 17;
    // Version 12 and later: names 0-3, version 15 and later also name 4; version 11 and earlier:
    // names[1] only (the texture GetTexture answers with).
    std::array<std::string, 5> names;
    // Version 14 and later: 16 floats; version 13: 16 bytes (b / 255 each); earlier: nothing.
    std::array<float, 16> colour{};
    std::array<std::uint8_t, 16> colourBytes{};
    std::array<std::uint32_t, 3> values{};  // version 16 and later
    std::uint32_t fourth = 0;               // version 17 and later
};
Bytes WriteMaterial(const MaterialSpec& spec);

// --- Meshes -------------------------------------------------------------------------------------

struct SkinWeight {
    float weights[3] = {1, 0, 0};  // the fourth is 1 minus their sum
    std::uint8_t bones[4] = {0, 0, 0, 0};
};
struct SkinBone {
    std::string name;
    ZQ4::MATRIX matrix = ZQ4::MATRIX::Identity();
};
struct SkinSpec {
    std::vector<SkinWeight> weights;  // one per vertex, or any count for refusal tests
    std::vector<SkinBone> bones;
};

struct MeshSubsetSpec {
    std::uint32_t startIndex = 0, minIndex = 0, vertexCount = 0, primitiveCount = 0;
    std::vector<std::uint32_t> materials;  // indices into the geometry's material names
};

// One vertex-array set: each array is written only when it is not empty (its flag is 0 then).
struct MeshArraySetSpec {
    std::vector<ZQ4::VECTOR3> first;              // v x 12 bytes
    std::vector<std::array<float, 2>> texCoords;  // v x 8 bytes
    std::vector<ZQ4::VECTOR3> second;             // v x 12 bytes
};

struct MeshGeometrySpec {
    std::uint8_t flag = 0;
    ZQ4::VECTOR3 unused[2]{};
    ZQ4::VECTOR3 centre{};
    std::uint32_t unusedValue = 0;
    // More than 65535 indices are written as 32-bit values, else as 16-bit values.
    std::vector<std::uint32_t> indices;
    std::vector<ZQ4::VECTOR3> positions;
    std::vector<ZQ4::VECTOR3> skipped;   // the h x 12 bytes the loader skips
    std::vector<std::string> materials;  // without ".mat": the loader appends it
    std::vector<MeshSubsetSpec> subsets;
    std::vector<MeshArraySetSpec> arraySets;
    std::optional<SkinSpec> skin;
    std::uint32_t finalValue = 0;
};

struct MeshNodeSpec {
    std::string name;
    ZQ4::MATRIX local = ZQ4::MATRIX::Identity();
    std::uint32_t attribute = 0;
    std::string discarded;                     // the string read and dropped before the geometry
    std::optional<MeshGeometrySpec> geometry;  // kind 2 when present, else kind 0
    std::vector<MeshNodeSpec> children;
};

struct MeshSpec {
    std::uint32_t version = 17;
    MeshNodeSpec root;  // its geometry is never written (the root carries none)
};
Bytes WriteMesh(const MeshSpec& spec);

// --- Takes --------------------------------------------------------------------------------------

template <typename V>
struct Take3DTrackSpec {
    std::vector<std::uint32_t> frames;
    std::vector<V> values;  // the loader expects as many values as frames
    // When set, the key count written before the values (uneven tracks for refusal tests).
    std::optional<std::uint32_t> valueCount;
};
using Take3DVectorTrack = Take3DTrackSpec<ZQ4::VECTOR3>;
using Take3DRotationTrack = Take3DTrackSpec<ZQ4::QUATERNION>;

struct Take3DMotionTracks {
    Take3DVectorTrack translation;
    Take3DRotationTrack rotation;
    Take3DVectorTrack scale;
};

struct Take3DNodeSpec {
    std::string name;
    // Non-zero: one Take3DMotionTracks per motion follows (the root never writes tracks).
    std::uint8_t channel = 0;
    std::vector<Take3DMotionTracks> motions;
    std::vector<Take3DNodeSpec> children;
};

struct Take3DMotionSpec {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t length = 0;  // frames
};

struct Take3DSpec {
    std::vector<Take3DMotionSpec> motions;
    Take3DNodeSpec root;
};
Bytes WriteTake3D(const Take3DSpec& spec);

// --- Readable descriptions ----------------------------------------------------------------------

// JSON descriptions of the three formats (tools/writers/model_json.cpp documents the fields).
// False with a message in error when the text is not a valid description.
bool ParseMaterialJson(const std::string& text, MaterialSpec& out, std::string& error);
bool ParseMeshJson(const std::string& text, MeshSpec& out, std::string& error);
bool ParseTake3DJson(const std::string& text, Take3DSpec& out, std::string& error);

}  // namespace qvtools
