// Mesh, material and skin files: writer -> loader round trips on the recording back end, the
// format's edge cases, and refusal of short and inconsistent files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/binary_reader.h"
#include "framework/file_writer.h"
#include "framework/material.h"
#include "framework/mesh.h"
#include "framework/skin.h"
#include "framework/tests/model_fixture.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

using qvtools::Bytes;
using qvtools::MeshGeometrySpec;
using qvtools::MeshNodeSpec;
using qvtools::MeshSpec;

// A unit quad: four vertices, two triangles, one subset with material 0.
MeshGeometrySpec Quad() {
    MeshGeometrySpec g;
    g.centre = {0.5f, 0.5f, 0};
    g.indices = {0, 1, 2, 2, 1, 3};
    g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    g.materials = {"quad"};
    // The subset reads start index 0, lowest vertex 0, four vertices, two triangles (all six
    // indices) and material 0; the refusal cases below edit exactly these fields.
    g.subsets = {{0, 0, 4, 2, {0}}};
    g.arraySets.resize(1);
    g.arraySets[0].texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    return g;
}

// Builds a node without geometry; callers attach geometry, attribute or local matrix afterwards.
MeshNodeSpec Node(const std::string& name, std::vector<MeshNodeSpec> children = {}) {
    MeshNodeSpec n;
    n.name = name;
    n.children = std::move(children);
    return n;
}

class MeshFileTest : public qvtest::RecordingFactoryTest {
protected:
    // Loads from an in-memory copy instead of a file; the source lives only for this call, so the
    // mesh cannot refer back to it later.
    bool Load(_Mesh& mesh, const Bytes& bytes) {
        MemorySource source(bytes.data(), bytes.size());
        return mesh.Load(source, false);
    }
};

// Nodes are numbered in pre-order: root 0, a 1, a1 2, b 3, b1 4, so every parent index is lower
// than its children's.
TEST_F(MeshFileTest, TreeIsNumberedInPreOrder) {
    MeshSpec spec;
    spec.root = Node("root", {Node("a", {Node("a1")}), Node("b", {Node("b1")})});
    // Child 1 of the root is b, which pre-order makes node 3, so the attribute and translation
    // checks below read node 3.
    spec.root.children[1].attribute = 7;
    spec.root.children[1].local = MatrixTranslation(1, 2, 3);
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
    ASSERT_EQ(mesh.GetNodeCount(), 5u);
    // Expected name and parent index for each pre-order slot; -1 marks the root.
    const struct {
        const char* name;
        int parent;
    } expected[] = {{"root", -1}, {"a", 0}, {"a1", 1}, {"b", 0}, {"b1", 3}};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const MeshNode* n = mesh.GetNode(i);
        EXPECT_EQ(n->GetName(), expected[i].name) << i;
        EXPECT_EQ(n->GetIndex(), i);
        if (expected[i].parent < 0)
            EXPECT_EQ(n->GetParent(), nullptr);
        else
            EXPECT_EQ(n->GetParent(), mesh.GetNode(static_cast<std::uint32_t>(expected[i].parent))) << i;
        // None of these nodes carries geometry, so every vertex pointer is null.
        EXPECT_EQ(n->GetVertex(), nullptr);
    }
    EXPECT_EQ(mesh.GetNode(3)->GetAttribute(), 7u);
    // The translation sits in row 3, so m[3][1] holds the y of (1, 2, 3).
    EXPECT_EQ(mesh.GetNode(3)->GetLocalMatrix().m[3][1], 2.0f);

    // Reloading into the same mesh replaces the old tree: the count drops from 5 to 1.
    spec.root.children.clear();
    ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
    EXPECT_EQ(mesh.GetNodeCount(), 1u) << "a root without children";
}

TEST_F(MeshFileTest, MagicAndVersion) {
    _Mesh mesh;
    // The four magic bytes alone are a valid file with no nodes.
    EXPECT_TRUE(Load(mesh, {'Z', 'Q', 'M', 'S'}));
    EXPECT_EQ(mesh.GetNodeCount(), 0u) << "\"ZQMS\" is an empty mesh";
    MeshSpec spec;
    spec.root = Node("root");
    // Versions 16, 18 and 0 are refused, and each failure leaves the mesh with no nodes.
    for (std::uint32_t version : {16u, 18u, 0u}) {
        spec.version = version;
        EXPECT_FALSE(Load(mesh, qvtools::WriteMesh(spec))) << version;
        EXPECT_EQ(mesh.GetNodeCount(), 0u);
    }
    // A path that cannot be opened gives null rather than an empty mesh.
    EXPECT_EQ(LoadMesh("/nonexistent/qavrin/mesh.bin"), nullptr);
}

TEST_F(MeshFileTest, GeometryBuffers) {
    MeshSpec spec;
    spec.root = Node("root", {Node("quad")});
    MeshGeometrySpec g = Quad();
    // flag, skipped and finalValue get non-default values, so the rest of the block must still
    // read right after them; of these only the flag is checked.
    g.flag = 3;
    g.skipped = {{9, 9, 9}, {8, 8, 8}};
    g.materials = {"tex/a", "b.mat"};
    // Set 0 holds texture coordinates and the first kind, set 1 texture coordinates and the second
    // kind; with the positions this makes the five buffers checked below.
    g.arraySets.resize(2);
    g.arraySets[0].first = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    g.arraySets[1].texCoords = g.arraySets[0].texCoords;
    g.arraySets[1].second = g.arraySets[0].first;
    g.finalValue = 99;
    spec.root.children[0].geometry = g;
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
    const MeshVertex* v = mesh.GetNode(1)->GetVertex();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetFlag(), 3);
    EXPECT_EQ(v->GetCentre().x, 0.5f);
    EXPECT_EQ(v->GetIndexCount(), 6u);
    EXPECT_EQ(v->GetVertexCount(), 4u);
    EXPECT_EQ(v->GetIndexBuffer()->GetFormat(), gfx::D3DFMT_INDEX16);
    // Six 16-bit indices take 6 x 2 = 12 bytes.
    EXPECT_EQ(v->GetIndexBuffer()->Get()->Size(), 12u);
    // Positions, then first kind, texture coordinates, second kind.
    ASSERT_EQ(v->GetBuffers().size(), 5u);
    // Three floats (12 bytes) for positions and both vector kinds, two floats (8 bytes) for each
    // texture coordinate set.
    const std::uint32_t strides[] = {12, 12, 8, 8, 12};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(v->GetBuffers()[i]->GetStride(), strides[i]) << i;
    EXPECT_EQ(v->GetVectorCount(), 1u);
    EXPECT_EQ(v->GetTexCoordCount(), 2u);
    EXPECT_EQ(v->GetExtraVectorCount(), 1u);
    const auto positions = qvtest::BufferBytes(*v->GetBuffers()[0]->Get());
    // Four positions of 12 bytes each; offset 36 = 3 x 12 is vertex 3's x, which Quad sets to 1.
    ASSERT_EQ(positions.size(), 48u);
    float x3;
    std::memcpy(&x3, &positions[36], 4);
    EXPECT_EQ(x3, 1.0f);
    // ".mat" is appended to every name, also to one that already ends in it.
    ASSERT_EQ(v->GetMaterialNames().size(), 2u);
    EXPECT_EQ(v->GetMaterialNames()[0], "tex/a.mat");
    EXPECT_EQ(v->GetMaterialNames()[1], "b.mat.mat");
    // The node keeps one material slot per listed name, two here.
    EXPECT_EQ(mesh.GetNode(1)->Materials().size(), 2u);
    ASSERT_EQ(v->GetSubsets().size(), 1u);
    EXPECT_EQ(v->GetSubsets()[0].primitiveCount, 2u);
    EXPECT_EQ(v->GetSkin(), nullptr);
}

TEST_F(MeshFileTest, IndexWidthFollowsTheCount) {
    // 65535 still fits 16-bit indices; 70000 needs 32-bit ones.
    for (std::uint32_t count : {65535u, 70000u}) {
        MeshSpec spec;
        spec.root = Node("root", {Node("big")});
        MeshGeometrySpec g;
        g.positions.assign(3, {0, 0, 0});
        g.indices.resize(count);
        // Indices cycle 0, 1, 2, so each one stays inside the three vertices.
        for (std::uint32_t i = 0; i < count; ++i) g.indices[i] = i % 3;
        // count / 3 triangles: 21845 for 65535 and 23333 for 70000, which leaves one index that no
        // triangle uses.
        g.subsets = {{0, 0, 3, count / 3, {}}};
        spec.root.children[0].geometry = g;
        _Mesh mesh;
        ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec))) << count;
        const auto& ib = mesh.GetNode(1)->GetVertex()->GetIndexBuffer();
        const bool wide = count > 65535;
        EXPECT_EQ(ib->GetFormat(), wide ? gfx::D3DFMT_INDEX32 : gfx::D3DFMT_INDEX16) << count;
        const auto bytes = qvtest::BufferBytes(*ib->Get());
        // The buffer holds every written index, not only the ones the subset uses: 131070 bytes
        // for 65535, 280000 for 70000.
        ASSERT_EQ(bytes.size(), count * (wide ? 4u : 2u)) << count;
        const std::size_t last = bytes.size() - (wide ? 4 : 2);
        // The last index is (count - 1) % 3: 65534 % 3 = 2 and 69999 % 3 = 0.
        EXPECT_EQ(wide ? LoadU32(&bytes[last]) : LoadU16(&bytes[last]), (count - 1) % 3) << count;
    }
}

TEST_F(MeshFileTest, SubsetsKeepFourMaterialsAndStayInsideTheBuffers) {
    MeshSpec spec;
    spec.root = Node("root", {Node("quad"), Node("after")});
    MeshGeometrySpec g = Quad();
    // Six materials are written but only four are kept, so materials[3] is the fourth one written,
    // 8.
    g.subsets[0].materials = {5, 6, 7, 8, 9, 10};
    spec.root.children[0].geometry = g;
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
    const MeshSubset& s = mesh.GetNode(1)->GetVertex()->GetSubsets()[0];
    EXPECT_EQ(s.materialCount, 4u);
    EXPECT_EQ(s.materials[3], 8u);
    // Reading node 2's name correctly shows that the two material entries beyond four were
    // consumed.
    EXPECT_EQ(mesh.GetNode(2)->GetName(), "after") << "the extra indices are skipped, not misread";

    // Each edit breaks one bound of six indices and four vertices: three triangles need 9 indices,
    // start 4 plus 6 runs to 10, a range from vertex 1 over four vertices reaches vertex 4, and
    // index 4 names a fifth vertex.
    struct Case {
        const char* what;
        void (*edit)(MeshGeometrySpec&);
    } refused[] = {
        {"primitives past the indices", [](MeshGeometrySpec& m) { m.subsets[0].primitiveCount = 3; }},
        {"start past the indices", [](MeshGeometrySpec& m) { m.subsets[0].startIndex = 4; }},
        {"vertex range past the vertices", [](MeshGeometrySpec& m) { m.subsets[0].minIndex = 1; }},
        {"an index past the vertices", [](MeshGeometrySpec& m) { m.indices[5] = 4; }},
        {"huge primitive count", [](MeshGeometrySpec& m) { m.subsets[0].primitiveCount = 0x60000000; }},
    };
    // Each case starts from a fresh Quad so only one bound breaks at a time; the failed load must
    // leave no nodes, even though the mesh held a good tree before.
    for (const Case& c : refused) {
        MeshGeometrySpec bad = Quad();
        c.edit(bad);
        spec.root.children[0].geometry = bad;
        EXPECT_FALSE(Load(mesh, qvtools::WriteMesh(spec))) << c.what;
        EXPECT_EQ(mesh.GetNodeCount(), 0u) << c.what;
    }
}

TEST_F(MeshFileTest, EveryShortFileFails) {
    MeshSpec spec;
    spec.root = Node("root", {Node("quad", {Node("leaf")})});
    MeshGeometrySpec g = Quad();
    // Four default weights and one bone put the skin block inside every truncation.
    g.skin = qvtools::SkinSpec{{{}, {}, {}, {}}, {{"bone", MATRIX::Identity()}}};
    spec.root.children[0].geometry = g;
    const Bytes full = qvtools::WriteMesh(spec);
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, full));
    ASSERT_NE(mesh.GetNode(1)->GetVertex()->GetSkin(), nullptr);
    // Every prefix, from 0 bytes to one short of the whole file, must fail, so no read may run
    // past the end unnoticed.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_FALSE(Load(mesh, cut)) << n << " of " << full.size() << " bytes";
    }
    // Counts far beyond the file fail before anything is allocated.
    Bytes huge = full;
    const std::size_t rootChildren = full.size() - 4;  // the leaf's child count ends the file
    std::memcpy(&huge[rootChildren], "\xFF\xFF\xFF\x7F", 4);
    EXPECT_FALSE(Load(mesh, huge));
}

TEST_F(MeshFileTest, SkinsThatCannotBeDrawnAreDropped) {
    // Builds a two-child mesh around the given skin and returns that skin, or null when the loader
    // dropped it; the mesh is static so the returned pointer outlives the call, and each call
    // reloads it.
    auto load = [&](const qvtools::SkinSpec& skin) -> const Skin* {
        MeshSpec spec;
        spec.root = Node("root", {Node("skinned"), Node("after")});
        MeshGeometrySpec g = Quad();
        g.skin = skin;
        // finalValue after the skin and the sibling node after it show that a dropped skin's bytes
        // are still read past.
        g.finalValue = 5;
        spec.root.children[0].geometry = g;
        static _Mesh mesh;
        EXPECT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
        EXPECT_EQ(mesh.GetNodeCount(), 3u) << "the block after the skin reads right";
        return mesh.GetNodeCount() == 3 ? mesh.GetNode(1)->GetVertex()->GetSkin() : nullptr;
    };
    qvtools::SkinWeight w;
    // Weight 0.25 in slot 0 and bone 1 in slot 1; both bones exist, so this skin is kept.
    w.weights[0] = 0.25f;
    w.bones[1] = 1;
    const qvtools::SkinBone bones[] = {{"hip", MatrixTranslation(1, 0, 0)}, {"knee", MATRIX::Identity()}};
    const Skin* skin = load({{w, w, w, w}, {bones[0], bones[1]}});
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetBoneCount(), 2u);
    EXPECT_EQ(skin->BoneNames()[1], "knee");
    EXPECT_EQ(skin->BoneMatrices()[0].m[3][0], 1.0f);
    EXPECT_EQ(skin->Weights()[2].weights[0], 0.25f);
    ASSERT_NE(skin->WeightBuffer(), nullptr);
    // One 16-byte record per vertex: 4 x 16 = 64 bytes.
    EXPECT_EQ(skin->WeightBuffer()->GetStride(), 16u);
    EXPECT_EQ(qvtest::BufferBytes(*skin->WeightBuffer()->Get()).size(), 64u);

    // Each case differs from the good skin in one respect and must drop the skin while the rest of
    // the mesh still loads; the bone limit sits between 40 and 41.
    EXPECT_EQ(load({{}, {bones[0]}}), nullptr) << "no weights for four vertices";
    EXPECT_EQ(load({{w, w, w}, {bones[0], bones[1]}}), nullptr) << "fewer weights than vertices";
    qvtools::SkinWeight far = w;
    far.bones[3] = 2;
    EXPECT_EQ(load({{w, w, far, w}, {bones[0], bones[1]}}), nullptr) << "bone index past the bones";
    EXPECT_EQ(load({{w, w, w, w}, std::vector<qvtools::SkinBone>(41, bones[1])}), nullptr) << "41 bones";
    EXPECT_NE(load({{w, w, w, w}, std::vector<qvtools::SkinBone>(40, bones[1])}), nullptr) << "40 bones";
}

TEST_F(MeshFileTest, SkinWithoutWeightsStillReadsItsBones) {
    // No positions, so the node has zero vertices, which a weight count of 0 matches.
    qvtools::MeshGeometrySpec g;
    g.skin = qvtools::SkinSpec{{}, {{"a", MatrixTranslation(4, 0, 0)}, {"b", MATRIX::Identity()}}};
    // The skin block alone: the geometry writer puts it after the has-skin word.
    const Bytes whole = qvtools::WriteMesh([&] {
        MeshSpec spec;
        spec.root = Node("root", {Node("n")});
        spec.root.children[0].geometry = g;
        return spec;
    }());
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, whole)) << "weight count 0 with no vertices";
    const Skin* skin = mesh.GetNode(1)->GetVertex()->GetSkin();
    ASSERT_NE(skin, nullptr);
    // Without weights there is no weight buffer, but the bone names and matrices are still read.
    EXPECT_EQ(skin->WeightBuffer(), nullptr);
    EXPECT_TRUE(skin->Weights().empty());
    ASSERT_EQ(skin->GetBoneCount(), 2u);
    EXPECT_EQ(skin->BoneNames()[0], "a");
    EXPECT_EQ(skin->BoneMatrices()[0].m[3][0], 4.0f);
}

TEST_F(MeshFileTest, SavedSkinsAndMaterialsLoadBack) {
    qvtest::TempDir dir;
    MeshSpec spec;
    spec.root = Node("root", {Node("skinned")});
    MeshGeometrySpec g = Quad();
    qvtools::SkinWeight w;
    w.weights[0] = 0.75f;
    w.bones[2] = 1;
    g.skin = qvtools::SkinSpec{{w, w, w, w}, {{"a", MatrixTranslation(1, 2, 3)}, {"b", MATRIX::Identity()}}};
    spec.root.children[0].geometry = g;
    _Mesh mesh;
    ASSERT_TRUE(Load(mesh, qvtools::WriteMesh(spec)));
    const Skin& skin = *mesh.GetNode(1)->GetVertex()->GetSkin();
    {
        FileWriter writer;
        ASSERT_TRUE(writer.Open(dir.Path("skin").c_str()));
        ASSERT_TRUE(skin.Save(writer, 6));  // two records more than the skin has
    }
    const std::string bytes = dir.Read("skin");
    // 4 + 6 x 16 + 4 + 2 x 69 = 242 bytes: a leading word, six 16-byte weight records, another
    // word, and 69 bytes for each one-letter bone.
    EXPECT_EQ(bytes.size(), 4 + 6 * 16 + 4 + 2 * (4 + 1 + 64));
    MemorySource source(bytes.data(), bytes.size());
    BinaryReader r(source);
    Skin back;
    // Reading back with a vertex count of 6 takes all six records, and nothing remains in the
    // source afterwards.
    ASSERT_TRUE(back.Load(r, 17, 6));
    EXPECT_EQ(source.Remaining(), 0u);
    ASSERT_EQ(back.Weights().size(), 6u);
    EXPECT_EQ(back.Weights()[3].weights[0], 0.75f);
    EXPECT_EQ(back.Weights()[3].bones[2], 1);
    EXPECT_EQ(back.Weights()[5].weights[0], 0.0f) << "missing records are written as zeros";
    EXPECT_EQ(back.BoneNames()[0], "a");
    EXPECT_EQ(back.BoneMatrices()[0].m[3][2], 3.0f);

    // Saving this mesh writes eight zero bytes, not its tree, and loading them fails because
    // version 0 is refused.
    ASSERT_TRUE(mesh.Save(dir.Path("mesh").c_str()));
    EXPECT_EQ(dir.Read("mesh"), std::string(8, '\0'));
    EXPECT_EQ(LoadMesh(dir.Path("mesh").c_str()), nullptr) << "two zero words: version 0";
}

// --- Materials ------------------------------------------------------------------------------------

class MaterialFileTest : public qvtest::RecordingFactoryTest {
protected:
    // Reads the leading version word here and passes it on, so Material::Load sees only the rest
    // of the file.
    bool Load(Material& m, const Bytes& bytes) {
        MemorySource source(bytes.data(), bytes.size());
        BinaryReader r(source);
        const std::int32_t version = r.I32();
        return m.Load(r, version);
    }
};

TEST_F(MaterialFileTest, Versions) {
    qvtools::MaterialSpec spec;
    spec.names = {"n0", "n1", "n2", "n3", "n4"};
    // colour[i] = i / 2, so colours 0 to 2 are 0, 0.5 and 1.0 when the float block is read.
    for (int i = 0; i < 16; ++i) spec.colour[static_cast<std::size_t>(i)] = static_cast<float>(i) / 2;
    // Read as bytes, 255, 0 and 51 scale by 255 to 1.0, 0 and 0.2, the values version 13 reports.
    spec.colourBytes[0] = 255;
    spec.colourBytes[1] = 0;
    spec.colourBytes[2] = 51;
    spec.values = {1, 2, 3};
    spec.fourth = 4;
    struct Case {
        std::int32_t version;
        const char* names[5];
        float colour0, colour1, colour2;
        std::uint32_t value0, fourth;
    } cases[] = {
        {11, {"", "n1", "", "", ""}, 0, 0, 0, 0, 0},
        {12, {"n0", "n1", "n2", "n3", ""}, 0, 0, 0, 0, 0},
        {13, {"n0", "n1", "n2", "n3", ""}, 1.0f, 0.0f, 0.2f, 0, 0},
        {14, {"n0", "n1", "n2", "n3", ""}, 0, 0.5f, 1.0f, 0, 0},
        {15, {"n0", "n1", "n2", "n3", "n4"}, 0, 0.5f, 1.0f, 0, 0},
        {16, {"n0", "n1", "n2", "n3", "n4"}, 0, 0.5f, 1.0f, 1, 0},
        {17, {"n0", "n1", "n2", "n3", "n4"}, 0, 0.5f, 1.0f, 1, 4},
        {-1, {"", "n1", "", "", ""}, 0, 0, 0, 0, 0},
    };
    // Versions 11 and -1 keep only names[1]; 12 to 14 read four names and 15 on five; 13 takes
    // colours from bytes, 14 on from floats; 16 adds values[0] and 17 adds fourth.
    for (const Case& c : cases) {
        spec.version = c.version;
        Material m;
        ASSERT_TRUE(Load(m, qvtools::WriteMaterial(spec))) << c.version;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(m.names[static_cast<std::size_t>(i)], c.names[i]) << c.version;
        EXPECT_NEAR(m.colour[0], c.colour0, 1e-6) << c.version;
        EXPECT_NEAR(m.colour[1], c.colour1, 1e-6) << c.version;
        EXPECT_NEAR(m.colour[2], c.colour2, 1e-6) << c.version;
        EXPECT_EQ(m.values[0], c.value0) << c.version;
        EXPECT_EQ(m.fourth, c.fourth) << c.version;
    }

    spec.version = 17;
    const Bytes full = qvtools::WriteMaterial(spec);
    // Prefixes from 4 bytes (the version alone) to one short of the file all fail, and none leaves
    // names[1] set.
    for (std::size_t n = 4; n < full.size(); ++n) {
        Material m;
        EXPECT_FALSE(Load(m, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
        EXPECT_TRUE(m.names[1].empty()) << "a short file leaves the material empty";
    }
}

TEST_F(MaterialFileTest, TexturesFallBackFromDdsToPngToBmp) {
    qvtest::TempDir dir;
    qvtools::PngSpec png;
    png.width = 2;
    png.height = 3;
    // Two by three pixels at four bytes each: 24 bytes.
    png.colorType = 6;
    png.pixels.assign(2 * 3 * 4, 0xFF);
    qvtools::DdsSpec dds;
    dds.width = dds.height = 4;
    dds.data.assign(qvtools::DxtLevelSize("DXT1", 4, 4), 0);
    qvtools::BmpSpec bmp;
    bmp.width = 5;
    bmp.height = 1;
    // Five by one pixels at three bytes each: 15 bytes.
    bmp.pixels.assign(15, 0x80);
    auto write = [&](const std::string& name, const Bytes& bytes) {
        dir.Write(name, std::string(bytes.begin(), bytes.end()));
    };
    write("only_png.png", qvtools::WritePNG(png));
    write("both.png", qvtools::WritePNG(png));
    write("both.dds", qvtools::WriteDDS(dds));
    write("only_bmp.bmp", qvtools::WriteBMP(bmp));

    qvtools::MaterialSpec spec;
    // The getters are not in name order: GetTexture resolves names[1], GetTexture2 names[2],
    // GetTexture3 names[0] and GetTexture4 names[3]; the widths 2, 4 and 5 show which file was
    // used.
    spec.names = {"only_bmp", "only_png", "both", "missing", ""};
    write("m.mat", qvtools::WriteMaterial(spec));
    Material m;
    ASSERT_TRUE(m.Load(dir.Path("m.mat").c_str()));
    m.ResolveTextures((dir.Root() + "/").c_str());
    ASSERT_NE(m.GetTexture(), nullptr);
    EXPECT_EQ(m.GetTexture()->GetImageWidth(), 2) << "base.dds missing, base.png used";
    ASSERT_NE(m.GetTexture2(), nullptr);
    EXPECT_EQ(m.GetTexture2()->GetImageWidth(), 4) << "the DDS first";
    ASSERT_NE(m.GetTexture3(), nullptr);
    EXPECT_EQ(m.GetTexture3()->GetImageWidth(), 5);
    EXPECT_EQ(m.GetTexture4(), nullptr) << "no file under any extension";
    // The empty fifth name resolves to no texture.
    EXPECT_EQ(m.textures[4], nullptr);

    Material missing;
    EXPECT_FALSE(missing.Load(dir.Path("nothing.mat").c_str()));

    // Saved materials load back whole.
    m.colour[15] = 0.5f;
    m.values = {1, 2, 3};
    m.fourth = 4;
    m.names[4] = "five";
    ASSERT_TRUE(m.Save(dir.Path("saved.mat").c_str()));
    Material back;
    ASSERT_TRUE(back.Load(dir.Path("saved.mat").c_str()));
    EXPECT_EQ(back.names, m.names);
    EXPECT_EQ(back.colour, m.colour);
    EXPECT_EQ(back.values, m.values);
    EXPECT_EQ(back.fourth, 4u);
    // Save fails when the file cannot be created.
    EXPECT_FALSE(m.Save(dir.Path("no/such/dir/x.mat").c_str()));
}

}  // namespace
}  // namespace ZQ4
