// Writes a seed corpus for the model fuzz targets (meshes, materials, takes) with the project's
// writers. Usage: make_model_seeds DIR (creates DIR/<target>/).
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/writers/model_writers.h"
#include "tools/writers/seed_files.h"

int main(int argc, char** argv) {
    // Anything other than exactly one directory argument exits with 2 before any file is written.
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];

    qvtools::MeshGeometrySpec quad;
    // Two triangles, (0,1,2) and (2,1,3), share the edge 1-2 and cover the four corners below.
    quad.indices = {0, 1, 2, 2, 1, 3};
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    quad.materials = {"m"};
    quad.subsets = {{0, 0, 4, 2, {0}}};
    quad.arraySets.resize(1);
    quad.arraySets[0].texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    qvtools::MeshSpec mesh;
    mesh.root.name = "root";
    mesh.root.children.resize(2);
    mesh.root.children[0].name = "quad";
    mesh.root.children[0].geometry = quad;
    mesh.root.children[1].name = "skinned";
    // The skin is set on quad only after child 0 took its geometry, so "skinned" is the only child
    // given a skin.
    quad.skin = qvtools::SkinSpec{{{}, {}, {}, {}}, {{"bone", ZQ4::MATRIX::Identity()}}};
    mesh.root.children[1].geometry = quad;
    mesh.root.children[1].children.resize(1);
    // No geometry is assigned to "leaf", so the tree has a third level below a node that has
    // geometry.
    mesh.root.children[1].children[0].name = "leaf";
    qvtools::PutSeed(root / "fuzz_mesh", "mesh", qvtools::WriteMesh(mesh));

    qvtools::MaterialSpec material;
    material.names = {"a", "b", "c", "d", "e"};
    // Each version takes a different branch of Material::Load: 11 reads only name 1 and no colour,
    // 13 reads a byte colour, 14 reads a float colour, and 17 reads five names plus all the
    // trailing u32 fields.
    for (int version : {11, 13, 14, 17}) {
        material.version = version;
        qvtools::PutSeed(root / "fuzz_material", "mat" + std::to_string(version),
                         qvtools::WriteMaterial(material));
    }

    qvtools::Take3DSpec take;
    take.motions = {{"walk", 0, 60}, {"run", 1, 30}};
    take.root.name = "root";
    qvtools::Take3DMotionTracks tracks;
    tracks.translation = {{0, 30, 35}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}};
    tracks.rotation = {{0, 40}, {{0, 0, 0, 1}, {0, 0.7071f, 0, 0.7071f}}, {}};
    tracks.scale = {{0}, {{1, 1, 1}}, {}};
    qvtools::Take3DNodeSpec arm{"arm", 1, {tracks, tracks}, {}};
    qvtools::Take3DNodeSpec hand{"hand", 1, {tracks, tracks}, {}};
    // "tip" gets an empty track list beside "hand", which has tracks, so one parent holds children
    // with and without tracks.
    arm.children = {hand, qvtools::Take3DNodeSpec{"tip", 0, {}, {}}};
    take.root.children = {arm};
    qvtools::PutSeed(root / "fuzz_take", "take", qvtools::WriteTake3D(take));
    return 0;
}
