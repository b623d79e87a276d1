// Meshes and takes for the 3D controller's tests, described for the project's model writers: a
// skinned quad "body" that follows the take's bone "arm", and an unskinned quad "flag" placed by
// its node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "framework/mesh.h"
#include "framework/take.h"
#include "tools/writers/model_writers.h"

namespace Varnok::testing {

// A side x side quad from the origin in the x-y plane, its one subset drawn with material 0.
inline qvtools::MeshGeometrySpec Quad3D(float side, const std::string& material) {
    qvtools::MeshGeometrySpec g;
    g.centre = {side / 2, side / 2, 0};
    g.positions = {{0, 0, 0}, {side, 0, 0}, {0, side, 0}, {side, side, 0}};
    g.indices = {0, 1, 2, 2, 1, 3};
    g.subsets = {{0, 0, 4, 2, {0}}};
    g.materials = {material};
    g.arraySets.resize(1);
    g.arraySets[0].texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    return g;
}

// root -> "body" (a quad skinned wholly to bone "arm") and "flag" (a quad at (flagX, flagY)).
inline qvtools::MeshSpec ArmMesh(const std::string& bodyMaterial, const std::string& flagMaterial,
                                 float flagX, float flagY, float side = 16) {
    qvtools::MeshSpec mesh;
    mesh.root.name = "root";
    mesh.root.children.resize(2);
    qvtools::MeshNodeSpec& body = mesh.root.children[0];
    body.name = "body";
    body.geometry = Quad3D(side, bodyMaterial);
    body.geometry->skin =
        qvtools::SkinSpec{std::vector<qvtools::SkinWeight>(4), {{"arm", ZQ4::MATRIX::Identity()}}};
    qvtools::MeshNodeSpec& flag = mesh.root.children[1];
    flag.name = "flag";
    flag.geometry = Quad3D(side, flagMaterial);
    flag.local = ZQ4::MatrixTranslation(flagX, flagY, 0);
    return mesh;
}

// root -> "arm": one motion of `length` frames whose translation runs through the keys
// (frames[i], xs[i], 0, 0); no rotation, unit scale.
inline qvtools::Take3DSpec ArmTake(std::uint32_t length, const std::vector<std::uint32_t>& frames,
                                   const std::vector<float>& xs) {
    qvtools::Take3DSpec take;
    take.motions = {{"slide", 0, length}};
    take.root.name = "root";
    qvtools::Take3DMotionTracks tracks;
    tracks.translation.frames = frames;
    for (float x : xs) tracks.translation.values.push_back({x, 0, 0});
    tracks.rotation = {{0}, {{0, 0, 0, 1}}, {}};
    tracks.scale = {{0}, {{1, 1, 1}}, {}};
    take.root.children = {qvtools::Take3DNodeSpec{"arm", 1, {tracks}, {}}};
    return take;
}

// Loaded from the writers' bytes; materials are not opened.
inline std::shared_ptr<ZQ4::_Mesh> MakeMesh(const qvtools::MeshSpec& spec) {
    const qvtools::Bytes bytes = qvtools::WriteMesh(spec);
    ZQ4::MemorySource source(bytes.data(), bytes.size());
    auto mesh = std::make_shared<ZQ4::_Mesh>();
    EXPECT_TRUE(mesh->Load(source, false));
    return mesh;
}

inline std::shared_ptr<ZQ4::_Take> MakeTake(const qvtools::Take3DSpec& spec) {
    const qvtools::Bytes bytes = qvtools::WriteTake3D(spec);
    ZQ4::MemorySource source(bytes.data(), bytes.size());
    auto take = std::make_shared<ZQ4::_Take>();
    EXPECT_TRUE(take->Load(source));
    return take;
}

}  // namespace Varnok::testing
